#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovu::platform {

// The messages of one GNU MO catalogue (either byte order). It keeps one copy of the
// file's bytes and refers into it, so its size follows the file's.
class MoCatalogue {
  public:
    // Parses the bytes of an MO file; nothing when they are not a well-formed catalogue.
    // As in every catalogue that a tool writes, each string has bytes of its own: strings
    // whose lengths add up to more than the file (overlapping ones) are refused, which
    // keeps the work linear in the file's size.
    static std::optional<MoCatalogue> parse(std::string_view bytes);
    // Reads and parses a file; nothing when it is missing, unreadable or malformed.
    static std::optional<MoCatalogue> load(const std::string& path);

    // The translation of `msgid`, or nothing when the catalogue has none.
    std::optional<std::string_view> find(std::string_view msgid) const;
    std::size_t size() const { return messages_.size(); }

  private:
    std::shared_ptr<const std::string> bytes_;  // never moves while the catalogue lives
    std::map<std::string_view, std::string_view> messages_;
};

// Reads an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
EnvLookup process_environment();

// The language names to try, most specific first, by the gettext rules: the first of
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not empty decides; LANGUAGE may
// hold a colon list. "de_DE.UTF-8@euro" expands to itself, then shorter forms down to
// "de". The list stops before "C" or "POSIX", which mean untranslated English.
std::vector<std::string> language_candidates(const EnvLookup& env);

// The program's own translation lookup for one domain.
class Translator {
  public:
    // Finds `<dir>/<language>/LC_MESSAGES/<domain>.mo` for the first candidate language
    // that has one; without any, every text stays as it is.
    static Translator open(const std::string& locale_dir, const std::string& domain,
                           const std::vector<std::string>& languages);

    std::string gettext(std::string_view text) const;
    bool has_catalogue() const { return catalogue_.has_value(); }

  private:
    std::optional<MoCatalogue> catalogue_;
};

// Binds `domain` to `dir` for the C library's own message lookup (bindtextdomain).
// Returns false when the C library refuses.
bool bind_c_library_domain(const std::string& domain, const std::string& dir);

}  // namespace tovu::platform
