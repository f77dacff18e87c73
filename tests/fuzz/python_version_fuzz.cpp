// The output of `python3 --version`: whatever a python3 on PATH prints, an accepted version
// is "major.minor" made of digits and dots alone, since it becomes part of root-owned paths.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "probe/detector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    const auto version = tovu::parse_python_version(output);
    if (!version) return 0;
    const bool digits_and_dots = std::all_of(version->begin(), version->end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.';
    });
    if (!digits_and_dots || std::count(version->begin(), version->end(), '.') > 1) {
        std::fprintf(stderr, "python version: accepted '%s'\n", version->c_str());
        std::abort();
    }
    return 0;
}
