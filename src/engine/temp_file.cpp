#include "engine/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/action_error.h"

namespace tovu {

std::string temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || *tmpdir == '\0') return "/tmp";
    if (*tmpdir == '/') return tmpdir;
    std::error_code error;
    const auto folder = std::filesystem::absolute(tmpdir, error);
    if (error) throw ActionError(platform_error_text(error.value(), tmpdir));
    return folder.string();
}

int create_temporary_file(const std::string& suffix, std::string& path, const std::string& prefix) {
    const std::string folder = temporary_folder();
    // A folder where another user may rename or remove our files (writable by others
    // without the sticky bit, or theirs) would let them swap the file between our writing
    // and a root program's reading it.
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) throw ActionError(platform_error_text(errno, folder));
    const bool others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if ((others_may_write && (st.st_mode & S_ISVTX) == 0) ||
        (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        throw ActionError(platform_error_text(EACCES, folder));
    }
    std::string pattern = folder + "/" + prefix + "XXXXXX" + suffix;
    const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw ActionError(platform_error_text(errno, folder));
    path = pattern;
    return fd;
}

std::string platform_error_text(int error_number, const std::string& path) {
    std::string text =
        "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
    if (!path.empty()) text += ": '" + path + "'";
    return text;
}

}  // namespace tovu
