#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tovu::platform {

// The run's private folder "tovu-bundle-XXXXXX" (mode 0700) in the temporary folder, into
// which the bundle unpacks. It holds OWNER_FILE, which names the run that made it, so
// that a later run can remove a folder whose owner was killed before it could clean up.
inline constexpr const char* PRIVATE_FOLDER_PREFIX = "tovu-bundle-";
inline constexpr const char* OWNER_FILE = ".tovu-owner";

// Which process made a folder: a pid alone could since belong to another process, so it
// goes with the process's start time, the boot and the pid namespace it counts in.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;  // field 22 of /proc/<pid>/stat
    std::string boot_id;            // /proc/sys/kernel/random/boot_id
    std::string pid_namespace;      // the link text of /proc/<pid>/ns/pid

    bool operator==(const ProcessIdentity&) const = default;
};

std::string format_owner_record(const ProcessIdentity& owner);
std::optional<ProcessIdentity> parse_owner_record(const std::string& text);

// The start time in a /proc/<pid>/stat line (the command name may hold blanks and ")").
std::optional<std::uint64_t> start_ticks_of_stat_line(const std::string& line);

// Whether the run recorded as `owner` has ended, seen from the process `self`; `owner_start_now`
// is the start time of the process that holds the owner's pid now (nothing: no such process).
// A folder recorded in another pid namespace is never judged: its owner cannot be seen.
bool owner_is_gone(const ProcessIdentity& owner, const ProcessIdentity& self,
                   std::optional<std::uint64_t> owner_start_now);

// The identity of this process; nothing when /proc cannot tell.
std::optional<ProcessIdentity> own_identity();

// Makes this run's private folder in TMPDIR, or in /tmp when TMPDIR is unset, empty, or
// names no folder in which one can be made. Before that it removes, in the same folder,
// the private folders of this user's runs that have ended (never a link, another user's
// folder or a folder with an owner record that cannot be read), and those that have been
// without a record for a minute (their run was killed before it could write one). Throws
// std::system_error. Signals are held back until the folder is recorded for removal.
std::filesystem::path create_private_folder();

// The private folder of this run, or nothing when none was made.
std::optional<std::filesystem::path> private_folder();

// An open descriptor of the private folder (owned by this module), or -1.
int private_folder_fd();

// Removes the private folder and everything in it, never following a link. Only
// async-signal-safe calls: it runs from the terminating-signal handler too. Safe to
// call more than once; does nothing in a forked child.
void remove_private_folder() noexcept;

// Removes, in the folder open as `parent`, this user's private folders whose owner has
// ended. Used by create_private_folder; open for tests.
void remove_stale_private_folders(int parent) noexcept;

}  // namespace tovu::platform
