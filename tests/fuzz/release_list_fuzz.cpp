// The body of a releases answer from the repository server. Compared with a plain reading
// of the same JSON: the newest release's tag without leading "v"s when the list starts with
// a release that has a text tag_name, "Unknown" otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "probe/network.h"

namespace {

std::string expected_version(std::string_view body) {
    // JSON holds no NUL byte; the reader would take one for the end of its input.
    if (body.find('\0') != std::string_view::npos) return "Unknown";
    const auto value = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded() || !value.is_array() || value.empty()) return "Unknown";
    const auto& newest = value.front();
    if (!newest.is_object()) return "Unknown";
    const auto tag = newest.find("tag_name");
    if (tag == newest.end() || !tag->is_string()) return "Unknown";
    const std::string& text = tag->get_ref<const std::string&>();
    const std::size_t start = text.find_first_not_of('v');
    return start == std::string::npos ? std::string() : text.substr(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const tovu::ReleaseAnswer answer = tovu::parse_release_list(body);
    const std::string expected = expected_version(body);
    const char* fault = nullptr;
    if (answer.version != expected) {
        fault = "answer differs from the newest tag";
    } else if (answer.error && answer.version != "Unknown") {
        fault = "a failure reported alongside a version";
    }
    if (fault != nullptr) {
        std::fprintf(stderr, "release list: %s: got '%s', expected '%s'\n", fault,
                     answer.version.c_str(), expected.c_str());
        std::abort();
    }
    return 0;
}
