// The Install/Update and Uninstall buttons, pressed in the window inside the sandbox: real
// scripts against the repository server, through Debian's pkexec and polkitd, or through
// the stand-in pkexec where a test steers it (a refusal, a root script slower than its
// limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

using Dialogs = std::vector<std::vector<std::string>>;

const std::string REFUSED = "Error executing command as another user: Request dismissed\n";

class ActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr)
            GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    }

    WindowRun run(WindowScenario scenario) {
        WindowRun result = run_window(scenario, upper_.path());
        // Without the driver's dump there is nothing to check.
        if (result.exit_status != 0) {
            throw std::runtime_error("ui_driver failed:\n" + result.out + result.err);
        }
        EXPECT_EQ(result.err.find("Exception in event handler"), std::string::npos) << result.err;
        return result;
    }

    // The records with `tag` printed during one step.
    static std::vector<std::string> step_records(const WindowRun& run, const std::string& step,
                                                 const std::string& tag) {
        std::vector<std::string> found;
        for (const auto& line : run.lines_of_step(step)) {
            if (line.rfind(tag + "\t", 0) == 0) found.push_back(line.substr(tag.size() + 1));
        }
        return found;
    }

    // Dialogs as (title, text) in the dump that ends a step.
    static Dialogs dialogs_after(const WindowRun& run, const std::string& dump_step) {
        WindowRun part;
        for (const auto& line : run.lines_of_step(dump_step)) part.out += line + "\n";
        return part.records("@dialog");
    }

    static std::vector<std::string> card_after(const WindowRun& run, const std::string& dump_step,
                                               const std::string& key) {
        WindowRun part;
        for (const auto& line : run.lines_of_step(dump_step)) part.out += line + "\n";
        return part.card(key);
    }

    std::filesystem::path in_upper(const std::string& path) {
        return upper_.path() / path.substr(1);
    }

    TempDir upper_{"tovu-actions"};
};

// The pkexec that "root-pkexec" finds (a set-user-ID root copy of the driver: its root
// scripts cannot be signalled by the window's user), and /opt/real for the real commands
// that slowed stand-ins hand over to.
std::string root_pkexec_setup() {
    return "mkdir -p /opt/suid /opt/real && cp " + driver_path("ui_driver") +
           " /opt/suid/pkexec && chmod 4755 /opt/suid/pkexec && chmod 755 /opt/suid /opt/real\n";
}

