// The privileged script runner on a machine shared with other users: the installer runs as
// the unprivileged user nobody, and pkexec is a set-user-ID root program (a copy of the
// engine driver), so the scripts run as root and the installer cannot signal them.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::present;
using test::write_executable;
using test::write_file;
using Lines = std::vector<std::string>;

const std::string DRIVER = test::driver_path("engine_driver");

struct Sandbox {
    test::TempDir dir{"engine-root-run"};
    fs::path upper = dir / "upper";

    // A root pkexec and an installer run by nobody.
    Sandbox() {
        test::prepare_debian_root(upper);
        test::install_setuid_pkexec(upper, DRIVER);
    }

    // Runs the driver with `args` as nobody, after the bash commands `shell` (run as root).
    platform::ProcessResult run(const Lines& args, const std::string& shell = "",
                                const Lines& setenv = {}) const {
        Lines argv = {
            "bash", "-c",
            shell + "\ninstall -d -o nobody -m 0700 /home/nobody && chown -R nobody /home/nobody" +
                "\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                "\"$0\" \"$@\"",
            DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        test::SandboxOptions options;
        options.setenv = {"PATH=/opt/suid:/usr/bin:/bin", "LOGNAME=nobody", "USER=nobody",
                          "HOME=/home/nobody"};
        options.setenv.insert(options.setenv.end(), setenv.begin(), setenv.end());
        options.deadline = std::chrono::seconds(90);  // reaching it means the installer hung
        return test::run_in_sandbox(upper, argv, options);
    }

    // Runs the bash `script` as root with $DRIVER the engine driver and $AS_NOBODY the
    // command line that starts a program as nobody, in nobody's home folder.
    platform::ProcessResult run_script(const std::string& script) const {
        test::SandboxOptions options;
        options.setenv = {"DRIVER=" + DRIVER,
                          "AS_NOBODY=setpriv --reuid=nobody --regid=nogroup --clear-groups env "
                          "PATH=/opt/suid:/usr/bin:/bin LOGNAME=nobody USER=nobody "
                          "HOME=/home/nobody"};
        options.deadline = std::chrono::seconds(90);
        return test::run_bash_in_sandbox(
            upper, "set -u\ninstall -d -o nobody -m 0700 /home/nobody\n" + script, options);
    }
};

const std::string OUTPUT_FOLDER = "/home/nobody/.local/state/tovutools-installer";
const std::string REFUSED =
    "FAILED: Uninstallation failed: An earlier installation or uninstallation is still running "
    "as root. Please wait until it has ended.";

// The script's first removal prints a line every 0.3 s for 2.4 s; /tmp/rm-started says when
// it began.
void lay_slow_rm(const fs::path& upper) {
    fs::create_directories(in_upper(upper, "/opt/real"));
    fs::copy_file("/usr/bin/rm", in_upper(upper, "/opt/real/rm"));
    write_executable(in_upper(upper, "/usr/bin/rm"),
                     "#!/bin/sh\nif [ ! -e /tmp/rm-started ]; then : > /tmp/rm-started; for i in "
                     "1 2 3 4 5 6 7 8; do echo \"removing $i\"; sleep 0.3; done; fi\n"
                     "exec /opt/real/rm \"$@\"\n");
}

// Waits (up to 30 s) until the uninstall script has written its last line.
const std::string WAIT_FOR_SCRIPT_END =
    "for i in $(seq 300); do grep -qs 'uninstallation completed' " + OUTPUT_FOLDER +
    "/root-script.stdout && break; sleep 0.1; done\n";

// The driver's report lines (their first lines), the script's path as <script>.
Lines reported(const std::string& out) {
    static const std::regex script_path(R"(^(LOG: Created (un)?install script: )/\S*\.sh$)");
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* tag :
             {"PROGRESS: ", "ICON: ", "LOG: ", "FAILED: ", "LATE: ", "OK", "UNEXPECTED"}) {
            if (line.rfind(tag, 0) == 0) {
                lines.push_back(std::regex_replace(line, script_path, "$1<script>"));
                break;
            }
        }
    }
    return lines;
}

