#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

namespace tovu {

// The files a root script writes its standard output and error to, in the user's state
// folder. Files, not pipes: the script runs to its end whatever happens to this program, and
// what it printed stays where the user can find it until the user's next root script starts.
// The lock on the output file's open file description is shared by every process of the
// script that holds it, so it stays held while the script runs, also after this program
// ended: one root script at a time across the user's instances.
struct ScriptOutputFiles {
    platform::FileDescriptor out, err;
    std::string out_path, err_path;
    std::string folder;
};

// The room kept for each output file before a root script starts, so that a home that fills
// up cannot stop the script at its next line: a package manager's output is a few KB to some
// tens of KB, so 1 MiB is far more than a run writes.
inline constexpr std::uint64_t SCRIPT_OUTPUT_ROOM = 1024 * 1024;

// The calls that keep room for the output files; tests replace them to play a file system
// that cannot keep room or is full.
struct OutputRoomCalls {
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*fstatvfs)(int fd, struct statvfs* buffer);
};
OutputRoomCalls& output_room_calls();

inline constexpr const char* STATE_SUBFOLDER = "tovutools-installer";
inline constexpr const char* SCRIPT_STDOUT_FILE = "root-script.stdout";
inline constexpr const char* SCRIPT_STDERR_FILE = "root-script.stderr";

// The installer's state folder: "<XDG_STATE_HOME>/tovutools-installer", where an unset, empty
// or relative XDG_STATE_HOME stands for "<home>/.local/state".
std::string state_folder_for(const char* xdg_state_home, const std::string& home);

// The state folder of this process's user (HOME when absolute, else the user's entry in
// the password database).
std::string state_folder();

// Takes the lock and gives both files emptied, or nothing while another root script of
// this user runs. Missing folders are made with mode 0700, the files with 0600. Throws
// ActionError with the platform's error text when the folder or a file cannot be made or
// opened, and with that of EACCES when the folder is not this user's or others may write to
// it, or a file is not this user's plain file with a single name.
std::optional<ScriptOutputFiles> claim_script_output(const std::string& folder);

// Keeps SCRIPT_OUTPUT_ROOM for each file in blocks of their own (past the end of the file,
// which stays empty). Where the file system cannot keep room, its free room must hold it.
// Throws ActionError with room_shortfall's text (see room_check.h) when the room is not
// there, and with the platform's error text on any other failure.
void reserve_output_room(const ScriptOutputFiles& files);

// Gives back the room kept past the end of each file once the script has ended.
void release_output_room(const ScriptOutputFiles& files) noexcept;

// All that the file open as `fd` holds, from its start. Throws ActionError.
std::string read_script_output(int fd, const std::string& path);

}  // namespace tovu