// The VPN manager installed, and a root script that the window's user cannot signal whose
// first rm waits 4 s: with "root-pkexec", an uninstall outlives a short time limit.
std::string slow_root_uninstall_setup() {
    return root_pkexec_setup() +
           "install -m 755 /dev/null /usr/local/bin/redevo.py && "
           "ln -s /usr/local/bin/redevo.py /usr/local/bin/redevo\n"
           "cp /usr/bin/rm /opt/real/rm && printf '#!/bin/sh\\nif [ ! -e /tmp/rm-waited ]; then "
           ": > /tmp/rm-waited; sleep 4; fi\\nexec /opt/real/rm \"$@\"\\n' > /usr/bin/rm\n";
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One real install and uninstall of the VPN manager (its RSA key takes seconds), as a user
// whom polkit lets through.
TEST_F(ActionsTest, InstallsAndUninstallsTheVpnManager) {
    const WindowRun r = run(WindowScenario().through_real_pkexec().with_steps(
        {"wait-refresh", "select=redevo", "invoke=install", "dump", "close-dialogs",
         "invoke=uninstall", "dump=2"}));
    // The install: neutral, downloading, success from the manager and again from the action,
    // neutral from the refresh; the dialog opens before the refresh starts.
    EXPECT_EQ(step_records(r, "invoke=install", "@icon"),
              (std::vector<std::string>{"download_icon\t", "download_icon\t", "success_icon\t",
                                        "success_icon\t", "download_icon\t"}));
    const auto install_lines = r.lines_of_step("invoke=install");
    const auto dialog = std::find(install_lines.begin(), install_lines.end(), "@dialog-opened");
    const auto refresh = std::find(install_lines.begin(), install_lines.end(),
                                   "Progress: Refreshing status and checking versions...");
    EXPECT_LT(dialog, refresh);
    EXPECT_NE(refresh, install_lines.end());
    EXPECT_EQ(dialogs_after(r, "dump"),
              (Dialogs{{"Info", "Tarn-Ix has been successfully installed/updated."}}));
    EXPECT_EQ(card_after(r, "dump", "redevo"),
              (std::vector<std::string>{"✅ Installed (v. 2.4.1)", "green",
                                        "Latest: (v. 2.4.1) Up to date", "green", "#bbdefb"}));
    EXPECT_EQ(card_after(r, "dump", "skrivo")[0], "✅ Installed (v. 1.3.0)");

    EXPECT_EQ(dialogs_after(r, "dump=2"), (Dialogs{{"Info", "Tarn-Ix uninstalled successfully!"}}));
    EXPECT_EQ(card_after(r, "dump=2", "redevo"),
              (std::vector<std::string>{"❌ Not installed", "red", "Tarn-Ix Available : v 2.4.1",
                                        "blue", "#bbdefb"}));
    EXPECT_EQ(step_records(r, "invoke=uninstall", "@icon").size(), 1u);  // the refresh's reset
    EXPECT_EQ(r.records("@progress").back()[0], "Status refresh completed");
    // The open dialog has the keyboard; it hands it back to the window when it closes.
    EXPECT_EQ(r.records("@focus").back()[0].rfind(".tovu_dialog", 0), 0u);
    EXPECT_FALSE(std::filesystem::is_symlink(in_upper("/usr/local/bin/redevo")));
}

// A root script that outlives its time limit (the window's user cannot signal it): the
// time-out is reported at the limit, a new run is refused while the script goes on, and
// the event loop reads it to its end and puts its output into the log.
TEST_F(ActionsTest, RootScriptPastItsTimeLimitIsFollowedToItsEnd) {
    const WindowRun r =
        run(WindowScenario()
                .as_user("nobody")
                .with_setup(slow_root_uninstall_setup())
                .with_steps({"wait-refresh", "root-pkexec", "limit=500", "select=redevo",
                             "invoke=uninstall", "dump", "close-dialogs", "invoke=uninstall",
                             "dump=2", "close-dialogs", "wait=5000", "dump=3"}));
    EXPECT_EQ(dialogs_after(r, "dump"),
              (Dialogs{{"Error", "Uninstallation failed: Uninstallation timed out"}}));
    EXPECT_EQ(dialogs_after(r, "dump=2"),
              (Dialogs{{"Error",
                        "Uninstallation failed: An earlier installation or uninstallation is "
                        "still running as root. Please wait until it has ended."}}));
    const auto log = r.records("@log");
    const auto stdout_line = std::find_if(log.begin(), log.end(), [](const auto& fields) {
        return std::regex_match(
            fields.at(0),
            std::regex(R"(\[\d\d:\d\d:\d\d\] STDOUT: === Tarn-Ix Uninstallation ===)"));
    });
    EXPECT_NE(stdout_line, log.end());
    EXPECT_TRUE(contains(r.lines_of_step("wait=5000"), "Tarn-Ix uninstallation completed!"))
        << r.out;
}

// The log viewer installed past its limit and then uninstalled past it, in one run, by a root
// script that the window's user cannot signal: the window itself follows each late script
// and logs its output once it has ended, with no other action to come and look.
TEST_F(ActionsTest, LateInstallAndASecondLateScriptAreLoggedByTheWindow) {
    std::string setup = root_pkexec_setup();
    // The first call of the command whose arguments match waits 4 s, past the limit and the
    // grace after it, and says so.
    for (const auto& [command, when] :
         {std::pair<std::string, std::string>{"ln", "*/usr/local/bin/skrivo*"},
          {"rm", "*-f*/usr/local/bin/skrivo"}}) {
        setup += "cp /usr/bin/" + command + " /opt/real/" + command +
                 " && printf '%s\\n' '#!/bin/sh' 'case \"$*\" in " + when +
                 ") if [ ! -e /tmp/slow-" + command + " ]; then : > /tmp/slow-" + command +
                 "; sleep 4; echo \"late " + command + " done\"; fi;; esac' 'exec /opt/real/" +
                 command + " \"$@\"' > /usr/bin/" + command + "\n";
    }
    const WindowRun r = run(WindowScenario().as_user("nobody").with_setup(setup).with_steps(
        {"wait-refresh", "root-pkexec", "limit=500", "select=skrivo", "invoke=install", "dump",
         "close-dialogs", "wait=6000", "invoke=uninstall", "dump=2", "close-dialogs", "wait=6001",
         "dump=3"}));
    EXPECT_EQ(dialogs_after(r, "dump"),
              (Dialogs{{"Error", "Installation failed: Installation timed out"}}));
    EXPECT_EQ(dialogs_after(r, "dump=2"),
              (Dialogs{{"Error", "Uninstallation failed: Uninstallation timed out"}}));
    // Each script's output, logged while the window waited for nothing but the user.
    const auto install_late = r.lines_of_step("wait=6000");
    EXPECT_TRUE(contains(install_late, "late ln done")) << r.out;
    EXPECT_TRUE(contains(install_late, "Skrivo installation completed!")) << r.out;
    const auto uninstall_late = r.lines_of_step("wait=6001");
    EXPECT_TRUE(contains(uninstall_late, "late rm done")) << r.out;
    EXPECT_TRUE(contains(uninstall_late, "Skrivo uninstallation completed!")) << r.out;
    EXPECT_FALSE(contains(uninstall_late, "late ln done")) << r.out;
    // And in the log tab, once each.
    WindowRun last_dump;
    for (const auto& line : r.lines_of_step("dump=3")) last_dump.out += line + "\n";
    const auto log = last_dump.records("@log");
    const auto logged = [&log](const std::string& line) {
        return std::count_if(log.begin(), log.end(),
                             [&line](const auto& fields) { return fields.at(0) == line; });
    };
    EXPECT_EQ(logged("late ln done"), 1);
    EXPECT_EQ(logged("late rm done"), 1);
}

// A Ctrl+C that lands in the window's look at a late root script, a timer that runs while a
// refresh waits for a stalled server, ends that refresh where it waits, not seconds later once
// the server has answered; the window goes on.
TEST_F(ActionsTest, CtrlCInATimerThatRunsWhileARefreshWaitsEndsTheRefreshAtOnce) {
    const WindowRun r =
        run(WindowScenario()
                .as_user("nobody")
                .with_setup(slow_root_uninstall_setup())
                .with_control(R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases":
                              {"mode": "stall_headers", "seconds": 6}}})")
                .with_steps({"wait-refresh", "root-pkexec", "limit=500", "select=redevo",
                             "invoke=uninstall", "close-dialogs",
                             "ctrl-c-in=::tovu::gui::watch_late_scripts", "clock", "invoke=refresh",
                             "clock", "dump"}));
    ASSERT_EQ(r.records("@ctrl-c").size(), 1u) << r.out;
    EXPECT_EQ(r.records("@interrupted"), (std::vector<std::vector<std::string>>{{"refresh"}}));
    const auto clocks = r.records("@clock");
    ASSERT_EQ(clocks.size(), 2u) << r.out;
    // The stall lasts 6 s; the refresh ended long before.
    EXPECT_LT(std::stol(clocks[1][0]) - std::stol(clocks[0][0]), 3000) << r.out;
    EXPECT_NE(r.records("@progress").back()[0], "Status refresh completed");
}

