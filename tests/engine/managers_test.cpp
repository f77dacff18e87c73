// The installation and uninstallation managers with their script runner, driven through
// the engine driver inside the sandbox, where the stand-in pkexec runs the scripts as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/manager.h"
#include "engine/installation_manager.h"
#include "engine/uninstallation_manager.h"
#include "sandbox_root.h"
#include "state/app_manager.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::DEBIAN_DEST;
using test::in_upper;
using test::present;
using test::TempDir;
using test::write_executable;
using test::write_file;
using Lines = std::vector<std::string>;

const std::string DRIVER = test::driver_path("engine_driver");

// Runs the driver with `args` in the sandbox, after the bash commands `shell` when given.
platform::ProcessResult run_driver(const fs::path& upper, const Lines& args,
                                   test::SandboxOptions options = {},
                                   const std::string& shell = "") {
    Lines argv = {DRIVER};
    if (!shell.empty()) argv = {"bash", "-c", shell + "\nexec \"$0\" \"$@\"", DRIVER};
    argv.insert(argv.end(), args.begin(), args.end());
    // Far beyond any run here: reaching it means the installer hung.
    options.deadline = std::chrono::seconds(90);
    return test::run_in_sandbox(upper, argv, options);
}

// The driver's report lines, the first line of each; the script file's path becomes
// <script> (checked to be a fresh ".sh" file in the temporary folder).
Lines reported(const std::string& out) {
    static const std::regex script_path(
        R"(^(LOG: Created (un)?install script: )/\S*/tovutools-\w{6}\.sh$)");
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* tag :
             {"PROGRESS: ", "ICON: ", "LOG: ", "FAILED: ", "OK", "UNEXPECTED", "INTERRUPTED"}) {
            if (line.rfind(tag, 0) == 0) {
                lines.push_back(std::regex_replace(line, script_path, "$1<script>"));
                break;
            }
        }
    }
    return lines;
}

// The ".sh" files that runs left in the sandbox's /tmp.
Lines scripts_left(const fs::path& upper, const std::string& folder = "/tmp") {
    Lines names;
    if (!fs::exists(in_upper(upper, folder))) return names;
    for (const auto& entry : fs::directory_iterator(in_upper(upper, folder))) {
        if (entry.path().extension() == ".sh") names.push_back(entry.path().filename().string());
    }
    return names;
}

void lay_link(const fs::path& upper, const std::string& link, const std::string& target) {
    write_executable(in_upper(upper, target), "#!\n");
    fs::create_directories(in_upper(upper, link).parent_path());
    fs::create_symlink(target, in_upper(upper, link));
}

test::SandboxOptions options_for(std::optional<std::string> user, Lines setenv) {
    test::SandboxOptions options;
    options.user = std::move(user);
    options.setenv = std::move(setenv);
    return options;
}

struct Sandbox {
    TempDir dir{"engine-managers"};
    fs::path upper = dir / "upper";
    Sandbox() { test::prepare_debian_root(upper); }
};

TEST(Managers, InstallThenUninstallReportEveryStep) {
    Sandbox box;
    const auto install = run_driver(box.upper, {"--server", "install", "skrivo"});
    EXPECT_EQ(install.exit_status, 0) << install.out << install.err;
    EXPECT_EQ(reported(install.out), (Lines{
                                         "PROGRESS: Starting installation of Skrivo...",
                                         "LOG: === Installing Skrivo ===",
                                         "LOG: Created install script: <script>",
                                         "LOG: STDOUT: apt stand-in: install -y python3-tk",
                                         "PROGRESS: Skrivo installation successfully!",
                                         "LOG: === Skrivo installation successfully! ===",
                                         "ICON: success",
                                         "OK",
                                     }));
    EXPECT_NE(install.out.find("Skrivo installation completed!\n"), std::string::npos);
    EXPECT_TRUE(present(box.upper, "/usr/local/bin/skrivo"));
    EXPECT_EQ(scripts_left(box.upper), Lines{});

    const auto uninstall = run_driver(box.upper, {"uninstall", "skrivo"});
    EXPECT_EQ(uninstall.exit_status, 0) << uninstall.out << uninstall.err;
    EXPECT_EQ(reported(uninstall.out), (Lines{
                                           "PROGRESS: Uninstalling Skrivo...",
                                           "LOG: === Uninstalling Skrivo ===",
                                           "LOG: Created uninstall script: <script>",
                                           "LOG: STDOUT: === Skrivo Uninstallation ===",
                                           "PROGRESS: Skrivo uninstalled successfully!",
                                           "LOG: === Skrivo uninstalled successfully! ===",
                                           "OK",
                                       }));
    EXPECT_FALSE(present(box.upper, "/usr/local/bin/skrivo"));
    EXPECT_EQ(scripts_left(box.upper), Lines{});
}

