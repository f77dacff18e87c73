// The shipped self-extracting executable of the demo build, run as a separate process in the
// sandbox (or in the minimal root of another distribution) on an X display of the test's own
// and driven only from outside: real clicks and key presses (xdotool, tools/lib/demo-window),
// with the cards read back from the installer's console lines and the system changes from the
// overlay's upper folder. Started by an ordinary user, it runs its root scripts through the
// real pkexec, which asks polkitd (tools/sandbox --polkit) and starts them with its own
// environment and folder, as on a desktop.
#include "e2e/end_to_end.h"

#include <functional>

namespace tovu {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

// One application installed and then uninstalled through the window, in two runs of the
// installer over the same root.
struct Lifecycle {
    std::string name;
    std::string key;
    std::vector<Lines> install_refreshes, uninstall_refreshes;  // first refresh, then after
    std::function<void(const fs::path&)> expect_installed, expect_uninstalled;
};

void expect_log_viewer_files(const fs::path& upper) {
    EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/skrivo"), "/" + DEST + "/skrivo.py");
    EXPECT_TRUE(executable(upper / DEST / "skrivo.py"));
}

const Lifecycle VPN_MANAGER{
    "VpnManager",
    "redevo",
    {NONE_INSTALLED, BOTH_INSTALLED},
    {BOTH_INSTALLED, ONLY_SKRIVO},
    [](const fs::path& upper) {
        for (const auto& name : VPN_EXECUTABLES) {
            EXPECT_TRUE(executable(upper / "usr/local/bin" / name)) << name;
        }
        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/redevo"), "/usr/local/bin/redevo.py");
        expect_log_viewer_files(upper);
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "ti_app_config.py"));
        const auto key = upper / "usr/local/etc/ssl/tkey.pem";
        ASSERT_TRUE(fs::is_regular_file(key));
        EXPECT_NE(test::read_file(key).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
        EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_TRUE(fs::is_regular_file(upper / "usr/share/applications/Tarn-Ix.desktop"));
    },
    [](const fs::path& upper) {
        for (const auto& name : VPN_EXECUTABLES) {
            EXPECT_FALSE(present(upper / "usr/local/bin" / name)) << name;
        }
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo"));
        EXPECT_FALSE(present(upper / "usr/local/etc/ssl"));
        EXPECT_FALSE(present(upper / DEST / "ti_app_config.py"));
        EXPECT_FALSE(present(upper / "usr/share/applications/Tarn-Ix.desktop"));
        // The log viewer stays, and with it the shared library.
        expect_log_viewer_files(upper);
    }};

const Lifecycle LOG_VIEWER_ALONE{
    "LogViewerAlone",
    "skrivo",
    {NONE_INSTALLED, ONLY_SKRIVO},
    {ONLY_SKRIVO, NONE_INSTALLED},
    [](const fs::path& upper) {
        expect_log_viewer_files(upper);
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "skriv_app_config.py"));
        // Nothing of the VPN manager.
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo"));
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo.py"));
        EXPECT_FALSE(present(upper / "usr/local/etc/ssl/tkey.pem"));
        EXPECT_FALSE(present(upper / DEST / "ti_app_config.py"));
    },
    [](const fs::path& upper) {
        EXPECT_FALSE(present(upper / "usr/local/bin/skrivo"));
        EXPECT_FALSE(present(upper / DEST / "skrivo.py"));
        EXPECT_FALSE(present(upper / DEST / "skriv_app_config.py"));
        // No uninstall script removes this one of the six shared-library files.
        EXPECT_TRUE(fs::is_regular_file(upper / DEST / "msg_dialog.py"));
    }};

void PrintTo(const Lifecycle& c, std::ostream* out) { *out << c.name; }

class EndToEndLifecycle : public EndToEnd, public ::testing::WithParamInterface<Lifecycle> {};

