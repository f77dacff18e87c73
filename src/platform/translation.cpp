/*
 * Looks up translated messages in GNU MO catalogues. language_candidates turns the environment
 * into an ordered list of names, Translator::open loads the first catalogue that parses for one of
 * them, and gettext answers from it or hands the text back unchanged. MoCatalogue::parse checks
 * the bounds of the strings up front, which leaves find a plain map search. The map holds views
 * into the catalogue's own copy of the bytes, so a view must not outlive that copy.
 */
#include "platform/translation.h"

#include <libintl.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovu::platform {
namespace {

constexpr std::uint32_t MO_MAGIC = 0x950412de;
constexpr std::uint32_t MO_MAGIC_SWAPPED = 0xde120495;

// Without `swapped` the first byte is the lowest: de 12 04 95 gives 0x950412de. The caller makes
// sure that four bytes exist at `offset`.
std::uint32_t read_u32(std::string_view bytes, std::size_t offset, bool swapped) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint8_t>(bytes[offset + i]);
        v |= static_cast<std::uint32_t>(byte) << (swapped ? 8 * (3 - i) : 8 * i);
    }
    return v;
}

// The string that the descriptor at `table + index * 8` points to, bounds-checked.
std::optional<std::string_view> string_at(std::string_view bytes, std::uint32_t table,
                                          std::uint32_t index, bool swapped) {
    // Worked out in 64 bits, because a table offset near 4 GiB plus index * 8 would wrap in 32
    // bits and pass the check below.
    const std::uint64_t pos = static_cast<std::uint64_t>(table) + std::uint64_t{index} * 8;
    if (pos + 8 > bytes.size()) return std::nullopt;
    const std::uint32_t length = read_u32(bytes, pos, swapped);
    const std::uint32_t offset = read_u32(bytes, pos + 4, swapped);
    if (std::uint64_t{offset} + length > bytes.size()) return std::nullopt;
    return bytes.substr(offset, length);
}

}  // namespace

std::optional<MoCatalogue> MoCatalogue::parse(std::string_view input) {
    // The header words read below sit at offsets 0, 4, 8, 12 and 16, so 20 bytes cover them.
    if (input.size() < 20) return std::nullopt;
    const std::uint32_t magic = read_u32(input, 0, false);
    bool swapped = false;
    // The magic is read as little-endian; seeing it reversed means a big-endian file, and the
    // later numbers are then read the other way round.
    if (magic == MO_MAGIC_SWAPPED) {
        swapped = true;
    } else if (magic != MO_MAGIC) {
        return std::nullopt;
    }
    const std::uint32_t revision = read_u32(input, 4, swapped);
    if ((revision >> 16) > 1) return std::nullopt;  // unknown major revision
    const std::uint32_t count = read_u32(input, 8, swapped);
    const std::uint32_t originals = read_u32(input, 12, swapped);
    const std::uint32_t translations = read_u32(input, 16, swapped);

    MoCatalogue catalogue;
    // Copied before any string is looked up, because the map keeps views into this copy and not
    // into the caller's `input`. Copies of the catalogue share the string, so their views stay
    // valid too.
    catalogue.bytes_ = std::make_shared<const std::string>(input);
    const std::string_view bytes = *catalogue.bytes_;
    std::uint64_t total_length = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto msgid = string_at(bytes, originals, i, swapped);
        const auto msgstr = string_at(bytes, translations, i, swapped);
        if (!msgid || !msgstr) return std::nullopt;
        // Strings that share bytes would be read again and again: a crafted file of a few
        // hundred kilobytes would cost gigabytes of work.
        total_length += msgid->size() + msgstr->size();
        if (total_length > bytes.size()) return std::nullopt;
        // Plural entries hold "singular\0plural"; the singular is the key, the first form
        // the translation. The header entry (empty msgid) is no message.
        const std::string_view key = msgid->substr(0, msgid->find('\0'));
        if (key.empty()) continue;
        // emplace keeps the first entry when a key occurs twice. Without a NUL, find gives npos
        // and substr takes the whole string.
        catalogue.messages_.emplace(key, msgstr->substr(0, msgstr->find('\0')));
    }
    return catalogue;
}

