#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tovu {

// The largest archive that a download takes: far above the suite's archives (a few MB).
// A longer answer ends the transfer and the download fails. What an archive may unpack
// to is capped too (MAX_UNPACKED_SIZE in zip_extract.h).
inline constexpr std::uint64_t MAX_DOWNLOAD_SIZE = std::uint64_t{64} << 20;

class DownloadManager {
  public:
    // Downloads the ZIP archive at `url` into a temporary ".zip" file and unpacks it into
    // `extract_to`; false on any failure. The temporary file goes in every case.
    static bool download_and_extract(
        const std::string& url, const std::string& extract_to,
        const std::function<void(const std::string&)>& progress_callback = {});
};

}  // namespace tovu
