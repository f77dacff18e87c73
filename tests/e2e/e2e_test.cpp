// The shipped self-extracting executable of the demo build, run as a separate process in the
// sandbox on an X display of the test's own and driven only from outside: real clicks and key
// presses (xdotool, tools/lib/demo-window), with the cards read back from the installer's
// console lines and the system changes from the sandbox's upper folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/manager.h"
#include "e2e/private_display.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Debian's shared-library destination, below the upper folder.
const std::string DEST = "usr/lib/python3/dist-packages/shared_libs";
const Lines VPN_EXECUTABLES = {"redevo.py",    "start_tun.py", "crypt_enc.py",
                               "crypt_dec.py", "match_hit.py", "tun_ctl.py"};

const Lines BOTH_INSTALLED = {"Log: Tarn-Ix: Installed (v. 2.4.1)", "Log: Tarn-Ix: Up to date",
                              "Log: Skrivo: Installed (v. 1.3.0)", "Log: Skrivo: Up to date"};
const Lines ONLY_SKRIVO = {"Log: Tarn-Ix: Not installed", "Log: Tarn-Ix Available : v 2.4.1",
                           "Log: Skrivo: Installed (v. 1.3.0)", "Log: Skrivo: Up to date"};
const Lines NONE_INSTALLED = {"Log: Tarn-Ix: Not installed", "Log: Tarn-Ix Available : v 2.4.1",
                              "Log: Skrivo: Not installed", "Log: Skrivo Available : v 1.3.0"};

Lines split_lines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The card lines ("Log: Tarn-Ix...", "Log: Skrivo...") of each status refresh, in order.
std::vector<Lines> refreshes(const std::string& console) {
    std::vector<Lines> result;
    for (const auto& line : split_lines(console)) {
        if (line == "Log: === Refresh Status ===") {
            result.emplace_back();
        } else if (!result.empty() &&
                   (line.rfind("Log: Tarn-Ix", 0) == 0 || line.rfind("Log: Skrivo", 0) == 0)) {
            result.back().push_back(line);
        }
    }
    return result;
}

int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const auto& line : split_lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

