#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tovu {

// The installer's texts, translated once at start. Each table maps a key to a text.
class LocaleStrings {
  public:
    using Table = std::map<std::string, std::string, std::less<>>;
    using Lookup = std::function<std::string(std::string_view)>;

    Table MSGI;  // installation
    Table MSGU;  // uninstallation
    Table MSGO;  // project errors, download steps, header, readiness, titles
    Table MSGC;  // card status and version lines
    Table MSGL;  // log tab and console
    Table MSGB;  // button captions
    Table MSGM;  // dialogs of the install and uninstall actions
    Table MSGP;  // console diagnostics

    // Every English text passed through `lookup`, table by table.
    static LocaleStrings build(const Lookup& lookup);

    // The catalogue of this run (English until create() has run).
    static const LocaleStrings& instance();
    static const LocaleStrings& create(const Lookup& lookup);
};

// Shorthand for the run's catalogue.
inline const LocaleStrings& msgs() { return LocaleStrings::instance(); }

// Reads a text by key; a key that is not in the table is a programming error.
inline const std::string& text(const LocaleStrings::Table& table, std::string_view key) {
    return table.find(key)->second;
}

}  // namespace tovu