// Failures before anything is reported: not wrapped, no script file.
TEST(Managers, UnknownProjectAndNotInstalledFailBeforeAnyLine) {
    const std::vector<std::pair<Lines, std::string>> cases = {
        {{"install", "nope"}, "Unknown project: nope"},
        {{"uninstall", "nope"}, "Unknown project: nope"},
        {{"uninstall", "redevo"}, "Tarn-Ix is not installed."},
        {{"uninstall", "skrivo"}, "Skrivo is not installed."},
    };
    for (const auto& [args, failure] : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Sandbox box;
        const auto result = run_driver(box.upper, args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(reported(result.out), Lines{"FAILED: " + failure});
        EXPECT_EQ(scripts_left(box.upper), Lines{});
    }
}

// A script that ends non-zero: its standard error behind the two texts, the work folder
// left for the next run, the script file removed.
TEST(Managers, FailingInstallScriptIsReportedWithItsStandardError) {
    struct Case {
        std::string what;
        std::string control;
        std::string stderr_text;  // as much of it as the test pins
    };
    const std::vector<Case> cases = {
        // wget -q says nothing: the failure text gives wget's exit status instead.
        {"archive answers 404",
         R"({"routes": {"/vorlek/shared_libs/archive/main.zip": {"status": 404}}})", ""},
        {"archive is not a ZIP",
         R"({"routes": {"/vorlek/shared_libs/archive/main.zip": {"body": "not a zip"}}})",
         "[shared.zip]\n  End-of-central-directory signature not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const auto result =
            run_driver(box.upper, {"--server", "--server-control", c.control, "install", "skrivo"});
        EXPECT_EQ(result.exit_status, 1);
        const std::string failure = "Installation failed: Installation script failed: ";
        const std::string first_line = c.stderr_text.empty()
                                           ? "exit status 8."
                                           : c.stderr_text.substr(0, c.stderr_text.find('\n'));
        Lines expected = {"PROGRESS: Starting installation of Skrivo...",
                          "LOG: === Installing Skrivo ===", "LOG: Created install script: <script>",
                          "LOG: STDOUT: apt stand-in: install -y python3-tk"};
        if (!c.stderr_text.empty()) expected.push_back("LOG: STDERR: " + first_line);
        expected.insert(expected.end(), {"LOG: ERROR: " + failure + first_line, "ICON: error",
                                         "FAILED: " + failure + first_line});
        EXPECT_EQ(reported(result.out), expected);
        EXPECT_NE(result.out.find("FAILED: " + failure + c.stderr_text), std::string::npos);
        EXPECT_TRUE(present(box.upper, "/tmp/skrivo_install"));
        EXPECT_EQ(scripts_left(box.upper), Lines{});
    }
}

TEST(Managers, FailingUninstallScriptIsReportedWithItsStandardError) {
    Sandbox box;
    lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    // The policy folder is read-only, so the script's rm of the policy file fails.
    const std::string actions = "/usr/share/polkit-1/actions";
    const auto result =
        run_driver(box.upper, {"uninstall", "redevo"}, {},
                   "mount -t tmpfs tmpfs " + actions + " && touch " + actions +
                       "/org.keyseal.policy && mount -o remount,ro " + actions + " || exit 99");
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    const std::string failure =
        "Uninstallation failed: Uninstallation script failed: rm: cannot remove '" + actions +
        "/org.keyseal.policy': Read-only file system";
    const Lines lines = reported(result.out);
    EXPECT_EQ(lines,
              (Lines{"PROGRESS: Uninstalling Tarn-Ix...",
                     "LOG: === Uninstalling Tarn-Ix ===", "LOG: Created uninstall script: <script>",
                     "LOG: STDOUT: === Tarn-Ix Uninstallation ===",
                     "LOG: STDERR: rm: cannot remove '" + actions +
                         "/org.keyseal.policy': Read-only file system",
                     "LOG: ERROR: " + failure, "FAILED: " + failure}));
    EXPECT_EQ(scripts_left(box.upper), Lines{});
}

// A dismissed authentication: pkexec's own standard error is the detail; nothing ran.
TEST(Managers, RefusedAuthenticationIsAFailedScriptThatNeverRan) {
    Sandbox box;
    const auto result =
        run_driver(box.upper, {"install", "skrivo"}, {}, "touch /run/tovu-sandbox/pkexec-refuse");
    EXPECT_EQ(result.exit_status, 1);
    const std::string failure =
        "Installation failed: Installation script failed: Error executing command as another "
        "user: Request dismissed";
    EXPECT_EQ(reported(result.out),
              (Lines{"PROGRESS: Starting installation of Skrivo...",
                     "LOG: === Installing Skrivo ===", "LOG: Created install script: <script>",
                     "LOG: STDERR: Error executing command as another user: Request dismissed",
                     "LOG: ERROR: " + failure, "ICON: error", "FAILED: " + failure}));
    // pkexec's standard error, its line feed included, unchanged behind the texts.
    EXPECT_NE(result.out.find("FAILED: " + failure + "\n\n"), std::string::npos);
    EXPECT_FALSE(present(box.upper, "/tmp/apt-ran"));
    EXPECT_EQ(scripts_left(box.upper), Lines{});
}

// The time limit: the time-out text, no STDOUT or STDERR line, the script file left. Here
// pkexec is a set-user-ID root program and the installer an ordinary user, as on a
// desktop: the script runs as root, ignores SIGTERM, and the installer cannot signal it at
// all, yet returns.
TEST(Managers, InstallTimeLimitEndsTheRunEvenWhenTheRootScriptCannotBeSignalled) {
    Sandbox box;
    test::install_setuid_pkexec(box.upper, DRIVER);
    write_executable(in_upper(box.upper, "/usr/bin/apt"),
                     "#!/bin/sh\ntrap '' TERM\nid -u > /tmp/apt-uid\nsleep 600\n");
    test::SandboxOptions options;
    options.user = "nobody";
    options.setenv = {"PATH=/opt/suid:/usr/bin:/bin", "HOME=/home/nobody"};
    fs::create_directories(in_upper(box.upper, "/home/nobody"));
    ASSERT_EQ(::chown(in_upper(box.upper, "/home/nobody").c_str(), 65534, 65534), 0);

    const auto result = run_driver(box.upper, {"--limit-ms", "1500", "install", "skrivo"}, options);
    ASSERT_FALSE(result.timed_out) << "the installer hung";
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    const std::string failure = "Installation failed: Installation timed out";
    EXPECT_EQ(reported(result.out),
              (Lines{"PROGRESS: Starting installation of Skrivo...",
                     "LOG: === Installing Skrivo ===", "LOG: Created install script: <script>",
                     "LOG: ERROR: " + failure, "ICON: error", "FAILED: " + failure}));
    EXPECT_EQ(test::read_file(in_upper(box.upper, "/tmp/apt-uid")), "0\n");
    EXPECT_EQ(scripts_left(box.upper).size(), 1u);
}

TEST(Managers, UninstallTimeLimit) {
    Sandbox box;
    lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    // The script's first removal never ends.
    write_executable(in_upper(box.upper, "/usr/bin/rm"), "#!/bin/sh\nsleep 600\n");

    const auto result = run_driver(box.upper, {"--limit-ms", "1000", "uninstall", "redevo"});
    ASSERT_FALSE(result.timed_out) << "the installer hung";
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    const std::string failure = "Uninstallation failed: Uninstallation timed out";
    EXPECT_EQ(reported(result.out),
              (Lines{"PROGRESS: Uninstalling Tarn-Ix...",
                     "LOG: === Uninstalling Tarn-Ix ===", "LOG: Created uninstall script: <script>",
                     "LOG: ERROR: " + failure, "FAILED: " + failure}));
    EXPECT_EQ(scripts_left(box.upper).size(), 1u);
}

// The limits the script runner gets unless a test shortens them (the tests above show that it
// gets this value): five minutes to install, two to uninstall.
TEST(Managers, ScriptTimeLimitsAreFiveMinutesToInstallAndTwoToUninstall) {
    const auto config =
        TovuToolsAppConfig::build("https://h", [] { return std::optional<std::string>("3.12"); });
    AppManager registry(config.PROJECTS);
    EXPECT_EQ(InstallationManager(registry).script_time_limit, std::chrono::seconds(300));
    EXPECT_EQ(UninstallationManager(registry).script_time_limit, std::chrono::seconds(120));
}

// Ctrl+C while the privileged call waits (an authentication dialog left open): the
// interrupt ends the run as it is, not as a failed action, so no error line and no error icon.
TEST(Managers, CtrlCDuringThePrivilegedCallEndsTheActionAsAnInterrupt) {
    struct Case {
        Lines args;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {{"install", "skrivo"},
         {"PROGRESS: Starting installation of Skrivo...", "LOG: === Installing Skrivo ===",
          "LOG: Created install script: <script>", "INTERRUPTED"}},
        {{"uninstall", "redevo"},
         {"PROGRESS: Uninstalling Tarn-Ix...", "LOG: === Uninstalling Tarn-Ix ===",
          "LOG: Created uninstall script: <script>", "INTERRUPTED"}},
    };
    // The stand-in pkexec holds the call; a watcher sends SIGINT to the driver (which takes
    // the shell's process id) once it does.
    const std::string ctrl_c_while_held =
        "touch /run/tovu-sandbox/pkexec-hold || exit 99\n"
        "{ until [ -e /run/tovu-sandbox/pkexec-held ]; do sleep 0.05; done; kill -INT $$; } &";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Sandbox box;
        lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
        const auto result = run_driver(box.upper, c.args, {}, ctrl_c_while_held);
        EXPECT_EQ(result.exit_status, 4) << result.out << result.err;
        EXPECT_EQ(reported(result.out), c.lines) << result.err;
        EXPECT_FALSE(present(box.upper, "/tmp/apt-ran"));
    }
}

// Failures of the platform and of building the script: "... failed: " and the text, once.
TEST(Managers, PlatformAndBuildFailuresAreWrappedOnce) {
    struct Case {
        std::string what;
        Lines args;
        std::function<void(const fs::path&)> prepare;
        test::SandboxOptions options;
        std::string shell;
        std::string failure;  // an ECMAScript pattern
        bool script_created;  // and so logged
        bool script_left;     // in the sandbox's /tmp
    };
    const auto redevo_installed = [](const fs::path& upper) {
        lay_link(upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    };
    const auto nothing = [](const fs::path&) {};
    const std::vector<Case> cases = {
        // Whether or not the machine has pkexec: the root here has none.
        {"no pkexec on PATH",
         {"install", "skrivo"},
         nothing,
         options_for({}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}),
         "rm -f /usr/sbin/pkexec /usr/bin/pkexec /sbin/pkexec /bin/pkexec || exit 99",
         R"(Installation failed: \[Errno 2\] No such file or directory: 'pkexec')",
         true,
         true},
        {"distribution unknown",
         {"install", "redevo"},
         [](const fs::path& upper) {
             write_file(in_upper(upper, "/etc/os-release"), "ID=plan9\n");
         },
         {},
         "",
         "Installation failed: 'Unknown System'",
         false,
         false},
        {"no /etc/os-release",
         {"uninstall", "redevo"},
         redevo_installed,
         {},
         "rm /etc/os-release || exit 99",
         "Uninstallation failed: 'File not found'",
         false,
         false},
        {"temporary folder not writable",
         {"install", "skrivo"},
         nothing,
         options_for("nobody", {"TMPDIR=/var/lib", "HOME=/tmp"}),
         "",
         R"(Installation failed: \[Errno 13\] Permission denied: '/var/lib')",
         false,
         false},
        // The root script's output needs the user's state folder.
        {"home not writable",
         {"install", "skrivo"},
         nothing,
         options_for("nobody", {}),
         "",
         R"(Installation failed: \[Errno 13\] Permission denied: '/nonexistent')",
         false,
         false},
        // A full disk, and a write cut short by the file size limit: the script never runs
        // half-written.
        {"disk full",
         {"install", "redevo"},
         nothing,
         options_for({}, {"TMPDIR=/tmp/small"}),
         "mkdir /tmp/small && mount -t tmpfs -o size=4k tmpfs /tmp/small && "
         "echo filler > /tmp/small/filler || exit 99",
         R"(Installation failed: \[Errno 28\] No space left on device: '/tmp/small/tovutools-\w{6}\.sh')",
         false,
         false},
        {"short write",
         {"install", "redevo"},
         nothing,
         {},
         "trap '' XFSZ; ulimit -f 1",
         R"(Installation failed: \[Errno 27\] File too large: '/tmp/tovutools-\w{6}\.sh')",
         false,
         true},
        {"no portable user name",
         {"uninstall", "redevo"},
         [&redevo_installed](const fs::path& upper) {
             redevo_installed(upper);
             write_file(in_upper(upper, "/etc/passwd"),
                        test::read_file("/etc/passwd") + "bad user:x:4242:4242::/:/bin/sh\n");
         },
         options_for("bad user", {"LNAME=a/b", "USERNAME=.."}),
         "",
         "Uninstallation failed: No valid user name found for the uninstall script",
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        c.prepare(box.upper);
        const auto result = run_driver(box.upper, c.args, c.options, c.shell);
        EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
        const bool install = c.args[0] == "install";
        const std::string name = c.args[1] == "redevo" ? "Tarn-Ix" : "Skrivo";
        Lines expected = install ? Lines{"PROGRESS: Starting installation of " + name + "...",
                                         "LOG: === Installing " + name + " ==="}
                                 : Lines{"PROGRESS: Uninstalling " + name + "...",
                                         "LOG: === Uninstalling " + name + " ==="};
        if (c.script_created) {
            expected.push_back(std::string("LOG: Created ") + (install ? "" : "un") +
                               "install script: <script>");
        }
        expected.push_back("LOG: ERROR: <failure>");
        if (install) expected.push_back("ICON: error");
        expected.push_back("FAILED: <failure>");

        const std::regex failure(c.failure);
        Lines lines = reported(result.out);
        for (auto& line : lines) {
            for (const std::string tag : {"LOG: ERROR: ", "FAILED: "}) {
                if (line.rfind(tag, 0) == 0 && std::regex_match(line.substr(tag.size()), failure)) {
                    line = tag + "<failure>";
                }
            }
        }
        EXPECT_EQ(lines, expected);
        // Nothing ran as root: the console must not say, as the program ends, that it goes on.
        EXPECT_EQ(result.out.find("goes on as root"), std::string::npos) << result.out;
        EXPECT_EQ(scripts_left(box.upper).size(), c.script_left ? 1u : 0u);
        EXPECT_FALSE(present(box.upper, "/tmp/apt-ran"));
    }
}

}  // namespace
}  // namespace tovu
