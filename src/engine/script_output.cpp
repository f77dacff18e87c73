#include "engine/script_output.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "engine/action_error.h"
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
