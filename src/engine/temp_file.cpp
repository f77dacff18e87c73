#include "engine/temp_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/action_error.h"

namespace tovu {

std::string temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int create_temporary_file(const std::string& suffix, std::string& path) {
    const std::string folder = temporary_folder();
    std::string pattern = folder + "/tmpXXXXXX" + suffix;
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
