// The status refresh and the readiness verdict: the window runs inside the sandbox against
// the repository server, with fixture files for the installed state.
#include <gtest/gtest.h>

#include <algorithm>

#include "ui/status_refresh.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

// Both fixtures below write into this one folder. The path goes unquoted into shell commands, so
// it has to stay free of blanks and shell characters.
const std::string DIST_PACKAGES = "/usr/lib/python3/dist-packages/shared_libs";

// Fixture commands for the sandbox setup (run as root).
std::string vpn_manager_installed(const std::string& version_line) {
    // The steps are chained with &&, so a failing one leaves the version file unwritten. `mkdir
    // -p` accepts an existing folder, which lets one scenario combine this fixture with the log
    // viewer's. The version line is an argument of printf's %s, so percent signs and backslashes
    // in it are written literally; a single quote in it would end the shell's quoting.
    return "mkdir -p " + DIST_PACKAGES +
           " && ln -s /bin/true /usr/local/bin/redevo && printf '%s\\n' '" + version_line + "' > " +
           DIST_PACKAGES + "/ti_app_config.py\n";
}
std::string log_viewer_installed(const std::string& version_line) {
    // Here the command is a link to a script inside the package folder, not to /bin/true.
    // `install` copies /dev/null, which gives an empty file that already has its executable bits.
    return "mkdir -p " + DIST_PACKAGES + " && install -m 755 /dev/null " + DIST_PACKAGES +
           "/skrivo.py && ln -s " + DIST_PACKAGES +
           "/skrivo.py /usr/local/bin/skrivo && printf '%s\\n' '" + version_line + "' > " +
           DIST_PACKAGES + "/skriv_app_config.py\n";
}
// Gives one member of the JSON object "routes", without braces or comma: the caller joins several
// with ", ". `fault` has to be JSON already, so "Tarn-Ix" with {"status": 500} gives
// "/api/v1/repos/vorlek/Tarn-Ix/releases": {"status": 500}.
std::string releases_answer(const std::string& repository, const std::string& fault) {
    return "\"/api/v1/repos/vorlek/" + repository + "/releases\": " + fault;
}

// The fields stand in the order of the first four values of a dumped card, which the test compares
// by index.
struct Card {
    std::string status, status_color, version, version_color;
};

struct RefreshCase {
    std::string name;
    WindowScenario scenario;
    Card redevo, skrivo;
    std::string header, header_color;
    std::vector<std::string> log_lines;  // among the log tab's lines, in this order
    // Compared with whole log lines, wherever they stand in the log.
    std::vector<std::string> absent_log_lines;
};

// Nothing installed, but the release query was answered: the version half names the release in
// blue.
const Card REDEVO_AVAILABLE{"❌ Not installed", "red", "Tarn-Ix Available : v 2.4.1", "blue"};
const Card SKRIVO_AVAILABLE{"❌ Not installed", "red", "Skrivo Available : v 1.3.0", "blue"};
// Nothing installed and no release known: only the version half differs from the cards above.
const Card REDEVO_UNKNOWN{"❌ Not installed", "red", "Available unknown", "gray"};
const Card SKRIVO_UNKNOWN{"❌ Not installed", "red", "Available unknown", "gray"};

