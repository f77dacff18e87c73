// The file that root runs, as root finds it: where it lies, its mode and owner, for each way the
// user's temporary folder can be set. The installer runs as the unprivileged user nobody and
// pkexec is a set-user-ID root program (a copy of the engine driver); a bash put first on PATH
// notes what it was handed before it runs it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::write_executable;
using Lines = std::vector<std::string>;

const std::string DRIVER = test::driver_path("engine_driver");

// What the bash that pkexec starts writes for a script file: path, mode and owner of the file
// and of its folder.
constexpr const char* RECORDING_BASH =
    "#!/usr/bin/bash\n"
    "case \"${1:-}\" in *.sh) stat -c '%n %a %U' -- \"$1\" \"$(dirname -- \"$1\")\" "
    ">> /srv/root-saw ;; esac\n"
    "exec /usr/bin/bash \"$@\"\n";

struct Sandbox {
    test::TempDir dir{"engine-script-file"};
    fs::path upper = dir / "upper";

    Sandbox() {
        test::prepare_debian_root(upper);
        test::install_setuid_pkexec(upper, DRIVER);
        write_executable(in_upper(upper, "/opt/suid/bash"), RECORDING_BASH);
        fs::create_directories(in_upper(upper, "/srv"));
    }

    // Runs the driver with `args` as nobody, after the bash commands `shell` (run as root).
    platform::ProcessResult run(const Lines& args, const std::string& shell,
                                const Lines& setenv) const {
        // The user's home holds the state folder that the root script's output goes to.
        Lines argv = {
            "/usr/bin/bash", "-c",
            "install -d -o nobody -m 0700 /home/nobody\n" + shell +
                "\ncd /srv || exit 99\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                "\"$0\" \"$@\"",
            DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        test::SandboxOptions options;
        options.setenv = {"PATH=/opt/suid:/usr/bin:/bin", "LOGNAME=nobody", "USER=nobody",
                          "HOME=/home/nobody"};
        options.setenv.insert(options.setenv.end(), setenv.begin(), setenv.end());
        options.deadline = std::chrono::seconds(90);
        return test::run_in_sandbox(upper, argv, options);
    }
};

// Whatever TMPDIR says (unset, empty, a folder of the user's own, one relative to the working
// folder), root runs a file that only the user who started the installer could have written,
// from a folder no one else may swap it in; an empty TMPDIR means the default folder, as an
// unset one does. Root is handed the file by its full path: the real pkexec starts root's
// program in /root, not in the installer's working folder (here /srv).
TEST(RootScriptFile, RootRunsAFileOnlyItsUserCouldHaveWritten) {
    struct Case {
        std::string what;
        Lines setenv;
        std::string folder;  // where the script lies, with its mode and owner
    };
    const std::vector<Case> cases = {
        {"TMPDIR unset", {}, "/tmp 1777 root"},
        {"TMPDIR empty", {"TMPDIR="}, "/tmp 1777 root"},
        {"TMPDIR the user's own folder", {"TMPDIR=/srv/t"}, "/srv/t 700 nobody"},
        {"TMPDIR relative to the working folder", {"TMPDIR=t"}, "/srv/t 700 nobody"},
    };
    const std::regex line(R"(^(\S+)/tovutools-\w{6}\.sh (\d+) (\S+)$)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const auto result = box.run({"uninstall", "skrivo"},
                                    "mkdir -m 0700 /srv/t && chown nobody /srv/t\n"
                                    "ln -s /usr/bin/true /usr/local/bin/skrivo\n"
                                    "install -D -m 0755 /dev/null " +
                                        test::DEBIAN_DEST + "/skrivo.py",
                                    c.setenv);
        ASSERT_FALSE(result.timed_out) << "the installer hung";
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        const std::string saw = test::read_file(in_upper(box.upper, "/srv/root-saw"));
        std::smatch parts;
        const std::string first = saw.substr(0, saw.find('\n'));
        ASSERT_TRUE(std::regex_match(first, parts, line)) << saw;
        EXPECT_EQ(parts[2].str() + " " + parts[3].str(), "755 nobody") << saw;
        EXPECT_EQ(saw.substr(saw.find('\n') + 1), c.folder + "\n") << saw;
        EXPECT_EQ(parts[1].str(), c.folder.substr(0, c.folder.find(' ')));
    }
}

// A folder that other users may write to is refused even when only "others", not the group,
// have the write bit; nothing is written into it and root never runs anything.
TEST(RootScriptFile, FolderWritableByOthersButNotTheGroupIsRefused) {
    for (const std::string mode : {"0757", "0703"}) {
        SCOPED_TRACE(mode);
        Sandbox box;
        const auto result =
            box.run({"install", "skrivo"}, "mkdir -m " + mode + " /srv/t", {"TMPDIR=/srv/t"});
        EXPECT_NE(result.out.find("\nFAILED: Installation failed: [Errno 13] Permission denied: "
                                  "'/srv/t'\n"),
                  std::string::npos)
            << result.out << result.err;
        EXPECT_TRUE(fs::is_empty(in_upper(box.upper, "/srv/t")));
        EXPECT_FALSE(fs::exists(in_upper(box.upper, "/srv/root-saw")));
    }
}

}  // namespace
}  // namespace tovu