bool executable(const fs::path& path) {
    return fs::is_regular_file(path) &&
           (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// What one run of the installer left for the test to look at.
struct Session {
    int steps = -1;    // status of the driving steps (0: every step found what it waited for)
    int bundles = -1;  // private bundle folders while the installer ran
    int exit = -1;     // the installer's exit status after Ctrl+C
    std::string console;
    Lines pkexec_calls;  // arguments of each privileged call, tab separated
    std::string report;  // everything, for failure messages
};

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_file(upper / "etc/os-release",
                         "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
        // The demo build's compiled-in loopback ports, which other tests in this network
        // namespace use as well: one holder at a time.
        ports_lock = ::open("/tmp/tovu-demo-ports.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_TRUE(ports_lock >= 0 && ::flock(ports_lock, LOCK_EX) == 0)
            << "cannot lock the ports";
        test::RepoServer::Options repository;
        repository.port = TOVU_DEMO_REPOSITORY_PORT;
        server.emplace(repository);
        test::RepoServer::Options internet;
        internet.port = TOVU_DEMO_INTERNET_PORT;
        internet.plain_listener = true;
        internet.extra_args = {"--log", (scratch / "listener.log").string()};
        listener.emplace(internet);
    }

    void TearDown() override {
        listener.reset();
        server.reset();
        if (ports_lock >= 0) ::close(ports_lock);
    }

    // Starts the installer in the sandbox, waits for its first refresh, runs the bash `steps`
    // (the tools/lib/demo-window functions), then ends it with Ctrl+C.
    // `prelude` runs first, in the sandbox's root (window_session.sh's functions).
    Session run(const std::string& steps, const std::string& prelude = "true") {
        const auto script = "source " +
                            (test::source_dir() / "tests/e2e/window_session.sh").string() + "\n" +
                            prelude + " && session_start && {\n" + steps + "\n}\nsession_end $?\n";
        test::SandboxOptions options;
        options.setenv = {"APP=" + (test::build_dir() / "tovutools-installer-demo").string(),
                          "PROJECT=" + test::source_dir().string(), "DISPLAY=" + display.name()};
        // The sandbox drops the environment; a sanitized build keeps the suite's settings.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                options.setenv.push_back(std::string(name) + "=" + value);
            }
        }
        const auto result = test::run_bash_in_sandbox(upper.path(), script, options);

        Session session;
        std::smatch match;
        static const std::regex LAST(R"(steps=(\d+) bundles=(\d+) exit=(\d+)\n$)");
        if (std::regex_search(result.out, match, LAST)) {
            session.steps = std::stoi(match[1]);
            session.bundles = std::stoi(match[2]);
            session.exit = std::stoi(match[3]);
        }
        if (fs::exists(upper / "tmp/e2e/console.txt")) {
            session.console = test::read_file(upper / "tmp/e2e/console.txt");
        }
        if (fs::exists(upper / "tmp/e2e/pkexec.log")) {
            session.pkexec_calls = split_lines(test::read_file(upper / "tmp/e2e/pkexec.log"));
        }
        session.report = "sandbox status " + std::to_string(result.exit_status) + "\nout:\n" +
                         result.out + "\nerr:\n" + result.err + "\nconsole:\n" + session.console;
        return session;
    }

    // Every run ends with Ctrl+C in the terminal: status 0, the interrupt text last, and the
    // private bundle folder that existed while it ran is gone.
    void expect_clean_interrupt(const Session& s) {
        EXPECT_EQ(s.steps, 0) << s.report;
        EXPECT_EQ(s.exit, 0) << s.report;
        const std::string end = "\n\nApplication interrupted by user.\n";
        EXPECT_TRUE(s.console.size() >= end.size() &&
                    s.console.compare(s.console.size() - end.size(), end.size(), end) == 0)
            << s.report;
        EXPECT_EQ(s.bundles, 1) << s.report;
        bool left = false;
        for (const auto& entry : fs::directory_iterator(upper / "tmp")) {
            left |= entry.path().filename().string().rfind("tovu-bundle-", 0) == 0;
        }
        EXPECT_FALSE(left);
    }

    // One privileged call: bash with a temporary script, which is gone afterwards.
    void expect_one_script_run(const Session& s) {
        ASSERT_EQ(s.pkexec_calls.size(), 1u) << s.report;
        std::smatch match;
        ASSERT_TRUE(
            std::regex_match(s.pkexec_calls[0], match, std::regex("bash\t/tmp/([^/\t]+\\.sh)")))
            << s.pkexec_calls[0];
        EXPECT_FALSE(present(upper / "tmp" / match[1].str()));
    }

    Lines listener_log() {
        return fs::exists(scratch / "listener.log")
                   ? split_lines(test::read_file(scratch / "listener.log"))
                   : Lines{};
    }

    test::PrivateDisplay display;
    test::TempDir upper{"tovu-e2e-upper"};
    test::TempDir scratch{"tovu-e2e"};
    std::optional<test::RepoServer> server;
    std::optional<test::RepoServer> listener;
    int ports_lock = -1;
};

TEST_F(EndToEnd, VpnManagerInstallsAndUninstallsThroughTheWindow) {
    {
        SCOPED_TRACE("install");
        const auto s = run("window_select redevo && window_action install Info");
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        // The first refresh, then the one after the install, which shows both applications.
        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED, BOTH_INSTALLED}))
            << s.report;

        for (const auto& name : VPN_EXECUTABLES) {
            EXPECT_TRUE(executable(upper / "usr/local/bin" / name)) << name;
        }
        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/redevo"), "/usr/local/bin/redevo.py");
        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/skrivo"), "/" + DEST + "/skrivo.py");
        EXPECT_TRUE(executable(upper / DEST / "skrivo.py"));
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "ti_app_config.py"));
        const auto key = upper / "usr/local/etc/ssl/tkey.pem";
        ASSERT_TRUE(fs::is_regular_file(key));
        EXPECT_NE(test::read_file(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_regular_file(upper / "usr/share/applications/Tarn-Ix.desktop"));
    }
    {
        SCOPED_TRACE("uninstall, in a new run over what the install left");
        const auto s = run("window_select redevo && window_action uninstall Info");
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{BOTH_INSTALLED, ONLY_SKRIVO}))
            << s.report;

        for (const auto& name : VPN_EXECUTABLES) {
            EXPECT_FALSE(present(upper / "usr/local/bin" / name)) << name;
        }
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo"));
        EXPECT_FALSE(present(upper / "usr/local/etc/ssl"));
        EXPECT_FALSE(present(upper / DEST / "ti_app_config.py"));
        EXPECT_FALSE(present(upper / "usr/share/applications/Tarn-Ix.desktop"));
        // The log viewer stays, and with it the shared library.
        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/skrivo"), "/" + DEST + "/skrivo.py");
        EXPECT_TRUE(executable(upper / DEST / "skrivo.py"));
    }
}

