#include "engine/download_manager.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "config/locale_strings.h"
#include "engine/temp_file.h"
#include "engine/zip_extract.h"
#include "platform/file_descriptor.h"
#include "platform/interrupt.h"
#include "probe/http.h"

namespace tovu {
namespace {

// Fetches `url` into the open file `fd`; an HTTP error status is a failure, and so is an
// answer longer than MAX_DOWNLOAD_SIZE. The download sets no time limit of its own: the
// process-wide default bounds each wait.
void download_to(const std::string& url, int fd, const std::string& path) {
    int write_errno = 0;
    std::uint64_t received = 0;
    bool too_long = false;
    const http::Response response = http::get_with_default_limit(url, [&](std::string_view piece) {
        received += piece.size();
        if (received > MAX_DOWNLOAD_SIZE) {
            too_long = true;
            return false;
        }
        if (platform::write_fully(fd, piece.data(), piece.size())) return true;
        write_errno = errno;
        return false;
    });
    if (too_long) {
        throw std::runtime_error("Archive larger than " + std::to_string(MAX_DOWNLOAD_SIZE >> 20) +
                                 " MiB: " + url);
    }
    if (write_errno != 0) throw std::runtime_error(platform_error_text(write_errno, path));
    if (!response.ok()) throw std::runtime_error(response.failure);
}

// Removes the temporary archive when it goes, however the download ends.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

bool DownloadManager::download_and_extract(
    const std::string& url, const std::string& extract_to,
    const std::function<void(const std::string&)>& progress_callback) {
    const LocaleStrings& m = msgs();
    try {
        if (progress_callback) progress_callback(text(m.MSGO, "download_from") + url + "...");
        RemovedAtEnd zip;
        platform::FileDescriptor file(create_temporary_file(".zip", zip.path));
        download_to(url, file.get(), zip.path);
        if (file.close() != 0) throw std::runtime_error(platform_error_text(errno, zip.path));
        if (progress_callback) progress_callback(text(m.MSGO, "extract_files"));
        extract_zip(zip.path, extract_to);
        return true;
    } catch (const platform::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        if (progress_callback) progress_callback(text(m.MSGO, "download_failed") + e.what());
        return false;
    }
}

}  // namespace tovu
