#include "engine/download_manager.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "config/locale_strings.h"
#include "engine/file_descriptor.h"
#include "engine/temp_file.h"
#include "engine/zip_extract.h"
#include "platform/interrupt.h"
#include "probe/http.h"

namespace tovu {
namespace {

// Fetches `url` into the open file `fd`; an HTTP error status is a failure. The download
// sets no limit of its own: the process-wide default bounds each wait.
void download_to(const std::string& url, int fd, const std::string& path) {
    int write_errno = 0;
    const http::Response response = http::get_with_default_limit(url, [&](std::string_view piece) {
        if (write_fully(fd, piece.data(), piece.size())) return true;
        write_errno = errno;
        return false;
    });
    if (write_errno != 0) throw std::runtime_error(platform_error_text(write_errno, path));
    if (!response.ok()) throw std::runtime_error(response.failure);
}

}  // namespace

bool DownloadManager::download_and_extract(
    const std::string& url, const std::string& extract_to,
    const std::function<void(const std::string&)>& progress_callback) {
    const LocaleStrings& m = msgs();
    try {
        if (progress_callback) progress_callback(text(m.MSGO, "download_from") + url + "...");
        std::string zip_path;
        FileDescriptor file(create_temporary_file(".zip", zip_path));
        download_to(url, file.get(), zip_path);
        if (file.close() != 0) throw std::runtime_error(platform_error_text(errno, zip_path));
        if (progress_callback) progress_callback(text(m.MSGO, "extract_files"));
        extract_zip(zip_path, extract_to);
        if (::unlink(zip_path.c_str()) != 0) {
            throw std::runtime_error(platform_error_text(errno, zip_path));
        }
        return true;
    } catch (const platform::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        // The temporary file stays behind on failure.
        if (progress_callback) progress_callback(text(m.MSGO, "download_failed") + e.what());
        return false;
    }
}

}  // namespace tovu