// A Ctrl+C in the terminal ends the refresh it lands in, and the window goes on; one that
// lands in the window's look at a root script past its limit (a timer, not work) ends the
// installer. The refresh's probes end on a Ctrl+C by themselves, so it lands after the last
// of them, as the header shows the verdict.
TEST_F(ActionsTest, CtrlCEndsTheRefreshItLandsInButNotTheLookAtALateScript) {
    const WindowRun refresh = run_window(
        WindowScenario().with_steps({"wait-refresh", "ctrl-c-in=header-status", "queue=refresh",
                                     "run-until-ctrl-c=1500", "invoke=refresh", "dump"}),
        upper_.path());
    ASSERT_EQ(refresh.exit_status, 0) << refresh.out << refresh.err;
    ASSERT_EQ(refresh.records("@ctrl-c").size(), 1u) << refresh.out;
    EXPECT_EQ(refresh.records("@ctrl-c-pending"), (std::vector<std::vector<std::string>>{{"0"}}))
        << "the Ctrl+C went past the refresh to the installer";
    // The window goes on: the next refresh runs to its end.
    EXPECT_EQ(refresh.records("@progress").back()[0], "Status refresh completed");
    EXPECT_EQ(refresh.records("@header").back()[0], "Ready for installation");

    const WindowRun late = run(
        WindowScenario()
            .as_user("nobody")
            .with_setup(slow_root_uninstall_setup())
            .with_steps({"wait-refresh", "root-pkexec", "limit=500", "select=redevo",
                         "invoke=uninstall", "close-dialogs",
                         "ctrl-c-in=::tovu::gui::watch_late_scripts", "run-until-ctrl-c=3000"}));
    ASSERT_EQ(late.records("@ctrl-c").size(), 1u) << late.out;
    EXPECT_EQ(late.records("@ctrl-c-pending"), (std::vector<std::vector<std::string>>{{"1"}}))
        << "the look at the late script took the Ctrl+C: the installer would not end";
}

