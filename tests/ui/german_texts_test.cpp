// What a German user reads in each card state, readiness verdict, button and dialog, with the
// German catalogue the executable carries: each text must say what the state means.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/locale_strings.h"
#include "platform/translation.h"
#include "support/test_env.h"
#include "ui/status_refresh.h"

namespace tovu {
namespace {

class GermanTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto catalogue = platform::MoCatalogue::load(
            (test::build_dir() / "bundle-data/locale/de/LC_MESSAGES/tovutoolsinstaller.mo")
                .string());
        ASSERT_TRUE(catalogue.has_value());
        LocaleStrings::create([catalogue](std::string_view english) {
            const auto german = catalogue->find(english);
            return german ? std::string(*german) : std::string(english);
        });
    }
    void TearDown() override {
        LocaleStrings::create([](std::string_view english) { return std::string(english); });
    }
};

TEST_F(GermanTexts, EachCardStateSaysWhatItMeans) {
    struct Case {
        std::string state;
        StatusLine line;
        std::string text;
        std::string log_line;  // empty: none
    };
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
        SCOPED_TRACE(c.state);
        EXPECT_EQ(c.line.text, c.text);
        EXPECT_EQ(c.line.log_line.value_or(""), c.log_line);
    }
}

TEST_F(GermanTexts, EachReadinessVerdictSaysWhatItMeans) {
    struct Case {
        bool internet, repository, python;
        std::string text;
    };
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
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown, expected);
}

// The progress line and the log lines that an install and an uninstall write as they go: an
// uninstall never reads as an install, nor the other way round.
TEST_F(GermanTexts, ProgressAndLogLinesOfEachActionSayWhatItDoes) {
    const LocaleStrings& m = msgs();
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

// Every other text a German user can read: the window's titles and start lines, the refusal
// while an earlier root script runs, the console's lines. Together with the tables above it
// names every text of the catalogue, so a text added later must say here what it means.
TEST_F(GermanTexts, EveryOtherTextSaysWhatItMeans) {
    const LocaleStrings& m = msgs();
    const std::vector<std::tuple<const LocaleStrings::Table*, std::string, std::string>> cases = {
        {&m.MSGI, "refresh_and_check", "Status und Versionen werden geprüft..."},
        {&m.MSGO, "unknown_project", "Unbekanntes Projekt: "},
        {&m.MSGO, "not_install", " ist nicht installiert."},
        {&m.MSGO, "head_string2", "System: "},
        {&m.MSGO, "head_string3", "Linux-App-Installer"},
        {&m.MSGO, "applications", "Anwendungen"},
        {&m.MSGO, "progress", "Fortschritt"},
        {&m.MSGO, "refresh2", "Statusaktualisierung abgeschlossen"},
        {&m.MSGO, "root_script_running",
         "Eine frühere Installation oder Deinstallation läuft noch mit Root-Rechten. Bitte "
         "warten Sie, bis sie beendet ist."},
        {&m.MSGO, "root_script_goes_on",
         "Die Installation oder Deinstallation läuft mit Root-Rechten weiter. Ihre Ausgabe "
         "steht in:"},
        {&m.MSGC, "checking", "Wird geprüft..."},
        {&m.MSGC, "version_check", "Version: Wird geprüft..."},
        {&m.MSGL, "selected_app", "Ausgewähltes Projekt: "},
        {&m.MSGL, "log_name", "Installationsprotokoll"},
        {&m.MSGL, "work_dir", "Arbeitsverzeichnis: "},
        {&m.MSGL, "working_dir", "Arbeitsverzeichnis: "},
        {&m.MSGL, "icons_dir", "Symbolverzeichnis: "},
        {&m.MSGL, "detected_os", "Erkanntes Betriebssystem: "},
        {&m.MSGL, "log_cleared", "Protokoll geleert"},
        {&m.MSGL, "user_interuppt", "\nAnwendung vom Benutzer unterbrochen."},
        {&m.MSGL, "fatal_error", "Schwerwiegender Fehler: "},
        {&m.MSGL, "fatal_app_error",
         "Schwerwiegender Fehler: Anwendung konnte nicht gestartet werden: "},
        {&m.MSGP, "fail_load_image", "Bild konnte nicht geladen werden aus "},
        {&m.MSGP, "skrivo_check", "Skrivo-Installationsprüfung:"},
        {&m.MSGP, "symlink_exist", "  Symlink vorhanden: "},
        {&m.MSGP, "executable_exist", "  Programmdatei vorhanden: "},
        {&m.MSGP, "is_executable", "  Ist ausführbar: "},
        {&m.MSGP, "final_result", "  Gesamtergebnis: "},
        {&m.MSGP, "get_version_error", "Fehler beim Ermitteln der Version für "},
    };
    std::set<std::pair<const LocaleStrings::Table*, std::string>> named;
    for (const auto& [table, key, expected] : cases) {
        EXPECT_EQ(text(*table, key), expected) << key;
        named.emplace(table, key);
    }

    // The keys whose texts the tables above check, through the card lines and verdicts too.
    const std::vector<std::pair<const LocaleStrings::Table*, std::vector<std::string>>> above = {
        {&m.MSGI,
         {"start_install", "install", "install_success", "install_failed", "install_create",
          "install_script_failed", "install_timeout", "installed"}},
        {&m.MSGU,
         {"uninstall", "uninstall_success", "uninstall_failed", "uninstall_create",
          "uninstall_script_failed", "uninstall_timeout"}},
        {&m.MSGO,
         {"download_from", "extract_files", "download_failed", "ready", "no_internet",
          "repo_unavailable", "python_check"}},
        {&m.MSGC,
         {"latest", "update_available", "up_to_date", "latest_unknown", "could_not_check",
          "check_last_failed", "version_check_failed", "not_installed", "available",
          "available_unknown", "available_ckeck_failed"}},
        {&m.MSGB, {"clear_log", "install", "uninstall", "refresh"}},
        {&m.MSGM,
         {"please_select", "network_error", "repo_error", "has_success_update",
          "please_select_uninstall"}},
    };
    for (const auto& [table, keys] : above) {
        for (const auto& key : keys) named.emplace(table, key);
    }
    for (const LocaleStrings::Table* table :
         {&m.MSGI, &m.MSGU, &m.MSGO, &m.MSGC, &m.MSGL, &m.MSGB, &m.MSGM, &m.MSGP}) {
        for (const auto& [key, shown] : *table) {
            EXPECT_TRUE(named.count({table, key})) << "no test says what this text means: " << key;
        }
    }
}

}  // namespace
}  // namespace tovu
