// Distribution detection from the text of an os-release file: any text yields one of the
// supported distribution names or "Unknown System", whatever the letter case.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "probe/detector.h"

namespace {

// Written out here rather than taken from the configuration, so that a change of the
// table that lets a stray name through shows up.
constexpr std::array<std::string_view, 12> ANSWERS = {
    "Linux Mint",      "Pop!_OS",   "Manjaro",    "Garuda Linux", "EndeavourOS", "Fedora",
    "SUSE Tumbleweed", "SUSE Leap", "Arch Linux", "Ubuntu",       "Debian",      "Unknown System"};

void fail(const char* what, const std::string& answer) {
    std::fprintf(stderr, "os-release: %s: '%s'\n", what, answer.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string answer = tovu::detect_distribution(text);
    if (std::find(ANSWERS.begin(), ANSWERS.end(), answer) == ANSWERS.end())
        fail("not a known answer", answer);

    // The keywords are matched without regard to letter case.
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (tovu::detect_distribution(upper) != answer) fail("answer depends on letter case", answer);
    return 0;
}
