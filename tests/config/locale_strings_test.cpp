/*
 * Checks the text tables that LocaleStrings::build makes with a given translate function. An
 * identity function yields the English texts, while strings_for prepares a working folder and
 * locale variables and uses the function that setup_translations returns. The German cases copy
 * the compiled catalogue from the build folder, so it has to be built before they run. Because
 * strings_for changes the folder and environment of the whole process, these tests cannot share a
 * process with threads that rely on either.
 */
#include "config/locale_strings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "config/manager.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

TEST(LocaleStrings, EnglishTextsUnderTheirKeysOddSpellingsIncluded) {
    // Returns each text unchanged, so this test needs neither a catalogue nor a locale.
    const auto s = LocaleStrings::build([](std::string_view t) { return std::string(t); });
    EXPECT_EQ(text(s.MSGI, "install_failed"), "Installation failed: ");
    EXPECT_EQ(text(s.MSGU, "uninstall_timeout"), "Uninstallation timed out");
    EXPECT_EQ(text(s.MSGO, "not_install"), " is not installed.");
    EXPECT_EQ(text(s.MSGC, "not_installed"), "Not installed");
    // Keys are looked up letter for letter, so this spelling has to stay the same in the table and
    // here.
    EXPECT_EQ(text(s.MSGC, "available_ckeck_failed"), "Available: Check failed");
    EXPECT_EQ(text(s.MSGL, "user_interuppt"), "\nApplication interrupted by user.");
    EXPECT_EQ(text(s.MSGL, "work_dir"), text(s.MSGL, "working_dir"));
    EXPECT_EQ(text(s.MSGB, "install"), "Install/Update");
    EXPECT_EQ(text(s.MSGM, "repo_error"), "Cannot access repository.\nPlease try again later.");
    EXPECT_EQ(text(s.MSGP, "symlink_exist"), "  Symlink exists: ");
    const std::vector<std::pair<const LocaleStrings::Table*, std::size_t>> sizes = {
        {&s.MSGI, 9},  {&s.MSGU, 6}, {&s.MSGO, 34}, {&s.MSGC, 13},
        {&s.MSGL, 10}, {&s.MSGB, 4}, {&s.MSGM, 5},  {&s.MSGP, 7}};
    // A text added to or removed from a table needs its count in `sizes` changed as well.
    for (const auto& [table, size] : sizes) EXPECT_EQ(table->size(), size);
}

// The translation step of start-up, in a working folder that holds the built catalogue.
LocaleStrings strings_for(const std::map<std::string, std::string>& env, bool with_catalogue) {
    test::TempDir dir;
    if (with_catalogue) {
        fs::create_directories(dir / "locale/de/LC_MESSAGES");
        fs::copy_file(test::build_dir() / "bundle-data/locale/de/LC_MESSAGES/tovutoolsinstaller.mo",
                      dir / "locale/de/LC_MESSAGES/tovutoolsinstaller.mo");
    }
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // Clears the host's own locale settings first, so that only the variables in `env` decide the
    // language.
    for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) ::unsetenv(v);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // Has to run while both the folder and the variables are in place; they are undone only after
    // the tables are built.
    auto s = LocaleStrings::build(TovuToolsAppConfig::setup_translations());
    // Unsets the variables instead of bringing back their former values, so code that runs later
    // in this process must not count on the host's locale.
    for (const auto& [k, v] : env) ::unsetenv(k.c_str());
    fs::current_path(before);
    return s;
}

TEST(LocaleStrings, GermanEnvironmentGivesGermanAndCGivesEnglish) {
    const auto german = strings_for({{"LANG", "de_DE.UTF-8"}}, true);
    EXPECT_EQ(text(german.MSGL, "working_dir"), "Arbeitsverzeichnis: ");
    EXPECT_NE(text(german.MSGI, "install_failed"), "Installation failed: ");
    // Blanks and colons at the ends survive translation: callers join texts directly.
    EXPECT_EQ(
        text(german.MSGI, "install_failed").substr(text(german.MSGI, "install_failed").size() - 2),
        ": ");
    EXPECT_EQ(text(german.MSGO, "not_install").front(), ' ');
    EXPECT_EQ(text(german.MSGL, "user_interuppt").front(), '\n');

    // The catalogue is present here, so English must come from the locale; in the next case the
    // locale is German and English must come from the absent catalogue.
    const auto c_locale = strings_for({{"LANG", "C"}}, true);
    EXPECT_EQ(text(c_locale.MSGL, "working_dir"), "Working directory: ");
    const auto no_catalogue = strings_for({{"LANG", "de_DE.UTF-8"}}, false);
    EXPECT_EQ(text(no_catalogue.MSGI, "install_failed"), "Installation failed: ");
    // A LANG value that is a path rather than a locale name, beside a set but empty LC_ALL, must
    // end in the English texts and not in an error.
    const auto odd = strings_for({{"LANG", "../../../etc/passwd"}, {"LC_ALL", ""}}, true);
    EXPECT_EQ(text(odd.MSGI, "install_failed"), "Installation failed: ");
}

TEST(LocaleStrings, EveryCatalogueTextHasAGermanTranslation) {
    const auto english = LocaleStrings::build([](std::string_view t) { return std::string(t); });
    // LANGUAGE alone has to select German, since strings_for has cleared the other three
    // variables.
    const auto german = strings_for({{"LANGUAGE", "de"}}, true);
    const std::vector<std::pair<const LocaleStrings::Table*, const LocaleStrings::Table*>> tables =
        {{&english.MSGI, &german.MSGI}, {&english.MSGU, &german.MSGU},
         {&english.MSGO, &german.MSGO}, {&english.MSGC, &german.MSGC},
         {&english.MSGL, &german.MSGL}, {&english.MSGB, &german.MSGB},
         {&english.MSGM, &german.MSGM}, {&english.MSGP, &german.MSGP}};
    for (const auto& [en, de] : tables) {
        for (const auto& [key, english_text] : *en) {
            // The exemption goes by text, not by key, so it covers each entry that reads the same.
            if (english_text == "System: ") continue;  // the same word in German
            // An untranslated text comes back in English, so equality reveals a gap in the
            // catalogue.
            EXPECT_NE(de->at(key), english_text) << key;
        }
    }
}

}  // namespace
}  // namespace tovu
