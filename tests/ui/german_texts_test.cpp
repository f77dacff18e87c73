// What a German user reads in each card state, readiness verdict, button and dialog, with the
// German catalogue the executable carries: each text must say what the state means.
#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace tovu