TEST_P(EndToEndLifecycle, InstallsAndUninstallsThroughTheWindow) {
    const Lifecycle& c = GetParam();
    for (const std::string button : {"install", "uninstall"}) {
        SCOPED_TRACE(button +
                     (button == "install" ? "" : ", in a new run over what the install left"));
        const auto s = run("window_select " + c.key + " && window_action " + button + " Info");
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        EXPECT_EQ(refreshes(s.console),
                  button == "install" ? c.install_refreshes : c.uninstall_refreshes)
            << s.report;
        (button == "install" ? c.expect_installed : c.expect_uninstalled)(upper);
        // The user's installer had root write the system's folders.
        if (button == "install") {
            EXPECT_EQ(owner(upper / DEST / "skrivo.py"), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Window, EndToEndLifecycle,
                         ::testing::Values(VPN_MANAGER, LOG_VIEWER_ALONE),
                         [](const auto& info) { return info.param.name; });

// Started by root, the installer goes through the real pkexec, which asks no rule; started by a
// user with a TMPDIR relative to the working folder, the root script that pkexec starts in
// /root still finds its file.
TEST_F(EndToEnd, InstallsWhenStartedByRootAndWithARelativeTemporaryFolder) {
    struct Case {
        std::string what;
        std::string setup;
        Runner runner;
    };
    for (const Case& c : {Case{"root", "true", Runner::root},
                          Case{"relative TMPDIR", "SESSION_TMPDIR=../tmp", Runner::user}}) {
        SCOPED_TRACE(c.what);
        fresh_root();
        const auto s =
            run("ACTION_SECONDS=60 && window_select skrivo && "
                "window_action install Info",
                c.setup, false, c.runner);
        expect_clean_interrupt(s);
        expect_one_script_run(s);
        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED, ONLY_SKRIVO}))
            << s.report;
        LOG_VIEWER_ALONE.expect_installed(upper);
    }
}

// A user whom polkit refuses: the install fails with pkexec's own message, which the console
// carries (and the error dialog shows), and nothing is installed.
TEST_F(EndToEnd, UserWhomPolkitRefusesGetsPkexecsMessageAndNothingIsInstalled) {
    const auto s = run("window_select redevo && window_press install && window_close_dialog Error",
                       "true", false, Runner::refused_user);
    expect_clean_interrupt(s);
    EXPECT_EQ(count_lines(s.console,
                          "Log: STDERR: Error executing command as another user: Not "
                          "authorized"),
              1)
        << s.report;
    EXPECT_EQ(count_lines(s.console,
                          "Log: ERROR: Installation failed: Installation script "
                          "failed: Error executing command as another user: Not "
                          "authorized"),
              1)
        << s.report;
    EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED})) << s.report;
    EXPECT_FALSE(present(upper / "usr/local/bin"));
    EXPECT_FALSE(present(upper / DEST));
    EXPECT_FALSE(present(upper / "tmp/redevo_install"));
}

// Ctrl+C in the terminal while an action waits for the privileged call (an authentication
// dialog left open) or while the first refresh waits for a stalled server: only that work
// ends. No failure is reported, no dialog opens, no refresh follows, and the window goes on
// until the next Ctrl+C.
struct Interruption {
    std::string name;
    std::string setup;  // bash, run in the sandbox before the installer starts
    bool in_refresh;    // Ctrl+C during the first refresh's release query, else in an action
    std::string steps;
    std::optional<Lines> first_refresh;  // its card lines, when pinned
};

const std::string HOLD = "touch /run/tovu-sandbox/pkexec-hold";
const std::string CTRL_C_ONCE_HELD =
    "session_wait_file /run/tovu-sandbox/pkexec-held && session_ctrl_c && window_wait_idle && "
    "! window_exists Error";
const std::string CTRL_C_IN_QUERY =
    "window_wait_for '^Log: Checking\\.\\.\\. Tarn-Ix$' && "
    "session_wait_connection \"$REPOSITORY_PORT\" && session_ctrl_c && window_wait_idle";

void PrintTo(const Interruption& c, std::ostream* out) { *out << c.name; }

class EndToEndInterruption : public EndToEnd, public ::testing::WithParamInterface<Interruption> {};

TEST_P(EndToEndInterruption, CtrlCEndsOnlyTheRunningWork) {
    const Interruption& c = GetParam();
    // In the refresh cases the VPN manager's release query stalls.
    if (c.in_refresh) {
        server->set_control(
            R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"mode": "stall_headers"}}})");
    }
    // The stand-in, which holds the privileged call at the moment the test chooses: the real
    // pkexec answers at once or, with no rule, fails without a terminal for its agent.
    const auto s = run(c.steps, c.setup, c.in_refresh, Runner::stand_in);
    expect_clean_interrupt(s);
    EXPECT_EQ(s.pkexec_calls.size(), c.in_refresh ? 0u : 1u) << s.report;
    const std::vector<Lines> found = refreshes(s.console);
    ASSERT_EQ(found.size(), 1u) << s.report;
    if (c.first_refresh) {
        EXPECT_EQ(found[0], *c.first_refresh) << s.report;
    }
    EXPECT_EQ(count_lines(s.console, "Log: === Status refresh completed ==="), c.in_refresh ? 0 : 1)
        << s.report;
    EXPECT_EQ(count_lines(s.console, "Log: ERROR"), 0) << s.report;
    EXPECT_EQ(s.console.find("failed"), std::string::npos) << s.report;
}

