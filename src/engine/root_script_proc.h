#pragma once
// Reading the process table as the kernel shows it in /proc: pure parsers of its lines, so
// that a root script of this installer can be recognised from any user's installer.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// The form of a root script's file name: "tovutools-XXXXXX.sh", six letters or digits.
inline constexpr const char* ROOT_SCRIPT_PREFIX = "tovutools-";
inline constexpr const char* ROOT_SCRIPT_SUFFIX = ".sh";

// The real user id from the text of /proc/PID/status ("Uid:\treal\teffective...").
std::optional<uid_t> real_uid_of_status(std::string_view status);

// The arguments from the text of /proc/PID/cmdline (each one ends with a NUL byte).
std::vector<std::string> split_cmdline(std::string_view cmdline);

// True for a root script's file name, "tovutools-XXXXXX.sh".
bool is_root_script_file_name(std::string_view name);

// True for the argument list of a root script of this installer: exactly a bash (any
// absolute path ending in "/bash", or "bash") and the absolute path of a root script's file.
bool is_root_script_argv(const std::vector<std::string>& argv);

// The fields of /proc/PID/stat that say whose child a process is and when it started.
struct ProcessStat {
    pid_t parent = 0;
    unsigned long long start_ticks = 0;  // clock ticks after the boot
};

// Parses /proc/PID/stat; the command name in parentheses may hold spaces and parentheses.
std::optional<ProcessStat> parse_process_stat(std::string_view stat);

// The boot time ("btime" line of /proc/stat), in seconds since the epoch.
std::optional<long long> boot_time_of(std::string_view proc_stat);

// The pid that holds a lock on the file (device major:minor, inode) from the text of
// /proc/locks; the lines of those that wait for it ("->") are skipped.
std::optional<pid_t> lock_holder_of(std::string_view locks, unsigned major, unsigned minor,
                                    unsigned long long inode);

}  // namespace tovu