// The managers' failure texts reach the dialogs, without trailing white space, and nothing
// is refreshed.
TEST_F(ActionsTest, RefusedAuthenticationShowsTheManagersFailureText) {
    const std::string lib = "/usr/lib/python3/dist-packages/shared_libs";
    const WindowRun r =
        run(WindowScenario()
                .with_setup("mkdir -p " + lib + " && install -m 755 /dev/null " + lib +
                            "/skrivo.py && ln -s " + lib + "/skrivo.py /usr/local/bin/skrivo\n")
                .with_steps({"wait-refresh", "refuse-pkexec", "select=skrivo", "invoke=install",
                             "dump", "close-dialogs", "invoke=uninstall", "dump=2"}));
    const std::string install_failure =
        "Installation failed: Installation script failed: " + REFUSED;
    const std::string uninstall_failure =
        "Uninstallation failed: Uninstallation script failed: " + REFUSED;
    // The dialog leaves out the line break that ends pkexec's message.
    const auto shown = [](const std::string& failure) {
        return failure.substr(0, failure.size() - 1);
    };
    EXPECT_EQ(dialogs_after(r, "dump"), (Dialogs{{"Error", shown(install_failure)}}));
    EXPECT_EQ(dialogs_after(r, "dump=2"), (Dialogs{{"Error", shown(uninstall_failure)}}));

    const auto install_lines = r.lines_of_step("invoke=install");
    EXPECT_TRUE(contains(install_lines,
                         "Log: ERROR: " + install_failure.substr(0, install_failure.size() - 1)));
    EXPECT_FALSE(contains(install_lines, "Log: === Refresh Status ==="));
    const auto uninstall_lines = r.lines_of_step("invoke=uninstall");
    EXPECT_TRUE(contains(uninstall_lines, "Log: ERROR: " + uninstall_failure.substr(
                                                               0, uninstall_failure.size() - 1)));
    EXPECT_FALSE(contains(uninstall_lines, "Log: === Refresh Status ==="));
    EXPECT_EQ(step_records(r, "invoke=install", "@icon").back(), "download_error_icon\t");
    EXPECT_TRUE(step_records(r, "invoke=uninstall", "@icon").empty());
    EXPECT_EQ(card_after(r, "dump=2", "skrivo")[0], "✅ Installed (Unknown)");
    // The open dialog has the keyboard; it hands it back to the window when it closes.
    EXPECT_EQ(r.records("@focus").back()[0].rfind(".tovu_dialog", 0), 0u);
}