// An update is expected wherever the installed text differs from "v. " plus the release, not just
// where it is older: "1.3.0" against "v. 1.3.0", "v. 9.0.0" against "v. 1.3.0", and "Unknown" all
// offer one. The blank after "Update available " belongs to the card's text, while the log line
// has the version there instead.
std::vector<RefreshCase> refresh_cases() {
    // The header does not follow the cards: this text is expected even where both release queries
    // bring no version.
    const std::string ready = "Ready for installation";
    return {
        {"UpToDateAndNotInstalledWithRelease",
         WindowScenario().with_setup(vpn_manager_installed("VERSION = \"v. 2.4.1\"")),
         {"✅ Installed (v. 2.4.1)", "green", "Latest: (v. 2.4.1) Up to date", "green"},
         SKRIVO_AVAILABLE,
         ready,
         "#1abc9c",
         {"=== Refresh Status ===", "Checking... Tarn-Ix", "Tarn-Ix: Installed (v. 2.4.1)",
          "Tarn-Ix: Up to date", "Checking... Skrivo", "Skrivo: Not installed",
          "Skrivo Available : v 1.3.0", "=== Status refresh completed ==="},
         {}},
        {"OlderVersionAndBareNumberBothOfferAnUpdate",
         WindowScenario()
             .with_setup(vpn_manager_installed("VERSION = \"v. 2.3.0\""))
             .with_setup(log_viewer_installed("VERSION = \"1.3.0\"")),
         {"✅ Installed (v. 2.3.0)", "green", "Latest: (v. 2.4.1) Update available ", "orange"},
         {"✅ Installed (1.3.0)", "green", "Latest: (v. 1.3.0) Update available ", "orange"},
         ready,
         "#1abc9c",
         {"Tarn-Ix: Update available (v. 2.4.1)", "Skrivo: Installed (1.3.0)",
          "Skrivo: Update available (v. 1.3.0)"},
         {}},
        {"NewerInstalledVersionAlsoOffersAnUpdate",
         WindowScenario().with_setup(log_viewer_installed("VERSION = \"v. 9.0.0\"")),
         REDEVO_AVAILABLE,
         {"✅ Installed (v. 9.0.0)", "green", "Latest: (v. 1.3.0) Update available ", "orange"},
         ready,
         "#1abc9c",
         {},
         {}},
        {"VersionFileUnreadableForTheUser",
         WindowScenario()
             .with_setup(vpn_manager_installed("VERSION = \"v. 2.4.1\""))
             .with_setup("chmod 600 " + DIST_PACKAGES + "/ti_app_config.py\n")
             .as_user("nobody"),
         {"✅ Installed (Unknown)", "green", "Latest: (v. 2.4.1) Update available ", "orange"},
         SKRIVO_AVAILABLE,
         ready,
         "#1abc9c",
         {"Tarn-Ix: Installed (Unknown)", "Tarn-Ix: Update available (v. 2.4.1)"},
         {}},
        {"LatestUnknownWhenTheReleaseQueryFails",
         WindowScenario()
             .with_setup(vpn_manager_installed("VERSION = \"v. 2.4.1\""))
             .with_control("{\"routes\": {" + releases_answer("Tarn-Ix", "{\"status\": 500}") +
                           ", " + releases_answer("shared_libs", "{\"json\": []}") + "}}"),
         {"✅ Installed (v. 2.4.1)", "green", "Latest unknown", "gray"},
         SKRIVO_UNKNOWN,
         ready,
         "#1abc9c",
         {"Tarn-Ix: Could not check latest version", "Skrivo: Not installed",
          "=== Status refresh completed ==="},
         {"Skrivo Available : v 1.3.0"}},
        {"EmptyLatestTextCountsAsKnown",
         WindowScenario()
             .with_setup(vpn_manager_installed("VERSION = \"v. 2.4.1\""))
             .with_control(R"({"all": {"json": [{"tag_name": "vvv"}]}, "routes": {"/": {}}})"),
         {"✅ Installed (v. 2.4.1)", "green", "Latest: (v. ) Update available ", "orange"},
         {"❌ Not installed", "red", "Skrivo Available : v ", "blue"},
         ready,
         "#1abc9c",
         {"Tarn-Ix: Update available (v. )", "Skrivo Available : v "},
         {}},
        {"NoNetworkAtAll",
         WindowScenario().without_repository_server().without_internet(),
         REDEVO_UNKNOWN,
         SKRIVO_UNKNOWN,
         "No internet connection",
         "#e74c3c",
         {},
         {}},
        {"RepositoryServerDown",
         WindowScenario().without_repository_server(),
         REDEVO_UNKNOWN,
         SKRIVO_UNKNOWN,
         "Repository unavailable",
         "#f39c12",
         {},
         {}},
        // Neither python3 nor a distribution the tables know: the log viewer's check has no
        // folder to look in and answers "not installed"; the refresh still completes.
        {"UnknownDistributionWithoutPython",
         WindowScenario().with_setup(
             "printf 'ID=plan9\\n' > /etc/os-release && rm -f /usr/bin/python3* "
             "/usr/local/bin/python3*\n"),
         REDEVO_AVAILABLE,
         SKRIVO_AVAILABLE,
         "Python not installed",
         "#e74c3c",
         {"Skrivo: Not installed", "=== Status refresh completed ==="},
         {}},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefreshCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class StatusRefreshTest : public ::testing::TestWithParam<RefreshCase> {};

TEST_P(StatusRefreshTest, CardsLogAndHeaderShowTheFindings) {
    // A missing display fails the test instead of skipping it, so a run without one cannot pass
    // unnoticed.
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    // A copy, because GetParam returns a const reference and the steps are set below.
    RefreshCase c = GetParam();
    // The dump has to come after the wait, or it would show the window before the refresh had
    // finished.
    c.scenario.steps = {"wait-refresh", "dump"};
    TempDir upper("tovu-refresh");
    const WindowRun run = run_window(c.scenario, upper.path());
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    // Looked for separately, since the exit status alone need not tell of an error in an event
    // handler.
    EXPECT_EQ(run.err.find("Exception in event handler"), std::string::npos) << run.err;

    // A fatal assertion in a lambda leaves only the lambda, so a card of the wrong size is not
    // indexed, yet the other card and the header are still checked. The fifth value is not
    // compared.
    auto expect_card = [&](const std::string& key, const Card& expected) {
        const auto card = run.card(key);
        ASSERT_EQ(card.size(), 5u) << key;
        EXPECT_EQ(card[0], expected.status) << key;
        EXPECT_EQ(card[1], expected.status_color) << key;
        EXPECT_EQ(card[2], expected.version) << key;
        EXPECT_EQ(card[3], expected.version_color) << key;
    };
    expect_card("redevo", c.redevo);
    expect_card("skrivo", c.skrivo);
    ASSERT_EQ(run.records("@header").size(), 1u);
    EXPECT_EQ(run.records("@header")[0], (std::vector<std::string>{c.header, c.header_color}));
    EXPECT_EQ(run.records("@progress")[0][0], "Status refresh completed");
    // Only the last icon record counts; earlier ones may name other icons.
    EXPECT_EQ(run.records("@icon").back()[0], "download_icon");

    // Log lines without their time stamps.
    std::vector<std::string> log;
    // The time stamp takes the first 11 characters. A shorter line would make substr throw, which
    // fails the test.
    for (const auto& r : run.records("@log")) log.push_back(r.at(0).substr(11));
    auto next = log.begin();
    // Each search starts at the previous match, so other lines may lie between the expected ones
    // but their order has to hold. An empty list passes.
    for (const auto& line : c.log_lines) {
        next = std::find(next, log.end(), line);
        ASSERT_NE(next, log.end()) << "missing or out of order: " << line << "\n" << run.out;
    }
    for (const auto& line : c.absent_log_lines) {
        EXPECT_EQ(std::find(log.begin(), log.end(), line), log.end()) << line;
    }
}

// The case name ends the test's name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sandbox, StatusRefreshTest, ::testing::ValuesIn(refresh_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ReadinessVerdict, FirstFailingCheckDecides) {
    struct Case {
        bool internet, repository, python;
        std::string text, color;
    };
    // Rows with several failures fix the order of precedence: with all three false the internet
    // text wins, and with only the internet up the repository's wins over Python's.
    const std::vector<Case> cases = {
        {true, true, true, "Ready for installation", "#1abc9c"},
        {false, true, true, "No internet connection", "#e74c3c"},
        {false, false, false, "No internet connection", "#e74c3c"},
        {true, false, true, "Repository unavailable", "#f39c12"},
        {true, false, false, "Repository unavailable", "#f39c12"},
        {true, true, false, "Python not installed", "#e74c3c"},
    };
    for (const auto& c : cases) {
        const StatusLine verdict = readiness_verdict(c.internet, c.repository, c.python);
        // A failure prints the inputs as three digits: 100 means that only the internet check
        // passed.
        EXPECT_EQ(verdict.text, c.text) << c.internet << c.repository << c.python;
        EXPECT_EQ(verdict.color, c.color) << c.internet << c.repository << c.python;
    }
}

// The window on each family of distributions: its header names the system it runs on, as the
// log does.
TEST(StatusRefresh, HeaderNamesTheDistributionItRunsOn) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    // Two layers of escapes are undone in turn: the C++ literal leaves \n and \" in the text, and
    // printf in the sandbox turns them into a newline and a quote. The expected name need not be
    // PRETTY_NAME: "Fedora Linux 40 (Workstation Edition)" becomes "Fedora". Linux Mint keeps its
    // own name although ID_LIKE lists ubuntu and debian.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ID=fedora\\nPRETTY_NAME=\\\"Fedora Linux 40 (Workstation Edition)\\\"", "Fedora"},
        {"ID=arch\\nPRETTY_NAME=\\\"Arch Linux\\\"", "Arch Linux"},
        {"ID=\\\"opensuse-tumbleweed\\\"\\nPRETTY_NAME=\\\"openSUSE Tumbleweed\\\"",
         "SUSE Tumbleweed"},
        {"ID=linuxmint\\nID_LIKE=\\\"ubuntu debian\\\"\\nPRETTY_NAME=\\\"Linux Mint 22\\\"",
         "Linux Mint"},
    };
    for (const auto& [os_release, name] : cases) {
        SCOPED_TRACE(name);
        // Made anew in each pass, so no run is handed the folder of the distribution before it.
        TempDir upper("tovu-refresh");
        const WindowRun run =
            run_window(WindowScenario()
                           .with_setup("printf '" + os_release + "\\n' > /etc/os-release\n")
                           .with_steps({"wait-refresh", "dump"}),
                       upper.path());
        ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
        // Comparing the whole list also requires that there is exactly one such record, with a
        // single field.
        EXPECT_EQ(run.records("@system"),
                  (std::vector<std::vector<std::string>>{{"System: " + name}}))
            << run.out;
        // The newline in the searched text fixes the end of the name, so "Fedora Linux 40" would
        // not pass for "Fedora".
        EXPECT_NE(run.out.find("Log: Detected OS: " + name + "\n"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace tovu::test
