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
        const auto pkexec = in_upper(upper, "/opt/suid/pkexec");
        fs::create_directories(pkexec.parent_path());
        fs::copy_file(DRIVER, pkexec);
        fs::permissions(pkexec, fs::perms(04755));
    }

    // Runs the driver with `args` as nobody, after the bash commands `shell` (run as root).
    platform::ProcessResult run(const Lines& args, const std::string& shell = "",
                                const Lines& setenv = {}) const {
        Lines argv = {"bash", "-c",
                      shell +
                          "\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                          "\"$0\" \"$@\"",
                      DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        test::SandboxOptions options;
        options.setenv = {"PATH=/opt/suid:/usr/bin:/bin", "LOGNAME=nobody", "USER=nobody"};
        options.setenv.insert(options.setenv.end(), setenv.begin(), setenv.end());
        options.deadline = std::chrono::seconds(90);  // reaching it means the installer hung
        return test::run_in_sandbox(upper, argv, options);
    }
};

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
