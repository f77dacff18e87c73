// What a German user reads in each card state, readiness verdict, button and dialog, with the
// German catalogue the executable carries: each text must say what the state means.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/locale_strings.h"
#include "engine/room_check.h"
#include "platform/translation.h"
#include "support/test_env.h"
#include "ui/status_refresh.h"

namespace tovu {
namespace {

// Each test here reads German through the tables that msgs() returns. SetUp fills those from the
// built catalogue before a test body runs, so a test may call status functions, text() and msgs()
// freely, but nothing that reads a text may run earlier, such as a static table of cases.
class GermanTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The catalogue is read from the build directory, so it must have been built before these
        // tests run; a changed translation shows here only after a rebuild.
        const auto catalogue = platform::MoCatalogue::load(
            (test::build_dir() / "bundle-data/locale/de/LC_MESSAGES/tovutoolsinstaller.mo")
                .string());
        // A fatal failure in SetUp makes the framework skip the test body, so a catalogue that did
        // not load is never dereferenced and no test runs against English by accident. TearDown
        // still runs.
        ASSERT_TRUE(catalogue.has_value());
        // The translator holds its own copy of the loaded catalogue because it may be called after
        // SetUp's local has gone. A text with no entry comes through in English rather than as an
        // error, so it is left to the comparisons in the tests to notice a missing translation.
        LocaleStrings::create([catalogue](std::string_view english) {
            const auto german = catalogue->find(english);
            return german ? std::string(*german) : std::string(english);
        });
    }
    // The tables are shared by the whole process, so they are put back to plain English; otherwise
    // tests that run later in the same program would read German.
    void TearDown() override {
        LocaleStrings::create([](std::string_view english) { return std::string(english); });
    }
};

// Compares whole strings, spaces included: "Update verfügbar " ends in a space and the failed
// check of an available version logs with a leading one. Trimming either in the catalogue or in
// the code that joins the pieces fails here.
TEST_F(GermanTexts, EachCardStateSaysWhatItMeans) {
    struct Case {
        std::string state;
        StatusLine line;
        std::string text;
        std::string log_line;  // empty: none
    };
    // The lines are built when the test body runs, so they pick up the German tables. The version
    // rows also fix how versions compare: installed "v. 1.2" against latest "1.3" is an update,
    // while "v. 1.3" against "1.3" is up to date, so the "v. " prefix does not count as a
    // difference. "Unknown" is passed in English since it is a value the functions test for, not a
    // text to show.
    const std::vector<Case> cases = {
        {"installed", installed_status_line("Skrivo", "v. 1.2"), "✅ Installiert (v. 1.2)",
         "Skrivo: Installiert (v. 1.2)"},
        {"update available", installed_version_line("Skrivo", "v. 1.2", "1.3"),
         "Neueste: (v. 1.3) Update verfügbar ", "Skrivo: Update verfügbar (v. 1.3)"},
        {"up to date", installed_version_line("Skrivo", "v. 1.3", "1.3"),
         "Neueste: (v. 1.3) Aktuell", "Skrivo: Aktuell"},
        {"latest unknown", installed_version_line("Skrivo", "v. 1.3", "Unknown"),
         "Neueste Version unbekannt", "Skrivo: Neueste Version konnte nicht geprüft werden"},
        {"latest check failed", installed_check_failed_line("Skrivo", "boom"),
         "Neueste: Prüfung fehlgeschlagen", "Skrivo: Versionsprüfung fehlgeschlagen: boom"},
        {"not installed", not_installed_status_line("Skrivo"), "❌ Nicht installiert",
         "Skrivo: Nicht installiert"},
        {"available", available_version_line("Skrivo", "1.3"), "Skrivo verfügbar : v 1.3",
         "Skrivo verfügbar : v 1.3"},
        {"available unknown", available_version_line("Skrivo", "Unknown"),
         "Verfügbare Version unbekannt", ""},
        {"available check failed", available_check_failed_line("Skrivo", "boom"),
         "Verfügbar: Prüfung fehlgeschlagen", " Skrivo: Versionsprüfung fehlgeschlagen: boom"},
    };
    for (const Case& c : cases) {
        // The trace lasts for one turn of the loop and names the state in a failure, which the two
        // compared strings alone might not reveal.
        SCOPED_TRACE(c.state);
        EXPECT_EQ(c.line.text, c.text);
        // A line without a log entry is compared as an empty string, which is how the "available
        // unknown" row says that nothing is logged.
        EXPECT_EQ(c.line.log_line.value_or(""), c.log_line);
    }
}