void lay_link(const fs::path& upper, const std::string& link, const std::string& target) {
    write_executable(in_upper(upper, target), "#!\n");
    fs::create_directories(in_upper(upper, link).parent_path());
    fs::create_symlink(target, in_upper(upper, link));
}

// A root script that outlives its time limit is neither cut off by a closed pipe nor run
// beside a second one: a new run is refused while it runs, its output (more than a pipe
// holds) is drained, and once it has ended it is logged and the removal is complete.
TEST(RootScriptRun, ScriptPastItsTimeLimitRunsToItsEndAndBlocksNewRuns) {
    Sandbox box;
    lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    // The script's first removal takes longer than the time limit and the grace after it,
    // then prints 200 KB.
    fs::create_directories(in_upper(box.upper, "/opt/real"));
    fs::copy_file("/usr/bin/rm", in_upper(box.upper, "/opt/real/rm"));
    write_executable(in_upper(box.upper, "/usr/bin/rm"),
                     "#!/bin/sh\nif [ ! -e /tmp/rm-waited ]; then : > /tmp/rm-waited; sleep 4; "
                     "head -c 200000 /dev/zero | tr '\\0' x; echo; fi\nexec /opt/real/rm \"$@\"\n");

    const auto result = box.run({"--limit-ms", "500", "uninstall", "redevo", "then", "uninstall",
                                 "redevo", "then", "wait-late"});
    ASSERT_FALSE(result.timed_out) << "the installer hung";
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    const std::string timed_out = "Uninstallation failed: Uninstallation timed out";
    const std::string refused =
        "Uninstallation failed: An earlier installation or uninstallation is still running as "
        "root. Please wait until it has ended.";
    const Lines lines = reported(result.out);
    EXPECT_EQ(
        lines,
        (Lines{"PROGRESS: Uninstalling Tarn-Ix...", "LOG: === Uninstalling Tarn-Ix ===",
               "LOG: Created uninstall script: <script>", "LOG: ERROR: " + timed_out,
               "FAILED: " + timed_out, "PROGRESS: Uninstalling Tarn-Ix...",
               "LOG: === Uninstalling Tarn-Ix ===", "LOG: ERROR: " + refused, "FAILED: " + refused,
               "LOG: STDOUT: === Tarn-Ix Uninstallation ===", "LATE: ended"}));
    EXPECT_NE(result.out.find(std::string(200000, 'x') + "\nRemoved redevo.py\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("\nTarn-Ix uninstallation completed!\n"), std::string::npos);
    EXPECT_FALSE(present(box.upper, "/usr/local/bin/redevo"));
    EXPECT_FALSE(present(box.upper, "/usr/local/bin/redevo.py"));
}

// Once it runs as root, the script runs to its end whatever ends the installer, and what it
// printed is in the output file of the user's state folder. After Ctrl+C the installer names
// that file as it ends.
TEST(RootScriptRun, ScriptRunsToItsEndWhenTheInstallerIsEnded) {
    struct Case {
        std::string signal;
        int status;            // the installer's
        bool as_root = false;  // the installer run by root, which could signal the script
    };
    const std::vector<Case> cases = {
        {"INT", 4}, {"HUP", 129}, {"TERM", 143}, {"KILL", 137}, {"INT", 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal + (c.as_root ? " as root" : ""));
        const std::string output_folder =
            c.as_root ? "/root/.local/state/tovutools-installer" : OUTPUT_FOLDER;
        Sandbox box;
        lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
        lay_slow_rm(box.upper);
        const auto result =
            box.run_script(std::string(c.as_root ? "" : "$AS_NOBODY ") +
                           "\"$DRIVER\" uninstall redevo > /tmp/driver.out 2>&1 &\n"
                           "until [ -e /tmp/rm-started ]; do sleep 0.05; done\n"
                           "kill -s " +
                           c.signal + " $!\nwait $!\necho \"installer status $?\"\n" +
                           "for i in $(seq 300); do grep -qs 'uninstallation completed' " +
                           output_folder + "/root-script.stdout && break; sleep 0.1; done\n");
        ASSERT_FALSE(result.timed_out);
        EXPECT_NE(result.out.find("installer status " + std::to_string(c.status) + "\n"),
                  std::string::npos)
            << result.out << result.err;
        const std::string out =
            test::read_file(in_upper(box.upper, output_folder + "/root-script.stdout"));
        EXPECT_NE(out.find("removing 1\nremoving 2\nremoving 3\nremoving 4\nremoving 5\n"
                           "removing 6\nremoving 7\nremoving 8\nRemoved redevo.py\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\nTarn-Ix uninstallation completed!\n"), std::string::npos) << out;
        EXPECT_FALSE(present(box.upper, "/usr/local/bin/redevo.py"));
        EXPECT_FALSE(present(box.upper, "/usr/local/bin/redevo"));
        const auto console = test::read_file(in_upper(box.upper, "/tmp/driver.out"));
        if (c.signal == "INT") {
            EXPECT_NE(console.find("INTERRUPTED\n\nThe installation or uninstallation goes on as "
                                   "root. Its output goes to:\n  " +
                                   output_folder + "/root-script.stdout\n  " + output_folder +
                                   "/root-script.stderr\n"),
                      std::string::npos)
                << console;
        }
    }
}

// One root script at a time for the user: a second instance is refused while the first's
// script runs, also after the first instance was killed, and may go once it has ended.
TEST(RootScriptRun, SecondInstanceIsRefusedWhileTheFirstOnesScriptRuns) {
    Sandbox box;
    lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    const std::string lib = "/usr/lib/python3/dist-packages/shared_libs";
    lay_link(box.upper, "/usr/local/bin/skrivo", lib + "/skrivo.py");
    lay_slow_rm(box.upper);
    const auto result = box.run_script(
        "$AS_NOBODY \"$DRIVER\" uninstall redevo > /tmp/first.out 2>&1 &\n"
        "first=$!\n"
        "until [ -e /tmp/rm-started ]; do sleep 0.05; done\n"
        "$AS_NOBODY \"$DRIVER\" uninstall skrivo > /tmp/beside.out 2>&1\n"
        "kill -KILL $first\nwait $first\n"
        "$AS_NOBODY \"$DRIVER\" uninstall skrivo > /tmp/after-kill.out 2>&1\n" +
        WAIT_FOR_SCRIPT_END +
        "$AS_NOBODY \"$DRIVER\" uninstall skrivo > /tmp/after-end.out 2>&1\n");
    ASSERT_FALSE(result.timed_out);
    const auto last_line = [&](const std::string& file) {
        const Lines lines = reported(test::read_file(in_upper(box.upper, file)));
        return lines.empty() ? std::string() : lines.back();
    };
    EXPECT_EQ(last_line("/tmp/beside.out"), REFUSED) << result.out << result.err;
    EXPECT_EQ(last_line("/tmp/after-kill.out"), REFUSED);
    EXPECT_EQ(last_line("/tmp/after-end.out"), "OK");
    EXPECT_FALSE(present(box.upper, "/usr/local/bin/redevo.py"));
    EXPECT_FALSE(present(box.upper, "/usr/local/bin/skrivo"));
}

// While pkexec still asks for the password (it is still the caller's process) the machine's
// lock stays held, so no other user's script can start in between. Ctrl+C then ends the
// request, and nothing is left running.
TEST(RootScriptRun, CtrlCAtThePasswordRequestEndsIt) {
    Sandbox box;
    const auto result = box.run_script(
        "touch /run/tovu-sandbox/pkexec-hold\n"
        "$AS_NOBODY \"$DRIVER\" install skrivo > /tmp/driver.out 2>&1 &\n"
        "until [ -s /run/tovu-sandbox/pkexec-held ]; do sleep 0.05; done\n"
        "held=$(cat /run/tovu-sandbox/pkexec-held)\n"
        "sleep 1\n"
        "if flock -n /usr/bin/pkexec true; then echo 'lock free'; else echo 'lock held'; fi\n"
        "kill -INT $!\nwait $!\necho \"installer status $?\"\n"
        "if [ -d /proc/$held ]; then echo 'request left open'; else echo 'request ended'; fi\n");
    ASSERT_FALSE(result.timed_out);
    EXPECT_NE(result.out.find("lock held\ninstaller status 4\nrequest ended\n"), std::string::npos)
        << result.out << result.err;
    const auto console = test::read_file(in_upper(box.upper, "/tmp/driver.out"));
    EXPECT_TRUE(console.ends_with("INTERRUPTED\n")) << console;
    EXPECT_EQ(console.find("goes on as root"), std::string::npos) << console;
}

// The script file goes only into a folder where no other user can swap it before pkexec
// reads it; one that others may write to without the sticky bit, or that belongs to another
// user, is refused like a file that cannot be written.
TEST(RootScriptRun, TemporaryFolderThatOthersCanChangeIsRefused) {
    struct Case {
        std::string what;
        std::string prepare;  // makes /srv/t
        bool refused;
    };
    const std::vector<Case> cases = {
        {"writable by all", "mkdir -m 0777 /srv/t", true},
        {"writable by the group", "mkdir -m 0770 /srv/t && chgrp nogroup /srv/t", true},
        {"sticky and another user's", "mkdir -m 1777 /srv/t && chown 4242 /srv/t", true},
        {"sticky and root's, like /tmp", "mkdir -m 1777 /srv/t", false},
        {"our own", "mkdir -m 0700 /srv/t && chown nobody /srv/t", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const auto result =
            box.run({"install", "skrivo"}, c.prepare + " && touch /run/tovu-sandbox/pkexec-refuse",
                    {"TMPDIR=/srv/t"});
        const Lines lines = reported(result.out);
        ASSERT_GE(lines.size(), 3u) << result.out << result.err;
        if (c.refused) {
            const std::string failure =
                "Installation failed: [Errno 13] Permission denied: '/srv/t'";
            EXPECT_EQ(Lines(lines.begin() + 2, lines.end()),
                      (Lines{"LOG: ERROR: " + failure, "ICON: error", "FAILED: " + failure}));
            EXPECT_TRUE(fs::is_empty(in_upper(box.upper, "/srv/t")));
        } else {
            EXPECT_EQ(lines[2], "LOG: Created install script: <script>");
        }
    }
}

// A script that fails, after which its file cannot be removed (the root script took the
// folder's write access away): the script's own failure is what the user hears of.
TEST(RootScriptRun, ScriptFailureOutranksAFileThatCannotBeRemoved) {
    Sandbox box;
    write_executable(in_upper(box.upper, "/usr/bin/wget"),
                     "#!/bin/sh\nchmod 0500 /srv/t\necho 'no archive today' >&2\nexit 4\n");
    const auto result = box.run({"install", "skrivo"},
                                "mkdir -m 0700 /srv/t && chown nobody /srv/t", {"TMPDIR=/srv/t"});
    const std::string failure =
        "Installation failed: Installation script failed: no archive today\n";
    EXPECT_NE(result.out.find("\nFAILED: " + failure), std::string::npos) << result.out;
    EXPECT_FALSE(fs::is_empty(in_upper(box.upper, "/srv/t")));
}

// The caller's environment names another user: the uninstall script must not clear that
// user's settings, and uses the name of the user who runs it.
TEST(RootScriptRun, UninstallNeverReachesIntoTheHomeOfTheUserThatLogNameNames) {
    Sandbox box;
    lay_link(box.upper, "/usr/local/bin/redevo", "/usr/local/bin/redevo.py");
    for (const std::string user : {"bob", "nobody"}) {
        write_file(in_upper(box.upper, "/home/" + user + "/.config/rede_vo/settings.json"), "{}\n");
        write_file(in_upper(box.upper, "/home/" + user + "/.local/share/tovulogs/redevo.log"),
                   "log\n");
    }
    const auto result =
        box.run({"uninstall", "redevo"}, "echo 'bob:x:4243:4243::/home/bob:/bin/sh' >> /etc/passwd",
                {"LOGNAME=bob", "USER=bob"});
    ASSERT_EQ(reported(result.out).back(), "OK") << result.out << result.err;
    EXPECT_TRUE(present(box.upper, "/home/bob/.config/rede_vo/settings.json"));
    EXPECT_TRUE(present(box.upper, "/home/bob/.local/share/tovulogs/redevo.log"));
    EXPECT_FALSE(present(box.upper, "/home/nobody/.config/rede_vo"));
    EXPECT_FALSE(present(box.upper, "/home/nobody/.local/share/tovulogs/redevo.log"));
}

}  // namespace
}  // namespace tovu
