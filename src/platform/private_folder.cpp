#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

namespace tovu::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t RANDOM_PART = 6;
constexpr char NAME_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Deeper than anything the bundle holds; a removal stops there rather than recursing
// without end.
constexpr int MAX_DEPTH = 32;
// A run records itself within moments of making its folder. Only SIGKILL (which nothing can
// hold back) ends a run in between; a folder that has gone this long without a record was
// left so.
constexpr time_t UNRECORDED_FOLDER_AGE_S = 60;
// The record is written under this name and then renamed: it is either whole or missing.
constexpr const char* OWNER_FILE_DRAFT = ".tovu-owner.draft";

// Set once while terminating signals are held back, read on every way out, the signal
// handler included: plain values, no allocation.
int g_parent_fd = -1;
int g_folder_fd = -1;
pid_t g_owner_pid = 0;
char g_name[64] = {0};
char g_path[4096] = {0};
volatile sig_atomic_t g_active = 0;

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Empties the folder open as `fd`: getdents64, unlinkat, openat and close only, so that a
// signal handler may call it. A sub-folder is opened without following links; a link is
// removed as a name, never followed.
void empty_folder(int fd, int depth) noexcept {
    alignas(LinuxDirent64) char buffer[2048];
    for (int pass = 0; pass < 8; ++pass) {
        bool saw_entries = false;
        ::lseek(fd, 0, SEEK_SET);
        while (true) {
            const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                saw_entries = true;
                if (::unlinkat(fd, name, 0) == 0 || errno != EISDIR) continue;
                if (depth < MAX_DEPTH) {
                    const int sub =
                        ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (sub >= 0) {
                        empty_folder(sub, depth + 1);
                        ::close(sub);
                    }
                }
                ::unlinkat(fd, name, AT_REMOVEDIR);
            }
        }
        if (!saw_entries) return;
    }
}

// A name that create_private_folder could have made.
bool is_private_folder_name(const char* name) {
    const std::size_t prefix = std::strlen(PRIVATE_FOLDER_PREFIX);
    if (std::strncmp(name, PRIVATE_FOLDER_PREFIX, prefix) != 0) return false;
    if (std::strlen(name) != prefix + RANDOM_PART) return false;
    for (const char* c = name + prefix; *c != '\0'; ++c) {
        if (std::strchr(NAME_LETTERS, *c) == nullptr) return false;
    }
    return true;
}