// The shipped executable on a machine without Tcl/Tk, libcurl, libzip, GDK or the C++
// runtime: it starts, maps its window, refreshes against the repository and installs.
TEST_F(EndToEnd, RunsWithoutTheLibrariesItLinksIn) {
    const auto s =
        run("window_select redevo && window_action install Info", "session_purge_libraries");
    expect_clean_interrupt(s);
    const auto banner = "=== " + std::string(TovuToolsAppConfig::APP_NAME) + " v " +
                        std::string(TovuToolsAppConfig::VERSION) + " ===";
    EXPECT_EQ(split_lines(s.console + "\n").front(), banner) << s.report;
    expect_one_script_run(s);
    EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED, BOTH_INSTALLED}))
        << s.report;
    for (const auto& name : VPN_EXECUTABLES) {
        EXPECT_TRUE(executable(upper / "usr/local/bin" / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(upper / "usr/local/etc/ssl/tkey.pem"));
}

TEST_F(EndToEnd, LogViewerAloneInstallsAndUninstallsThroughTheWindow) {
    {
        SCOPED_TRACE("install");
        const auto s = run("window_select skrivo && window_action install Info");
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED, ONLY_SKRIVO}))
            << s.report;

        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/skrivo"), "/" + DEST + "/skrivo.py");
        EXPECT_TRUE(executable(upper / DEST / "skrivo.py"));
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "skriv_app_config.py"));
        // Nothing of the VPN manager.
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo"));
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo.py"));
        EXPECT_FALSE(present(upper / "usr/local/etc/ssl/tkey.pem"));
        EXPECT_FALSE(present(upper / DEST / "ti_app_config.py"));
    }
    {
        SCOPED_TRACE("uninstall, in a new run over what the install left");
        const auto s = run("window_select skrivo && window_action uninstall Info");
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{ONLY_SKRIVO, NONE_INSTALLED}))
            << s.report;

        EXPECT_FALSE(present(upper / "usr/local/bin/skrivo"));
        EXPECT_FALSE(present(upper / DEST / "skrivo.py"));
        EXPECT_FALSE(present(upper / DEST / "skriv_app_config.py"));
        // No uninstall script removes this one of the six shared-library files.
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "msg_dialog.py"));
    }
}

// The repository server is down while the internet check's host answers. The header verdict
// is not on the console; what is: both release queries fail (no "Available" line), while the
// internet check's listener accepts each check, so the readiness check and the install action
// both get past the internet check and stop at the repository.
TEST_F(EndToEnd, RepositoryDownGivesNoReleasesAndTheInstallIsRefused) {
    server->stop();
    const auto s = run("window_select redevo && window_press install && window_close_dialog Error");
    expect_clean_interrupt(s);

    EXPECT_EQ(refreshes(s.console),
              (std::vector<Lines>{{"Log: Tarn-Ix: Not installed", "Log: Skrivo: Not installed"}}))
        << s.report;
    EXPECT_EQ(count_lines(s.console, "API Error: "), 2) << s.report;
    // One internet check by the readiness check, one by the install action.
    EXPECT_EQ(listener_log(), Lines(2, "TCP - accepted"));
    EXPECT_EQ(count_lines(s.console, "Progress: Starting installation"), 0) << s.report;
    EXPECT_TRUE(s.pkexec_calls.empty()) << s.report;
    EXPECT_FALSE(present(upper / "usr/local/bin"));
}

}  // namespace
}  // namespace tovu
