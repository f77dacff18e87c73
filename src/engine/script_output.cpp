#include "engine/script_output.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "engine/action_error.h"
#include "engine/room_check.h"
#include "engine/temp_file.h"

namespace tovu {
namespace {

[[noreturn]] void fail(int error_number, const std::string& path) {
    throw ActionError(platform_error_text(error_number, path));
}

// Makes each missing folder of the absolute `path` with mode 0700, as the base folders of
// a user's state are made.
void make_folders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, part);
        if (slash == std::string::npos) return;
    }
}

// Opens `name` in the folder `dir` for writing, made with 0600 when missing; never through
// a link, and only this user's plain file with one name, which no one else may read.
platform::FileDescriptor open_output_file(int dir, const std::string& name,
                                          const std::string& path) {
    platform::FileDescriptor fd(
        ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail(errno, path);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail(errno, path);
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) fail(EACCES, path);
    if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) fail(errno, path);
    // Its open flags are shared with the script, which writes to it as to any file.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

std::string state_folder_for(const char* xdg_state_home, const std::string& home) {
    std::string base;
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
        base = xdg_state_home;
    } else {
        base = home + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return (base == "/" ? "" : base) + "/" + STATE_SUBFOLDER;
}

std::string state_folder() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
        home = value;
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr) {
        home = entry->pw_dir;
    }
    return state_folder_for(std::getenv("XDG_STATE_HOME"), home);
}

std::optional<ScriptOutputFiles> claim_script_output(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') fail(ENOENT, folder);
    make_folders(folder);
    const platform::FileDescriptor dir(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) fail(errno, folder);
    struct stat st;
    if (::fstat(dir.get(), &st) != 0) fail(errno, folder);
    if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) fail(EACCES, folder);

    ScriptOutputFiles files;
    files.folder = folder;
    files.out_path = folder + "/" + SCRIPT_STDOUT_FILE;
    files.err_path = folder + "/" + SCRIPT_STDERR_FILE;
    files.out = open_output_file(dir.get(), SCRIPT_STDOUT_FILE, files.out_path);
    if (::flock(files.out.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        fail(errno, files.out_path);
    }
    files.err = open_output_file(dir.get(), SCRIPT_STDERR_FILE, files.err_path);
    if (::ftruncate(files.out.get(), 0) != 0) fail(errno, files.out_path);
    if (::ftruncate(files.err.get(), 0) != 0) fail(errno, files.err_path);
    return files;
}

OutputRoomCalls& output_room_calls() {
    static OutputRoomCalls calls{::fallocate, ::fstatvfs};
    return calls;
}

void reserve_output_room(const ScriptOutputFiles& files) {
    const RoomNeed need{files.folder, 2 * SCRIPT_OUTPUT_ROOM, true};
    const OutputRoomCalls& calls = output_room_calls();
    for (const auto& [fd, path] : {std::pair{files.out.get(), &files.out_path},
                                   std::pair{files.err.get(), &files.err_path}}) {
        if (calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, SCRIPT_OUTPUT_ROOM) == 0) continue;
        const int error = errno;
        if (error == ENOSPC || error == EDQUOT) {
            // A quota's limit is not the file system's free room, which would mislead.
            std::optional<std::uint64_t> free_bytes;
            struct statvfs fs {};
            if (error == ENOSPC && calls.fstatvfs(fd, &fs) == 0) {
                free_bytes = std::uint64_t(fs.f_bavail) * fs.f_frsize;
            }
            release_output_room(files);
            throw ActionError(no_room_text(need, free_bytes));
        }
        if (error != EOPNOTSUPP && error != ENOSYS) fail(error, *path);
        // A file system that cannot keep room: its free room now must hold both files.
        struct statvfs fs {};
        if (calls.fstatvfs(fd, &fs) != 0) fail(errno, *path);
        const std::uint64_t free_bytes = std::uint64_t(fs.f_bavail) * fs.f_frsize;
        if (auto failure = room_shortfall(need, free_bytes)) throw ActionError(*failure);
        return;
    }
}

void release_output_room(const ScriptOutputFiles& files) noexcept {
    const OutputRoomCalls& calls = output_room_calls();
    for (const int fd : {files.out.get(), files.err.get()}) {
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) continue;
        const off_t end = st.st_size;
        const off_t kept = static_cast<off_t>(SCRIPT_OUTPUT_ROOM);
        if (end < kept) {
            calls.fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end, kept - end);
        }
        // ext4 punches no hole past the end of a file; cutting it at its end frees the rest.
        [[maybe_unused]] const int rc = ::ftruncate(fd, end);
    }
}

std::string read_script_output(int fd, const std::string& path) {
    std::string text;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, path);
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

}  // namespace tovu
