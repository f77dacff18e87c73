// The bytes of a GNU MO catalogue (the program's own translations, read from the unpacked
// bundle or a locale folder): malformed bytes are refused, never read past.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/translation.h"

namespace {

std::uint32_t header_word(const std::uint8_t* data, std::size_t offset, bool big_endian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = big_endian ? 8 * (3 - i) : 8 * i;
        v |= static_cast<std::uint32_t>(data[offset + i]) << shift;
    }
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto catalogue = tovu::platform::MoCatalogue::parse(bytes);
    if (!catalogue) return 0;

    // Accepted: at least a header, and never more messages than it announces.
    if (size < 20) std::abort();
    const bool big_endian = data[0] == 0x95;
    const std::uint32_t count = header_word(data, 8, big_endian);
    if (catalogue->size() > count) {
        std::fprintf(stderr, "mo: %zu messages from a header announcing %u\n", catalogue->size(),
                     count);
        std::abort();
    }
    // The header entry (empty msgid) is no message.
    if (catalogue->find("").has_value()) {
        std::fprintf(stderr, "mo: the header entry is taken as a message\n");
        std::abort();
    }
    // Lookups of texts taken from the input itself.
    for (std::size_t at = 0; at + 8 <= size; at += size / 4 + 1) {
        if (const auto text = catalogue->find(bytes.substr(at, 8))) (void)text->size();
    }
    return 0;
}
