// The installed version read from an application's configuration module: any content gives
// one line's value (no line break, no "=") or "Unknown" when no line names a VERSION.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "state/app_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string version = tovu::read_version_line(content);
    const char* fault = nullptr;
    if (version.find_first_of("\n=") != std::string::npos) {
        fault = "holds a line break or '='";
    } else if (content.find("VERSION") == std::string_view::npos && version != "Unknown") {
        fault = "found without any VERSION line";
    }
    if (fault != nullptr) {
        std::fprintf(stderr, "version line: '%s' %s\n", version.c_str(), fault);
        std::abort();
    }
    return 0;
}