std::optional<MoCatalogue> MoCatalogue::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return std::nullopt;
    // An empty file gives an empty view here, which parse refuses as shorter than a header.
    return parse(content.view());
}

// The view points into bytes_, so it is good only while a catalogue sharing them lives.
std::optional<std::string_view> MoCatalogue::find(std::string_view msgid) const {
    const auto it = messages_.find(msgid);
    if (it == messages_.end()) return std::nullopt;
    return it->second;
}

EnvLookup process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

namespace {

// "ll_CC.codeset@modifier" in its forms from the most specific to the language alone.
std::vector<std::string> expand_locale(const std::string& name) {
    // Cut from the right, and each part keeps its separator: "de_DE.UTF-8@euro" leaves "@euro",
    // ".UTF-8" and "_DE", with "de" as the rest. An absent part stays empty.
    std::string rest = name;
    std::string modifier, codeset, territory;
    if (const auto at = rest.find('@'); at != std::string::npos) {
        modifier = rest.substr(at);
        rest.erase(at);
    }
    if (const auto dot = rest.find('.'); dot != std::string::npos) {
        codeset = rest.substr(dot);
        rest.erase(dot);
    }
    if (const auto underscore = rest.find('_'); underscore != std::string::npos) {
        territory = rest.substr(underscore);
        rest.erase(underscore);
    }
    const std::string& language = rest;
    std::vector<std::string> out;
    // Every combination of the optional parts, dropping the codeset first, then the
    // territory, then the modifier (a bit mask over modifier/territory/codeset).
    for (int mask = 7; mask >= 0; --mask) {
        const bool with_modifier = mask & 4, with_territory = mask & 2, with_codeset = mask & 1;
        if ((with_modifier && modifier.empty()) || (with_territory && territory.empty()) ||
            (with_codeset && codeset.empty())) {
            continue;
        }
        out.push_back(language + (with_territory ? territory : "") + (with_codeset ? codeset : "") +
                      (with_modifier ? modifier : ""));
    }
    return out;
}

}  // namespace

std::vector<std::string> language_candidates(const EnvLookup& env) {
    std::string chosen;
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env(variable); value && !value->empty()) {
            chosen = *value;
            break;
        }
    }
    std::vector<std::string> candidates;
    std::size_t start = 0;
    // `start` may equal the size after a trailing colon; the part is then empty and is skipped.
    while (start <= chosen.size() && !chosen.empty()) {
        const std::size_t colon = chosen.find(':', start);
        const std::string part =
            chosen.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Ends the whole list, not just this part: "de:C:fr" yields "de" alone.
        if (part == "C" || part == "POSIX") break;
        if (!part.empty()) {
            for (auto& form : expand_locale(part)) {
                // Only plain names: a language never leads the lookup out of the folder.
                if (form.empty() || form.find('/') != std::string::npos || form == "." ||
                    form == "..")
                    continue;
                // Forms of different parts can meet: "de_DE:de" produces "de" twice, and the
                // earlier place is kept.
                bool seen = false;
                for (const auto& c : candidates) seen = seen || c == form;
                if (!seen) candidates.push_back(std::move(form));
            }
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return candidates;
}

Translator Translator::open(const std::string& locale_dir, const std::string& domain,
                            const std::vector<std::string>& languages) {
    Translator t;
    for (const auto& language : languages) {
        std::string path = locale_dir;
        if (!path.empty() && path.back() != '/') path += '/';
        path += language + "/LC_MESSAGES/" + domain + ".mo";
        // A malformed catalogue counts like a missing one, and the next language gets its turn.
        if (auto catalogue = MoCatalogue::load(path)) {
            t.catalogue_ = std::move(catalogue);
            break;
        }
    }
    return t;
}

std::string Translator::gettext(std::string_view text) const {
    if (catalogue_) {
        // An empty translation marks an untranslated message, so the original text is returned
        // instead.
        if (const auto translated = catalogue_->find(text); translated && !translated->empty()) {
            return std::string(*translated);
        }
    }
    return std::string(text);
}

bool bind_c_library_domain(const std::string& domain, const std::string& dir) {
    return bindtextdomain(domain.c_str(), dir.c_str()) != nullptr;
}

}  // namespace tovu::platform