std::optional<std::string> read_small_file(int at, const char* name, int extra_flags = 0) {
    const int fd = ::openat(at, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | extra_flags);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        if (n < 0) return std::nullopt;
        return text;
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
    const auto line = read_small_file(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/stat").c_str());
    if (!line) return std::nullopt;
    return start_ticks_of_stat_line(*line);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Whether the folder `name` in `parent` is one this user's ended run left behind; `fd`
// is the folder, opened without following a link.
bool is_stale(int parent, const char* name, int fd, const ProcessIdentity& self) {
    struct stat by_name, opened;
    if (::fstatat(parent, name, &by_name, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd, &opened) != 0)
        return false;
    if (by_name.st_dev != opened.st_dev || by_name.st_ino != opened.st_ino) return false;
    if (!S_ISDIR(opened.st_mode) || opened.st_uid != ::geteuid()) return false;
    if ((opened.st_mode & 07777) != 0700) return false;
    struct stat record_stat;
    if (::fstatat(fd, OWNER_FILE, &record_stat, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        timespec now;
        return ::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
               now.tv_sec - opened.st_mtim.tv_sec > UNRECORDED_FOLDER_AGE_S;
    }
    const auto record = read_small_file(fd, OWNER_FILE, O_NONBLOCK);
    if (!record) return false;
    const auto owner = parse_owner_record(*record);
    if (!owner) return false;
    return owner_is_gone(*owner, self, start_ticks_of(owner->pid));
}

// Holds back every signal that can be held for its lifetime: one whose default is to end
// the process (SIGUSR1, SIGALRM, ...) would otherwise end it between the folder's making and
// its record.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigfillset(&held);
        ::pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

  private:
    sigset_t before_;
};

std::string random_part() {
    unsigned char bytes[RANDOM_PART];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw std::system_error(errno, std::generic_category(), "getrandom");
    std::string part;
    for (unsigned char b : bytes) part.push_back(NAME_LETTERS[b % (sizeof NAME_LETTERS - 1)]);
    return part;
}

// Makes and opens a new private folder in the folder open as `parent`; the descriptor, or
// -1 with errno set.
int make_folder_in(int parent, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = PRIVATE_FOLDER_PREFIX + random_part();
        if (::mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const int fd =
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        // Still the folder made just now (owned by this user, private), not one that
        // someone with write access to the temporary folder put in its place.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
            (st.st_mode & 07777) == 0700) {
            return fd;
        }
        if (fd >= 0) ::close(fd);
        errno = EEXIST;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

void write_owner_record(int folder) {
    const auto self = own_identity();
    // Without /proc no later run could judge it; a record that names no run keeps it from
    // being taken for one left half-made.
    const std::string text = self ? format_owner_record(*self) : "unknown\n";
    const int fd = ::openat(folder, OWNER_FILE_DRAFT,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot record the owner");
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok || ::renameat(folder, OWNER_FILE_DRAFT, folder, OWNER_FILE) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot record the owner");
}

}  // namespace

std::string format_owner_record(const ProcessIdentity& owner) {
    return std::to_string(owner.pid) + " " + std::to_string(owner.start_ticks) + " " +
           owner.boot_id + " " + owner.pid_namespace + "\n";
}

std::optional<ProcessIdentity> parse_owner_record(const std::string& text) {
    std::istringstream in(text);
    ProcessIdentity owner;
    std::string rest;
    if (!(in >> owner.pid >> owner.start_ticks >> owner.boot_id >> owner.pid_namespace) ||
        (in >> rest) || owner.pid <= 0) {
        return std::nullopt;
    }
    return owner;
}

std::optional<std::uint64_t> start_ticks_of_stat_line(const std::string& line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // The fields after the command name start with field 3 (the state); the start time is 22.
    for (int number = 3; fields >> field; ++number) {
        if (number != 22) continue;
        if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        try {
            return std::stoull(field);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool owner_is_gone(const ProcessIdentity& owner, const ProcessIdentity& self,
                   std::optional<std::uint64_t> owner_start_now) {
    if (owner.boot_id != self.boot_id) return true;
    if (owner.pid_namespace != self.pid_namespace) return false;
    return owner_start_now != owner.start_ticks;
}

std::optional<ProcessIdentity> own_identity() {
    ProcessIdentity self;
    self.pid = ::getpid();
    const auto start = start_ticks_of(self.pid);
    const auto boot = read_small_file(AT_FDCWD, "/proc/sys/kernel/random/boot_id");
    std::error_code ec;
    self.pid_namespace = fs::read_symlink("/proc/self/ns/pid", ec).string();
    if (!start || !boot || ec) return std::nullopt;
    self.start_ticks = *start;
    self.boot_id = trimmed(*boot);
    if (self.boot_id.empty() || self.boot_id.find(' ') != std::string::npos) return std::nullopt;
    return self;
}

void remove_stale_private_folders(int parent) noexcept {
    try {
        const auto self = own_identity();
        if (!self) return;
        const int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        DIR* dir = ::fdopendir(listing);
        if (dir == nullptr) {
            ::close(listing);
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            if (is_private_folder_name(entry->d_name)) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            const int fd =
                ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            if (is_stale(parent, name.c_str(), fd, *self)) {
                empty_folder(fd, 0);
                ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            }
            ::close(fd);
        }
    } catch (...) {
        // Clearing up after earlier runs is a courtesy; it never stops this one.
    }
}

fs::path create_private_folder() {
    SignalsHeld held;
    std::vector<std::string> candidates;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') candidates.emplace_back(tmp);
    if (candidates.empty() || candidates.front() != "/tmp") candidates.emplace_back("/tmp");

    int error = 0;
    for (const std::string& candidate : candidates) {
        const int parent = ::open(candidate.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            error = errno;
            continue;
        }
        remove_stale_private_folders(parent);
        std::string name;
        const int folder = make_folder_in(parent, name);
        if (folder < 0) {
            error = errno;
            ::close(parent);
            continue;
        }
        const fs::path path = fs::path(candidate) / name;
        g_parent_fd = parent;
        g_folder_fd = folder;
        g_owner_pid = ::getpid();
        std::strncpy(g_name, name.c_str(), sizeof g_name - 1);
        std::strncpy(g_path, path.c_str(), sizeof g_path - 1);
        g_active = 1;
        write_owner_record(folder);
        return path;
    }
    throw std::system_error(error, std::generic_category(),
                            "cannot create a private folder in " + candidates.front());
}

std::optional<fs::path> private_folder() {
    if (!g_active) return std::nullopt;
    return fs::path(g_path);
}

int private_folder_fd() { return g_active ? g_folder_fd : -1; }

void remove_private_folder() noexcept {
    // Cleared only afterwards: a signal that arrives half-way must find the work still to do.
    if (!g_active || ::getpid() != g_owner_pid) return;
    const int fd = ::openat(g_parent_fd, g_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        empty_folder(fd, 0);
        ::close(fd);
    }
    ::unlinkat(g_parent_fd, g_name, AT_REMOVEDIR);
    g_active = 0;
}

}  // namespace tovu::platform
