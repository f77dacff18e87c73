/*
 * Keeps installers on one machine from running root scripts at the same time. wait_for_the_machine
 * combines two signs: an flock on a system file, and a search of /proc for a root script that is
 * already running. It returns only when no such script is found and the lock is taken, or when the
 * lock has to be done without. What it learns about the other process, its user and start time,
 * goes into the waiting message or the final error.
 */
#include "engine/root_script_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include "config/locale_strings.h"
#include "engine/action_error.h"
#include "engine/root_script_proc.h"
#include "platform/interrupt.h"
#include "platform/waiting.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_FILE = "/usr/bin/pkexec";
constexpr auto POLL = std::chrono::milliseconds(250);

// A file that cannot be opened gives an empty string, so a process that ended in the meantime
// looks like one with empty /proc files.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string proc_file(pid_t pid, const char* name) {
    return read_text("/proc/" + std::to_string(pid) + "/" + name);
}

std::string user_name_of(uid_t uid) {
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

// The local clock time at which `pid` started.
std::string start_time_of(const std::optional<ProcessStat>& stat) {
    const auto boot = boot_time_of(read_text("/proc/stat"));
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!stat || !boot || ticks <= 0) return {};
    // start_ticks counts from boot. With 100 ticks a second, 12345 ticks are 123 whole seconds,
    // which are added to the boot time.
    const std::time_t started = static_cast<std::time_t>(*boot + stat->start_ticks / ticks);
    std::tm local{};
    char text[16];
    if (::localtime_r(&started, &local) == nullptr) return {};
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// "by USER at TIME." as far as known.
std::string origin_text(const ProcessOrigin& origin) {
    std::string result = origin.user.empty() ? text(msgs().MSGO, "unknown_user") : origin.user;
    if (!origin.since.empty()) result += text(msgs().MSGO, "started_at") + origin.since;
    return result + ".";
}

}  // namespace

ProcessOrigin origin_of_root_script(pid_t pid, const std::string& script) {
    ProcessOrigin origin;
    const auto stat = parse_process_stat(proc_file(pid, "stat"));
    struct stat st;
    // The script file's owner names the user. If the file is gone, the parent's real uid is used
    // instead, except for parent 1, the init process, which says nothing about who started it.
    if (::stat(script.c_str(), &st) == 0) {
        origin.user = user_name_of(st.st_uid);
    } else if (stat && stat->parent > 1) {
        if (const auto uid = real_uid_of_status(proc_file(stat->parent, "status"))) {
            origin.user = user_name_of(*uid);
        }
    }
    origin.since = start_time_of(stat);
    return origin;
}

std::optional<RunningRootScript> find_running_root_script() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return std::nullopt;
    std::optional<RunningRootScript> found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips entries that are not processes: "self" parses as 0, and a name with digits
        // followed by letters leaves *end at a letter.
        if (pid <= 0 || *end != '\0') continue;
        // An empty optional also differs from uid 0, so a process that has vanished or cannot be
        // read is passed over.
        if (real_uid_of_status(proc_file(pid, "status")) != uid_t(0)) continue;
        const auto argv = split_cmdline(proc_file(pid, "cmdline"));
        if (!is_root_script_argv(argv)) continue;
        found = RunningRootScript{static_cast<pid_t>(pid), origin_of_root_script(pid, argv[1])};
        break;
    }
    ::closedir(proc);
    return found;
}

namespace {
enum class RootBash { runs, gone, other };

RootBash root_bash_state(pid_t pid) {
    const std::string status = proc_file(pid, "status");
    if (status.empty()) return RootBash::gone;
    // A zombie has no command line; its status says so.
    if (status.find("\nState:\tZ") != std::string::npos) return RootBash::gone;
    // The newline in the prefix makes the name match in full; "bash" followed by more letters
    // counts as other.
    return real_uid_of_status(status) == uid_t(0) && status.starts_with("Name:\tbash\n")
               ? RootBash::runs
               : RootBash::other;
}
}  // namespace

bool runs_bash_as_root_or_gone(pid_t pid) { return root_bash_state(pid) != RootBash::other; }

bool runs_bash_as_root(pid_t pid) { return root_bash_state(pid) == RootBash::runs; }

MachineLock::MachineLock() {
    // Reading rights are enough for flock. O_NOFOLLOW refuses a symlink, and O_CLOEXEC keeps
    // programs started later from inheriting the descriptor and with it the lock.
    platform::FileDescriptor fd(::open(LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat file, folder;
    if (fd.get() < 0 || ::fstat(fd.get(), &file) != 0 || ::stat("/usr/bin", &folder) != 0) return;
    // A file that only root can replace: otherwise a user could swap it and hold another.
    if (!S_ISREG(file.st_mode) || file.st_uid != 0 || folder.st_uid != 0 ||
        (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return;
    }
    // Device and inode identify the file in /proc/locks, where holder() looks it up. fd_ is set
    // last, after all checks have passed.
    major_ = ::major(file.st_dev);
    minor_ = ::minor(file.st_dev);
    inode_ = file.st_ino;
    fd_ = std::move(fd);
}

bool MachineLock::try_take() {
    if (!usable()) return false;
    // LOCK_NB makes a taken lock fail at once instead of blocking, so the caller can keep polling
    // and answering interrupts.
    if (!held_) held_ = ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
    return held_;
}

void MachineLock::release() {
    if (held_) ::flock(fd_.get(), LOCK_UN);
    held_ = false;
}

std::optional<pid_t> MachineLock::holder() const {
    return lock_holder_of(read_text("/proc/locks"), major_, minor_, inode_);
}

void wait_for_the_machine(MachineLock& lock, std::chrono::milliseconds limit,
                          const std::function<void(const std::string&)>& log) {
    const auto until = Clock::now() + limit;
    bool logged = false;
    bool without_lock = !lock.usable();
    while (true) {
        // The lock is taken before the search. The other way round, a script could start between a
        // search that finds nothing and the taking of the lock.
        const bool locked = without_lock || lock.try_take();
        const auto script = find_running_root_script();
        if (!script && locked) return;
        // Another installer sees our lock while a root script runs, and waits on that.
        lock.release();
        ProcessOrigin origin;
        if (script) {
            origin = script->origin;
        } else if (const auto holder = lock.holder()) {
            // An installer at its password dialog, or a user who holds it on purpose.
            if (const auto uid = real_uid_of_status(proc_file(*holder, "status"))) {
                origin.user = user_name_of(*uid);
            }
            origin.since = start_time_of(parse_process_stat(proc_file(*holder, "stat")));
        }
        // Past the limit a running script is an error, but a lock alone is not. The loop then goes
        // round once more without it: with no script found it returns holding no lock, and a
        // script that has just appeared throws.
        if (Clock::now() >= until) {
            if (script) {
                throw ActionError(text(msgs().MSGO, "other_still_running") + origin_text(origin));
            }
            // Held by a password dialog or by a user on purpose, not by a root script.
            without_lock = true;
            continue;
        }
        if (!logged && log) log(text(msgs().MSGO, "waiting_for_other") + origin_text(origin));
        logged = true;
        // The window draws and answers its desktop between the looks.
        const auto slice = std::chrono::milliseconds(platform::WAIT_SLICE_MS);
        for (auto slept = std::chrono::milliseconds(0); slept < POLL; slept += slice) {
            platform::throw_if_interrupted();
            std::this_thread::sleep_for(slice);
            platform::while_waiting();
        }
        // Catches an interrupt that came during the last slice, before /proc is searched again.
        platform::throw_if_interrupted();
    }
}

}  // namespace tovu
