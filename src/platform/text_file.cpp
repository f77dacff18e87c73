/*
 * Reads a file with plain POSIX calls and turns a failed open or read into a FileReadError
 * carrying both a readable text and the errno value.
 */
#include "platform/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovu::platform {

std::string read_whole_file(const std::string& path) {
    const auto failure = [&path](const char* what) {
        // Saved first, since building the message can itself change errno.
        const int error_number = errno;
        return FileReadError(std::string(what) + " " + path + ": " + std::strerror(error_number),
                             error_number);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw failure("cannot open");
    std::string content;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // A folder at that path ends up here (EISDIR).
            const FileReadError error = failure("cannot read");
            ::close(fd);
            // The error was built before ::close, which may overwrite errno.
            throw error;
        }
    }
    ::close(fd);
    return content;
}

}  // namespace tovu::platform
