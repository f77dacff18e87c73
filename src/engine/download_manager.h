#pragma once

#include <functional>
#include <string>

namespace tovu {

class DownloadManager {
  public:
    // Downloads the ZIP archive at `url` and unpacks it into `extract_to`; false on any failure.
    static bool download_and_extract(
        const std::string& url, const std::string& extract_to,
        const std::function<void(const std::string&)>& progress_callback = {});
};

}  // namespace tovu