INSTANTIATE_TEST_SUITE_P(
    Window, EndToEndInterruption,
    ::testing::Values(
        Interruption{"Install", HOLD, false,
                     "window_select redevo && window_press install && " + CTRL_C_ONCE_HELD,
                     NONE_INSTALLED},
        Interruption{"Uninstall",
                     HOLD + " && mkdir -p /" + DEST + " && install -m 755 /dev/null /" + DEST +
                         "/skrivo.py && ln -s /" + DEST + "/skrivo.py /usr/local/bin/skrivo",
                     false, "window_select skrivo && window_press uninstall && " + CTRL_C_ONCE_HELD,
                     std::nullopt},
        Interruption{"RefreshOfANotInstalledApplication", "true", true, CTRL_C_IN_QUERY,
                     Lines{"Log: Tarn-Ix: Not installed"}},
        Interruption{"RefreshOfAnInstalledApplication",
                     "mkdir -p /" + DEST + " && echo 'VERSION = \"v. 2.4.1\"' > /" + DEST +
                         "/ti_app_config.py && ln -s /bin/true /usr/local/bin/redevo",
                     true, CTRL_C_IN_QUERY, Lines{"Log: Tarn-Ix: Installed (v. 2.4.1)"}}),
    [](const auto& info) { return info.param.name; });

// The installer ended while its root script runs (Ctrl+C, the terminal's hangup, SIGTERM, or
// its X connection killed as a desktop's "force quit" does): the script, slowed down by an apt
// that prints a line every 0.3 s, runs to its end and keeps every line it printed in the
// user's state folder, which the console names when the installer ends before the script.
struct EndedDuringScript {
    std::string name;
    std::string end;        // bash: ends the installer once the script runs
    bool named_on_console;  // the installer ends before the script does
    int exit;               // the installer's exit status, -1 when not pinned
};

void PrintTo(const EndedDuringScript& c, std::ostream* out) { *out << c.name; }

class EndToEndEndedDuringScript : public EndToEnd,
                                  public ::testing::WithParamInterface<EndedDuringScript> {};