TEST_F(GermanTexts, EachReadinessVerdictSaysWhatItMeans) {
    struct Case {
        // Same order as the arguments of readiness_verdict. All three are bools, so swapping two
        // of them would still compile.
        bool internet, repository, python;
        std::string text;
    };
    // Each row after the first turns off a single input, so the text it expects can come only from
    // that check. With internet true and repository false, for instance, the verdict must be
    // "Repository offline".
    const std::vector<Case> cases = {
        {true, true, true, "Bereit zur Installation"},
        {false, true, true, "Kein Internet"},
        {true, false, true, "Repository offline"},
        {true, true, false, "Python fehlt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readiness_verdict(c.internet, c.repository, c.python).text, c.text);
    }
}

// The buttons and the dialogs of the actions: pressing what reads "install" must install.
TEST_F(GermanTexts, ButtonsAndDialogsSayWhatTheyDo) {
    const LocaleStrings& m = msgs();
    // Leading and trailing blanks are part of what is expected, since some of these texts are
    // fragments: " erfolgreich deinstalliert!" starts with a space so that a name can stand before
    // it, and "Installation fehlgeschlagen: " ends ready for the reason.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text(m.MSGB, "install"), "Installieren"},
        {text(m.MSGB, "uninstall"), "Deinstallieren"},
        {text(m.MSGB, "refresh"), "Aktualisieren"},
        {text(m.MSGB, "clear_log"), "Protokoll leeren"},
        {text(m.MSGM, "please_select"), "Bitte wählen Sie ein Projekt zur Installation aus."},
        {text(m.MSGM, "please_select_uninstall"),
         "Bitte wählen Sie ein Projekt zur Deinstallation aus."},
        {text(m.MSGM, "network_error"),
         "Keine Internetverbindung verfügbar.\nBitte überprüfen Sie Ihre Netzwerkverbindung."},
        {text(m.MSGM, "repo_error"),
         "Kein Zugriff auf das Repository.\nBitte versuchen Sie es später erneut."},
        {text(m.MSGM, "has_success_update"), "wurde erfolgreich installiert/aktualisiert."},
        {text(m.MSGU, "uninstall_success"), " erfolgreich deinstalliert!"},
        {text(m.MSGI, "install_success"), " erfolgreich installiert!"},
        {text(m.MSGI, "install_failed"), "Installation fehlgeschlagen: "},
        {text(m.MSGU, "uninstall_failed"), "Deinstallation fehlgeschlagen: "},
    };
    // A mismatch does not stop the loop, so one run reports every wrong text; the expected string
    // in the message is enough to find its row.
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

// The progress line and the log lines that an install and an uninstall write as they go: an
// uninstall never reads as an install, nor the other way round.
TEST_F(GermanTexts, ProgressAndLogLinesOfEachActionSayWhatItDoes) {
    const LocaleStrings& m = msgs();
    // The install rows read MSGI and the uninstall rows MSGU, mostly under matching keys. Two
    // translations swapped between those tables would both be valid German, and only exact
    // comparison with the action's own wording tells them apart.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text(m.MSGI, "start_install"), "Starte Installation von "},
        {text(m.MSGI, "install"), "Installiere "},
        {text(m.MSGI, "install_create"), "Installationsskript erstellt: "},
        {text(m.MSGI, "install_script_failed"), "Installationsskript fehlgeschlagen: "},
        {text(m.MSGI, "install_timeout"), "Zeitüberschreitung bei der Installation"},
        {text(m.MSGU, "uninstall"), "Deinstalliere "},
        {text(m.MSGU, "uninstall_create"), "Deinstallationsskript erstellt: "},
        {text(m.MSGU, "uninstall_script_failed"), "Deinstallationsskript fehlgeschlagen: "},
        {text(m.MSGU, "uninstall_timeout"), "Zeitüberschreitung bei der Deinstallation"},
        {text(m.MSGO, "download_from"), "Herunterladen von "},
        {text(m.MSGO, "extract_files"), "Dateien werden entpackt..."},
        {text(m.MSGO, "download_failed"), "Download fehlgeschlagen: "},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

// The room check's refusal as a German user reads it: room on the disk, sizes in "Byte".
TEST_F(GermanTexts, NoRoomTextSaysDiskSpaceInGermanUnits) {
    // 64 bits wide, so the products below are worked out in the type used for sizes: 16 * MiB is
    // 16777216 bytes and must read "16 MiB".
    constexpr std::uint64_t MiB = 1024 * 1024;
    // 1023 is the largest size below one binary unit and must still be given in bytes.
    EXPECT_EQ(size_text(0), "0 Byte");
    EXPECT_EQ(size_text(1023), "1023 Byte");
    EXPECT_EQ(size_text(2 * MiB), "2 MiB");
    // The braces hold the folder, the bytes needed and a flag; the last argument is the bytes
    // free. With the flag false the text ends after the request to free space, and with it true,
    // as in the next case, the advice about XDG_STATE_HOME follows.
    EXPECT_EQ(no_room_text({"/usr/share", 16 * MiB, false}, 0),
              "Nicht genug freier Speicherplatz in /usr/share: 16 MiB benötigt, 0 Byte frei. "
              "Bitte geben Sie dort Speicherplatz frei.");
    EXPECT_EQ(no_room_text({"/h", MiB, true}, 512),
              "Nicht genug freier Speicherplatz in /h: 1 MiB benötigt, 512 Byte frei. Bitte geben "
              "Sie dort Speicherplatz frei. Oder setzen Sie XDG_STATE_HOME auf einen Ordner auf "
              "einem Datenträger mit Platz.");
}

// Every text of the catalogue, checked for what it says against its English text: a German text
// that says the opposite (a refusal that allows, "installed" for "not installed", success for
// failure, an uninstall for an install) or drops what the user acts on fails here. Each idea
// that carries meaning is checked both ways: it is in the German text exactly when it is in the
// English one.
TEST_F(GermanTexts, EveryTextKeepsTheMeaningOfItsEnglish) {
    struct Idea {
        std::string name;
        // The two patterns are a pair: a text passes when both match or neither does. Widening one
        // side usually means widening the other, or texts that were fine begin to fail.
        std::regex english, german;
    };
    // Ignoring case works on single bytes, so it covers ASCII letters but not umlauts, which are
    // two bytes in UTF-8. "prüf" finds "Prüfung", but a pattern starting with "ü" would not find
    // "Ü".
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    // Some patterns keep neighbouring ideas apart. "failed to" counts as negation, so the failure
    // pattern refuses "failed" when " to" follows. "install" must not follow an "n" in English or
    // an "e" in German, which leaves out "uninstall" and "deinstall"; a text that names both
    // actions still matches both ideas. The word boundary before "available" keeps "unavailable"
    // from counting as available.
    const std::vector<Idea> ideas = {
        {"negation", std::regex(R"(\bnot\b|\bno\b|cannot|failed to)", icase),
         std::regex(R"(nicht|\bkein|fehlt)", icase)},
        {"failure", std::regex(R"(failed(?! to))", icase), std::regex("fehlgeschlagen", icase)},
        {"success", std::regex("success", icase), std::regex("erfolgreich", icase)},
        {"uninstall", std::regex("uninstall", icase), std::regex("deinstall", icase)},
        {"install", std::regex(R"((^|[^n])install)", icase),
         std::regex(R"((^|[^e])install)", icase)},
        {"time limit", std::regex("timed out", icase), std::regex("Zeitüberschreitung", icase)},
        {"still running", std::regex(R"(still running|goes on)", icase),
         std::regex(R"(läuft)", icase)},
        {"waiting", std::regex(R"(\bwait\b)", icase), std::regex("warten", icase)},
        {"check", std::regex("check", icase), std::regex("prüf", icase)},
        {"unknown", std::regex("unknown", icase), std::regex("unbekannt", icase)},
        {"available", std::regex(R"(\bavailable)", icase), std::regex("verfügbar", icase)},
        {"latest", std::regex("latest", icase), std::regex("neueste", icase)},
        {"as root", std::regex(R"(as root)", icase), std::regex("Root-Rechten", icase)},
        {"interrupted", std::regex("interrupted", icase), std::regex("unterbrochen", icase)},
        {"error", std::regex(R"(\berror\b)", icase), std::regex(R"(fehler)", icase)},
        // Who started the other installation, never who ended it.
        {"started", std::regex(R"(\bstart(ed)?\b)", icase), std::regex("gestartet", icase)},
        {"ended", std::regex(R"(\bend(ed)?\b)", icase), std::regex(R"(\bEnde\b|beendet)", icase)},
        // Room on a disk, never the machine's memory.
        {"disk space", std::regex(R"(\bspace\b|\broom\b)", icase),
         std::regex(R"(Speicherplatz|\bPlatz\b)", icase)},
        {"memory", std::regex(R"(\bmemory\b|\bRAM\b)", icase),
         std::regex(R"(Arbeitsspeicher|Hauptspeicher|\bRAM\b)", icase)},
    };
    // Ideas a German text says in other words, and the words that carry the meaning of texts
    // that no idea above covers.
    struct Text {
        // Names of ideas that are skipped for this text in both directions. They must equal
        // Idea::name exactly, as a misspelt one skips nothing.
        std::set<std::string> said_otherwise;
        // Every one of these must occur in the German text, with the same case, anywhere in it:
        // "skript" is found inside "Installationsskript".
        std::vector<std::string> words;
    };
    // Keyed by table name, a space and the key; a renamed key needs its row renamed too, since
    // rows are reached only by that name. MSGO python_check shows both parts: "Python fehlt" does
    // not mention installing, so "install" is skipped, while the two words are required. Negation
    // is still checked there, and "fehlt" meets its German side.
    const std::map<std::string, Text> texts = {
        {"MSGO python_check", {{"install"}, {"Python", "fehlt"}}},
        {"MSGO no_internet", {{}, {"Internet"}}},
        {"MSGO repo_unavailable", {{}, {"Repository", "offline"}}},
        {"MSGO ready", {{}, {"Bereit"}}},
        {"MSGO download_from", {{}, {"Herunterladen"}}},
        {"MSGO download_failed", {{}, {"Download"}}},
        {"MSGO extract_files", {{}, {"entpackt"}}},
        {"MSGO unknown_project", {{}, {"Projekt"}}},
        {"MSGO head_string2", {{}, {"System"}}},
        {"MSGO head_string3", {{}, {"Linux", "Installer"}}},
        {"MSGO applications", {{}, {"Anwendungen"}}},
        {"MSGO progress", {{}, {"Fortschritt"}}},
        {"MSGO refresh2", {{}, {"Statusaktualisierung", "abgeschlossen"}}},
        {"MSGO root_script_goes_on", {{}, {"Ausgabe"}}},
        {"MSGO room_needed", {{}, {"benötigt"}}},
        {"MSGO room_free", {{}, {"frei"}}},
        {"MSGO bytes", {{}, {"Byte"}}},
        {"MSGO free_room", {{}, {"Speicherplatz", "frei"}}},
        {"MSGO move_state_folder", {{}, {"XDG_STATE_HOME", "Datenträger mit Platz"}}},
        {"MSGO script_exit_status", {{}, {"Exit-Status"}}},
        {"MSGO script_last_output", {{}, {"letzten Zeilen", "Ausgabe"}}},
        {"MSGO started_at", {{}, {" um "}}},
        {"MSGO running_for", {{"still running"}, {"läuft seit"}}},
        {"MSGO close_while_root_script", {{}, {"Fenster", "geschlossen", "Ausgabe"}}},
        {"MSGO close_window_question", {{}, {"Fenster", "schließen"}}},
        {"MSGO close_button", {{}, {"Schließen"}}},
        {"MSGO keep_open_button", {{}, {"Geöffnet", "lassen"}}},
        {"MSGI refresh_and_check", {{}, {"Status", "Versionen"}}},
        {"MSGI start_install", {{}, {"Starte"}}},
        {"MSGI install_create", {{}, {"skript", "erstellt"}}},
        {"MSGI install_script_failed", {{}, {"skript"}}},
        {"MSGU uninstall_create", {{}, {"skript", "erstellt"}}},
        {"MSGU uninstall_script_failed", {{}, {"skript"}}},
        {"MSGC version_check", {{}, {"Version"}}},
        {"MSGC update_available", {{}, {"Update"}}},
        {"MSGC up_to_date", {{}, {"Aktuell"}}},
        {"MSGC could_not_check", {{}, {"Version"}}},
        {"MSGC version_check_failed", {{}, {"Version"}}},
        {"MSGL selected_app", {{}, {"Ausgewähltes", "Projekt"}}},
        {"MSGL log_name", {{}, {"protokoll"}}},
        {"MSGL work_dir", {{}, {"Arbeitsverzeichnis"}}},
        {"MSGL working_dir", {{}, {"Arbeitsverzeichnis"}}},
        {"MSGL icons_dir", {{}, {"Symbolverzeichnis"}}},
        {"MSGL detected_os", {{}, {"Erkannt", "Betriebssystem"}}},
        {"MSGL log_cleared", {{}, {"Protokoll", "geleert"}}},
        {"MSGL user_interuppt", {{}, {"Benutzer"}}},
        {"MSGL fatal_error", {{}, {"Schwerwiegend"}}},
        {"MSGL fatal_app_error", {{"negation"}, {"Schwerwiegend", "nicht gestartet"}}},
        {"MSGB clear_log", {{}, {"Protokoll", "leeren"}}},
        {"MSGB refresh", {{}, {"Aktualisieren"}}},
        {"MSGM please_select", {{}, {"Bitte", "wählen", "Projekt"}}},
        {"MSGM please_select_uninstall", {{}, {"Bitte", "wählen", "Projekt"}}},
        {"MSGM network_error", {{}, {"Internetverbindung", "Netzwerkverbindung"}}},
        {"MSGM repo_error", {{}, {"Zugriff", "Repository", "später"}}},
        {"MSGM has_success_update", {{}, {"aktualisiert"}}},
        {"MSGP fail_load_image", {{}, {"Bild", "geladen"}}},
        {"MSGP skrivo_check", {{}, {"Skrivo"}}},
        {"MSGP symlink_exist", {{}, {"Symlink", "vorhanden"}}},
        {"MSGP executable_exist", {{}, {"Programmdatei", "vorhanden"}}},
        {"MSGP is_executable", {{}, {"ausführbar"}}},
        {"MSGP final_result", {{}, {"Gesamtergebnis"}}},
        {"MSGP get_version_error", {{}, {"Version"}}},
    };
    // Builds a separate set of tables and leaves the shared ones alone, so msgs() on the next line
    // still gives German.
    const auto english = LocaleStrings::build([](std::string_view t) { return std::string(t); });
    const LocaleStrings& german = msgs();
    // Holds pointers into both sets, which outlive the loop. The names become the first half of
    // the keys in `texts`, and a table not listed here is not checked.
    const std::vector<
        std::tuple<std::string, const LocaleStrings::Table*, const LocaleStrings::Table*>>
        tables = {{"MSGI", &english.MSGI, &german.MSGI}, {"MSGU", &english.MSGU, &german.MSGU},
                  {"MSGO", &english.MSGO, &german.MSGO}, {"MSGC", &english.MSGC, &german.MSGC},
                  {"MSGL", &english.MSGL, &german.MSGL}, {"MSGB", &english.MSGB, &german.MSGB},
                  {"MSGM", &english.MSGM, &german.MSGM}, {"MSGP", &english.MSGP, &german.MSGP}};
    for (const auto& [table_name, en_table, de_table] : tables) {
        for (const auto& [key, en] : *en_table) {
            const std::string name = table_name + " " + key;
            // at() throws if the German side lacks the key, which fails the test instead of
            // quietly passing over the text.
            const std::string& de = de_table->at(key);
            SCOPED_TRACE(name + ": \"" + en + "\" -> \"" + de + "\"");
            const auto row = texts.find(name);
            // A named constant, so that both arms of the choice below are const Text objects and
            // `known` refers to one of them without a copy.
            const Text none;
            const Text& known = row == texts.end() ? none : row->second;
            // Becomes true through required words or through an idea found in the English. An idea
            // found only in the German does not count; it fails the comparison instead.
            bool checked = !known.words.empty();
            for (const Idea& idea : ideas) {
                // Skipped before `checked` is touched, so a text whose only idea is said otherwise
                // still needs words of its own.
                if (known.said_otherwise.count(idea.name)) continue;
                const bool in_english = std::regex_search(en, idea.english);
                checked = checked || in_english;
                // Equality catches both a lost idea and an added one. "Not installed" rendered as
                // "Installiert" still matches on install but fails on negation, true in English
                // and false in German.
                EXPECT_EQ(std::regex_search(de, idea.german), in_english) << idea.name;
            }
            for (const std::string& word : known.words) {
                EXPECT_NE(de.find(word), std::string::npos) << word;
            }
            // Makes a newly added text fail until an idea covers it or it gets a row in `texts`,
            // so no translation goes in unexamined.
            EXPECT_TRUE(checked) << "no idea or word checks what this text says";
            // Callers join texts to names, paths and errors: the edges stay as they are.
            const auto edge = [](const std::string& t, bool front) {
                // Collects the run of blanks at one end of a text. Only the back also takes
                // colons: "Installation fehlgeschlagen: " gives an empty front and ": " at the
                // back.
                std::string out;
                if (front) {
                    for (char c : t) {
                        if (c != ' ' && c != '\n') break;
                        out += c;
                    }
                } else {
                    for (auto c = t.rbegin(); c != t.rend(); ++c) {
                        if (*c != ' ' && *c != ':' && *c != '\n') break;
                        // The walk goes backwards, so each character is put in front to restore
                        // reading order: the space is met first, then the colon, and the result is
                        // ": ".
                        out.insert(out.begin(), *c);
                    }
                }
                return out;
            };
            EXPECT_EQ(edge(de, true), edge(en, true));
            EXPECT_EQ(edge(de, false), edge(en, false));
            // The edges cover line breaks only at the ends. The count covers those inside as well,
            // so a two-line message such as network_error stays on two lines, though the break may
            // fall at another word.
            EXPECT_EQ(std::count(de.begin(), de.end(), '\n'),
                      std::count(en.begin(), en.end(), '\n'));
        }
    }
}

}  // namespace
}  // namespace tovu