// Without internet the install stops before the repository check; an application that is not
// installed is not uninstalled, with no script, progress or log line.
TEST_F(ActionsTest, EarlyExitsShowTheirDialogs) {
    const WindowRun r = run(WindowScenario().without_internet().with_steps(
        {"wait-refresh", "select=redevo", "invoke=install", "dump", "close-dialogs",
         "invoke=uninstall", "dump=2"}));
    EXPECT_EQ(
        dialogs_after(r, "dump"),
        (Dialogs{{"Error",
                  "No internet connection available.\nPlease check your network connection."}}));
    EXPECT_EQ(step_records(r, "invoke=install", "@icon"),
              (std::vector<std::string>{"download_error_icon\t"}));
    // Only the refresh's readiness check asked for the base address.
    EXPECT_EQ(std::count_if(r.repository_requests.begin(), r.repository_requests.end(),
                            [](const std::string& l) { return l.rfind("GET / ", 0) == 0; }),
              1);

    EXPECT_EQ(dialogs_after(r, "dump=2"), (Dialogs{{"Error", "Tarn-Ix is not installed."}}));
    for (const auto& line : r.lines_of_step("invoke=uninstall")) {
        EXPECT_NE(line.rfind("Log: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("Progress: ", 0), 0u) << line;
    }
    // The open dialog has the keyboard; it hands it back to the window when it closes.
    EXPECT_EQ(r.records("@focus").back()[0].rfind(".tovu_dialog", 0), 0u);

    const WindowRun unreachable =
        run(WindowScenario()
                .with_control(R"({"routes": {"/": {"status": 500}}})")
                .with_steps({"wait-refresh", "select=skrivo", "invoke=install", "dump"}));
    EXPECT_EQ(dialogs_after(unreachable, "dump"),
              (Dialogs{{"Error", "Cannot access repository.\nPlease try again later."}}));
    EXPECT_EQ(unreachable.records("@icon").back()[0], "download_error_icon");
}

// Clicks and keys meant for the window while an action runs are dropped, not run inside it
// nor queued for afterwards: during a refresh, Refresh, Install/Update and Uninstall and a
// key that would select the other card; during an install, the same. A button's command run
// from inside the action (as a timer might) starts nothing either. Each action runs once,
// alone, and nothing follows it.
TEST_F(ActionsTest, ClicksAndKeysDuringAnActionDoNothing) {
    const std::vector<std::string> input = {"queue=refresh", "queue=install", "queue=uninstall",
                                            "queue-key=Up", "invoke-in=refresh"};
    struct Case {
        std::string action;
        Dialogs dialogs;
        std::vector<std::string> skrivo_card;
        int refreshes;  // the first one included
    };
    const std::vector<Case> cases = {
        {"refresh",
         {},
         {"❌ Not installed", "red", "Skrivo Available : v 1.3.0", "blue", "#bbdefb"},
         2},
        {"install",
         {{"Info", "Skrivo has been successfully installed/updated."}},
         {"✅ Installed (v. 1.3.0)", "green", "Latest: (v. 1.3.0) Up to date", "green", "#bbdefb"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        std::vector<std::string> steps = {"wait-refresh", "select=skrivo"};
        steps.insert(steps.end(), input.begin(), input.end());
        steps.insert(steps.end(), {"invoke=" + c.action, "wait=500", "dump"});
        TempDir upper("tovu-actions-input");
        const WindowRun r =
            run_window(WindowScenario().through_real_pkexec().with_steps(steps), upper.path());
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(dialogs_after(r, "dump"), c.dialogs);
        EXPECT_EQ(card_after(r, "dump", "skrivo"), c.skrivo_card);
        EXPECT_EQ(r.records("@selected").back()[0], "skrivo");
        const auto log = r.records("@log");
        const auto count = [&log](const std::string& end) {
            return std::count_if(log.begin(), log.end(), [&end](const auto& fields) {
                return fields.at(0).ends_with(end);
            });
        };
        EXPECT_EQ(count("] === Refresh Status ==="), c.refreshes) << r.out;
        EXPECT_EQ(count("] Selected project: Skrivo"), 1) << r.out;
        EXPECT_EQ(count("] Selected project: Tarn-Ix"), 0) << r.out;
        EXPECT_EQ(count("] === Installing Skrivo ==="), c.action == "install" ? 1 : 0) << r.out;
        EXPECT_EQ(count("] === Uninstalling Skrivo ==="), 0) << r.out;
        EXPECT_EQ(r.records("@progress").back()[0], "Status refresh completed");
    }
}

// While the root script runs, the progress label (and only the label) says what it does: the
// latest step line it wrote and how long it has run, at least once a second; afterwards the
// action's own progress lines as always.
TEST_F(ActionsTest, ProgressLabelShowsTheRunningScriptsStep) {
    // The archive trickles in for some seconds, while the script's step is the download.
    const WindowRun r =
        run(WindowScenario()
                .through_real_pkexec()
                .with_control(R"({"routes": {"/vorlek/shared_libs/archive/main.zip":
                              {"mode": "trickle", "chunk": 128, "interval_ms": 60}}})")
                .with_steps({"wait-refresh", "select=skrivo", "watch-progress", "invoke=install"}));
    std::vector<std::string> shown;
    for (const auto& fields : r.records("@progress-set")) shown.push_back(fields.at(0));
    // Each second of the download, its step and the time.
    const std::regex downloading(
        R"(Downloading Skrivo and shared libraries\.\.\. \(running for 0:0(\d)\))");
    std::vector<std::string> seconds;
    for (const auto& text : shown) {
        std::smatch match;
        if (std::regex_match(text, match, downloading)) seconds.push_back(match[1]);
    }
    EXPECT_GE(seconds.size(), 2u) << r.out;
    EXPECT_TRUE(std::adjacent_find(seconds.begin(), seconds.end()) == seconds.end()) << r.out;
    // The action's own lines frame the live ones, and the console has no live line.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Starting installation of Skrivo...");
    const auto success = std::find(shown.begin(), shown.end(), "Skrivo installation successfully!");
    ASSERT_NE(success, shown.end()) << r.out;
    EXPECT_TRUE(std::none_of(success, shown.end(), [](const std::string& text) {
        return text.find("running for") != std::string::npos;
    })) << r.out;
    std::istringstream console(r.out);
    for (std::string line; std::getline(console, line);) {
        if (line.find("running for") != std::string::npos) {
            EXPECT_TRUE(line.starts_with("@progress-set\t")) << line;
        }
    }
}

// A script that fails after it has run as root for a while (its download is refused): the live
// text goes, and the progress label shows the action's own line again, as it did before the
// script ran.
TEST_F(ActionsTest, FailedScriptLeavesTheProgressLineOfItsAction) {
    const WindowRun r =
        run(WindowScenario()
                .through_real_pkexec()
                .with_setup("printf '#!/bin/sh\\necho \"apt (stand-in): $*\"\\nsleep 1.5\\n' "
                            "> /usr/bin/apt && chmod 755 /usr/bin/apt\n")
                .with_control(
                    R"({"routes": {"/vorlek/shared_libs/archive/main.zip": {"status": 404}}})")
                .with_steps(
                    {"wait-refresh", "select=skrivo", "watch-progress", "invoke=install", "dump"}));
    std::vector<std::string> shown;
    for (const auto& fields : r.records("@progress-set")) shown.push_back(fields.at(0));
    EXPECT_NE(std::find(shown.begin(), shown.end(),
                        "Starting installation of Skrivo... (running for 0:01)"),
              shown.end())
        << r.out;
    EXPECT_EQ(r.records("@progress").back()[0], "Starting installation of Skrivo...");
    ASSERT_EQ(dialogs_after(r, "dump").size(), 1u);
    EXPECT_EQ(dialogs_after(r, "dump")[0][0], "Error");
}

}  // namespace
}  // namespace tovu::test