TEST_P(EndToEndEndedDuringScript, RootScriptRunsToItsEnd) {
    const EndedDuringScript& c = GetParam();
    const std::string slow_apt =
        "printf '#!/bin/sh\\n: >/run/tovu-e2e/apt-started\\nfor i in 1 2 3 4 5 6 7 8 9 10; do "
        "echo \"apt stand-in: line $i\"; sleep 0.3; done\\n' >/run/tovu-e2e/bin/apt";
    const std::string output = "$session_home/.local/state/tovutools-installer";
    const auto s =
        run(slow_apt +
            " && window_select redevo && window_press install && "
            "session_wait_file /run/tovu-e2e/apt-started && " +
            c.end +
            " && session_wait_exit 30 && "
            // The script goes on as root: wait for its end. (pkexec runs bash by its full path.)
            "script='^(/usr/bin/)?bash /tmp/e2e/tmp/' && "
            "for i in $(seq 300); do pgrep -f \"$script\" >/dev/null || break; sleep 0.1; "
            "done && ! pgrep -f \"$script\" >/dev/null && "
            "cp \"" +
            output + "/root-script.stdout\" /tmp/e2e/script-stdout");
    EXPECT_EQ(s.steps, 0) << s.report;
    // However it ended, its private bundle folder went with it.
    ASSERT_TRUE(fs::is_directory(upper / "tmp/e2e/tmp")) << s.report;
    EXPECT_FALSE(bundle_folder_left(upper)) << s.report;
    if (c.exit >= 0) {
        ASSERT_TRUE(fs::exists(upper / "tmp/e2e/installer-exit")) << s.report;
        EXPECT_EQ(std::stoi(test::read_file(upper / "tmp/e2e/installer-exit")), c.exit) << s.report;
    }
    // The script's last steps ran, and all it printed was kept.
    EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/redevo"), "/usr/local/bin/redevo.py")
        << s.report;
    ASSERT_TRUE(fs::exists(upper / "tmp/e2e/script-stdout")) << s.report;
    const std::string printed = test::read_file(upper / "tmp/e2e/script-stdout");
    EXPECT_NE(printed.find("apt stand-in: line 1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("apt stand-in: line 10\n"), std::string::npos) << printed;
    const std::string notice =
        "The installation or uninstallation goes on as root. Its output goes to:";
    EXPECT_EQ(s.console.find(notice) != std::string::npos, c.named_on_console) << s.report;
    if (c.named_on_console) {
        EXPECT_NE(s.console.find("/tovutools-installer/root-script.stdout\n"), std::string::npos)
            << s.report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, EndToEndEndedDuringScript,
    ::testing::Values(
        EndedDuringScript{"CtrlC", "session_ctrl_c && sleep 1 && session_ctrl_c", true, 0},
        EndedDuringScript{"Hangup", "kill -HUP \"$installer_pid\"", true, 128 + 1},
        EndedDuringScript{"Terminate", "kill -TERM \"$installer_pid\"", true, 128 + 15},
        // The window gone with its X connection: the installer, which keeps reading it while
        // the script runs, ends at once (Xlib ends the program).
        EndedDuringScript{"WindowKilled",
                          "xdotool windowkill \"$(window_find \"$WINDOW_TITLE\" 5)\"", true, -1}),
    [](const auto& info) { return info.param.name; });

// A root script spared by Ctrl+C and followed to its end while the window goes on: once it has
// ended, all it printed is in the log, and the installer closes without saying that a root
// script goes on; in a second run over what the first left, a new install after such an end
// runs (nothing is left waiting for the ended script).
TEST_F(EndToEnd, SparedRootScriptIsLoggedAndForgottenOnceEnded) {
    const std::string spared =
        "printf '#!/bin/sh\\n: >/run/tovu-e2e/apt-started\\nfor i in 1 2 3 4 5 6 7 8 9 10; do "
        "echo \"apt stand-in: line $i\"; sleep 0.3; done\\n' >/run/tovu-e2e/bin/apt && "
        "window_select redevo && window_press install && "
        "session_wait_file /run/tovu-e2e/apt-started && session_ctrl_c && "
        "window_wait_for '^Log: STDOUT: ' 1 30";
    for (const bool install_again : {false, true}) {
        SCOPED_TRACE(install_again ? "a new install once it has ended"
                                   : "closed once it has ended");
        const auto s = run(spared + (install_again ? " && window_action install Info" : ""));
        expect_clean_interrupt(s);
        // One root script per install, each run to its end: its output is logged.
        EXPECT_EQ(count_lines(s.console, "Log: Created install script: "), install_again ? 2 : 1)
            << s.report;
        EXPECT_EQ(count_lines(s.console, "Log: STDOUT: "), install_again ? 2 : 1) << s.report;
        const auto logged = s.console.find("Log: STDOUT: ");
        ASSERT_NE(logged, std::string::npos) << s.report;
        const std::string spared_output =
            s.console.substr(logged, s.console.find("\nLog: ", logged + 1) - logged);
        EXPECT_NE(spared_output.find("apt stand-in: line 10"), std::string::npos) << s.report;
        EXPECT_EQ(s.console.find("goes on as root"), std::string::npos) << s.report;
        if (install_again) {
            EXPECT_EQ(count_lines(s.console, "Progress: Starting installation"), 2) << s.report;
            EXPECT_EQ(refreshes(s.console).back(), BOTH_INSTALLED) << s.report;
        }
    }
}

#ifndef TOVU_SANITIZED_BUILD
// The shipped executable in a minimal root of another distribution (Debian 13, another C
// library and other library builds) that holds only the libraries every desktop has: no
// Tcl/Tk, libcurl, GDK, C++ runtime or X extension libraries. It starts, maps its window,
// refreshes against the repository and installs. (A sanitized build links the shared runtime
// libraries the sanitizers need.)
TEST_F(EndToEnd, RunsInAMinimalRootOfAnotherDistribution) {
    ASSERT_TRUE(fs::is_regular_file(minimal_root() / "etc/os-release"))
        << "no minimal root at " << minimal_root() << ": tools/setup " << test::build_dir()
        << " makes it";
    EXPECT_NE(test::read_file(minimal_root() / "etc/os-release").find("VERSION_CODENAME=trixie"),
              std::string::npos);
    const fs::path libraries = minimal_root() / "usr/lib/x86_64-linux-gnu";
    ASSERT_TRUE(fs::is_regular_file(libraries / "libX11.so.6"));
    for (const auto* name : {"libXft.so.2", "libXrender.so.1", "libXext.so.6", "libXss.so.1",
                             "libtcl8.6.so", "libtk8.6.so", "libcurl.so.4", "libzip.so.4",
                             "libgdk-3.so.0", "libstdc++.so.6", "libgcc_s.so.1"}) {
        EXPECT_FALSE(present(libraries / name)) << name;
    }

    const auto s = run_in_minimal_root("window_select redevo && window_action install Info");
    expect_clean_interrupt(s);
    EXPECT_EQ(split_lines(s.console + "\n").front(), "=== tovutoolsinstaller v 1.1.6 ===")
        << s.report;
    expect_one_script_run(s, /*stand_in=*/true);
    EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED, BOTH_INSTALLED}))
        << s.report;
    for (const auto& name : VPN_EXECUTABLES) {
        EXPECT_TRUE(executable(upper / "usr/local/bin" / name)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(upper / "usr/local/etc/ssl/tkey.pem"));
}
#endif

// The repository server is down while the internet check's host answers. The header verdict
// is not on the console; what is: both release queries fail (no "Available" line), while the
// internet check's listener accepts each check, so the readiness check and the install action
// both get past the internet check and stop at the repository.
TEST_F(EndToEnd, RepositoryDownGivesNoReleasesAndTheInstallIsRefused) {
    server->stop();
    // The stand-in, whose log shows that no privileged call was made at all.
    const auto s = run("window_select redevo && window_press install && window_close_dialog Error",
                       "true", false, Runner::stand_in);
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

// The repository is checked against the CA list the executable carries, whatever CA list the
// user's environment names: here one without the repository's CA.
TEST_F(EndToEnd, CaListOfTheEnvironmentDoesNotReplaceTheCarriedOne) {
    const auto planted = test::test_certs_dir() / "untrusted.pem";
    const auto s = run("true", "export SSL_CERT_FILE='" + planted.string() + "'");
    expect_clean_interrupt(s);

    EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{NONE_INSTALLED})) << s.report;
    EXPECT_EQ(count_lines(s.console, "API Error: "), 0) << s.report;
}

// The host's TLS settings change nothing: an OpenSSL configuration whose only cipher the
// repository does not offer (as a crypto policy might), both at the library's compiled-in
// place and where OPENSSL_CONF points, a module folder in OPENSSL_MODULES, and CA lists in
// SSL_CERT_FILE and SSL_CERT_DIR that trust a CA the carried list lacks. The refresh goes as
// without them, and a repository whose certificate only those lists trust is refused.
TEST_F(EndToEnd, TheHostsTlsSettingsChangeNothing) {
    const auto other_ca = "'" + (test::test_certs_dir() / "other_ca.pem").string() + "'";
    const std::string hostile_settings =
        "hostile=/tmp/e2e/hostile && mkdir -p $hostile/certs $hostile/modules /etc/ssl && "
        "printf '%s\\n' 'openssl_conf = init' '[init]' 'ssl_conf = ssl' '[ssl]' "
        "'system_default = policy' '[policy]' 'MinProtocol = TLSv1.3' "
        "'Ciphersuites = TLS_AES_128_CCM_8_SHA256' | tee /etc/ssl/openssl.cnf "
        ">$hostile/openssl.cnf && "
        "cp " +
        other_ca + " $hostile/certs/$(openssl x509 -hash -noout -in " + other_ca +
        ").0 && "
        "export OPENSSL_CONF=$hostile/openssl.cnf OPENSSL_MODULES=$hostile/modules "
        "SSL_CERT_FILE=" +
        other_ca + " SSL_CERT_DIR=$hostile/certs";
    const Lines refused = {"Log: Tarn-Ix: Not installed", "Log: Skrivo: Not installed"};
    const struct {
        std::string cert_kind;
        Lines refresh;
        int api_errors;
    } cases[] = {{"good", NONE_INSTALLED, 0}, {"untrusted", refused, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert_kind);
        fresh_root();
        test::RepoServer::Options repository;
        repository.port = TOVU_DEMO_REPOSITORY_PORT;
        repository.cert_kind = c.cert_kind;
        server.reset();
        server.emplace(repository);
        const auto s = run("true", hostile_settings);
        expect_clean_interrupt(s);

        EXPECT_EQ(refreshes(s.console), (std::vector<Lines>{c.refresh})) << s.report;
        EXPECT_EQ(count_lines(s.console, "API Error: "), c.api_errors) << s.report;
    }
}

}  // namespace
}  // namespace tovu
