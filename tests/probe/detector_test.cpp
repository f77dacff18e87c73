/*
 * Checks the probes that describe the host: which distribution it runs, which Python version it
 * has and whether some command-line tools answer. The text rules are checked directly through
 * tables of input and expected answer. Probes that start commands run against scripts in a folder
 * that is alone on PATH, so the real system has no say in the result. The probe of /etc/os-release
 * runs in a separate driver process inside a sandbox, and the tests judge it by its exit status
 * and output. PATH and the captured stdout belong to the whole process, so each change to them is
 * undone before the next check relies on them.
 */
#include "probe/detector.h"
#include "probe/early_python_probes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "probe/utf8.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(DetectDistribution, FirstKeywordOfTheTableFoundAnywhereWins) {
    // Several rows hold more than one keyword and so pin the order of the table. Mint's text also
    // holds "ubuntu" and "debian", so Mint has to be tried before both; the "search" row shows
    // Arch being tried before Debian. Moving a keyword can change the answer for a derived
    // distribution.
    struct Case {
        const char* text;
        const char* distribution;
    } cases[] = {
        {"NAME=\"Fedora Linux\"\nID=FeDoRa\n", "Fedora"},
        {"ID=FEDORA", "Fedora"},
        {"NAME=\"Linux Mint\"\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "Linux Mint"},
        {"ID=manjaro\nID_LIKE=arch\n", "Manjaro"},
        {"ID=endeavouros\nID_LIKE=arch\n", "EndeavourOS"},
        {"ID=pop\nID_LIKE=\"ubuntu debian\"\n", "Pop!_OS"},
        {"NAME=\"Leapfrog OS\"\n", "SUSE Leap"},
        {"ID=opensuse-tumbleweed\n", "SUSE Tumbleweed"},
        {"ID=ubuntu\nID_LIKE=debian\n", "Ubuntu"},
        {"ID=debian\n", "Debian"},
        // A plain substring in any field counts: "search" holds "arch".
        {"ID=debian\nSUPPORT_URL=\"https://search.example/\"\n", "Arch Linux"},
        {"", "Unknown System"},
        {"ID=plan9\nNAME=\"Plan 9\"\n", "Unknown System"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detect_distribution(c.text), c.distribution) << c.text;
    }
}

TEST(ParsePythonVersion, KeepsMajorMinorAndRefusesAnythingButDigitsAndDots) {
    struct Case {
        const char* output;
        // Nothing means the output was refused, while an empty string is an accepted answer to
        // empty output. The cut at the second dot comes before the check of the characters:
        // "3.13.0rc1" becomes "3.13" and passes, but "3.12; rm -rf /" has only one dot, stays
        // whole and is refused.
        std::optional<std::string> version;
    } cases[] = {
        {"Python 3.12.3\n", "3.12"},
        {"Python 3.9.18", "3.9"},
        {"Python 3.13.0rc1\n", "3.13"},
        {"  Python 3.11\n", "3.11"},
        {"Python 3", "3"},
        {"", ""},
        // Only the text up to the second dot matters, so what follows it never gets in.
        {"3.12.3\nrm -rf /", "3.12"},
        {"Python 3.12; rm -rf /", std::nullopt},
        {"Python 3.12\n; rm -rf /", std::nullopt},
        {"Python $(reboot).1.2", std::nullopt},
        {"Python  3.12.1", std::nullopt},
        {"Python 3.1x.2", std::nullopt},
        {"garbage", std::nullopt},
        {"Python 3/../../etc", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_python_version(c.output), c.version) << c.output;
    }
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    struct Case {
        // A std::string rather than a char pointer, so that the row with a NUL byte keeps all its
        // 10 bytes (3 + 1 + 6). In the row with accents the literal is split before the "e",
        // because a hex escape takes in every hex digit that follows it.
        std::string bytes;
        bool valid;
    } cases[] = {
        {"plain ASCII", true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x98\x80",
         true},
        {std::string("nul\0inside", 10), true},
        {"\xff\xfe", false},
        {"cut \xe2\x82", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // a surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

// Puts a folder of stand-in commands alone on PATH for the life of the object.
class StandInPath {
  public:
    // dir_ is built before this body runs, so the folder exists by the time PATH names it. Scripts
    // placed there must call /bin/sh by its full path and keep to what the shell does itself,
    // since no other command can be found.
    StandInPath() {
        const char* old = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer from getenv. The optional keeps
        // an unset PATH apart from an empty one, so that the destructor can restore either.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("PATH", dir_.path().c_str(), 1);
    }
    // Runs before the members are destroyed, so PATH has stopped naming the folder by the time
    // dir_ goes.
    ~StandInPath() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    // Adding a name again replaces its script, which lets a test change a command's answer halfway
    // through.
    void add(const std::string& name, const std::string& script, fs::perms mode = fs::perms(0755)) {
        write_file(dir_ / name, script);
        fs::permissions(dir_ / name, mode);
    }

  private:
    TempDir dir_{"tovu-path"};
    std::optional<std::string> saved_;
};

TEST(HostPython, AnswersTheVersionOrNothingWithOneConsoleLine) {
    // Each stand-in insists on the single argument --version.
    const std::string check_args = "#!/bin/sh\n[ $# = 1 ] && [ \"$1\" = --version ] || exit 9\n";
    struct Case {
        const char* what;
        // A script that gets other arguments exits with 9, which would turn the expected version
        // into nothing and fail the row.
        std::optional<std::string> script;  // nothing: no python3 at all
        // Only stdout is read for the version: a script that writes it to stderr and exits with 0
        // gives an empty answer, not a missing Python.
        std::optional<std::string> version;
    } cases[] = {
        {"version on stdout", check_args + "echo 'Python 3.12.3'\n", "3.12"},
        {"version on stderr only", check_args + "echo 'Python 3.12.3' >&2\n", ""},
        {"exit status 1", check_args + "echo 'Python 3.12.3'\nexit 1\n", std::nullopt},
        {"injection attempt", check_args + "echo 'Python 3.12; rm -rf /'\n", std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so the "missing" row cannot find the python3 of the row
        // before it.
        StandInPath path;
        if (c.script) path.add("python3", *c.script);
        testing::internal::CaptureStdout();
        const std::optional<std::string> version = Detector::get_host_python_version();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(version, c.version) << c.what;
        // The line goes with a missing answer only. An empty version still counts as an answer and
        // prints nothing.
        EXPECT_EQ(console, c.version ? "" : "Python not found\n") << c.what;

        // Run ahead as a helper's job: the same answer and line, given when it is read.
        testing::internal::CaptureStdout();
        // The job must stay silent and carry its outcome in the returned string. The console line
        // appears when python_probe_answer reads that string, so it is printed once and at the
        // reader's point in the output.
        const std::string job_answer = python_probe_job();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        testing::internal::CaptureStdout();
        EXPECT_EQ(python_probe_answer(job_answer), c.version) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), console) << c.what;
        // Without a job's answer (its helper has gone), or with a damaged one, the probe
        // runs there and then.
        for (const std::optional<std::string>& lost :
             {std::optional<std::string>(), std::optional<std::string>("R12")}) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(python_probe_answer(lost), c.version) << c.what;
            EXPECT_EQ(testing::internal::GetCapturedStdout(), console) << c.what;
        }
    }
}

TEST(HostPython, NotExecutableCountsAsMissing) {
    StandInPath path;
    // Without any execute bit the file cannot be started, not even by root, and the folder is
    // alone on PATH, so the search finds no other python3.
    path.add("python3", "#!/bin/sh\necho 'Python 3.12.3'\n", fs::perms(0644));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Detector::get_host_python_version(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Python not found\n");
}

TEST(ArchTools, AnswerTheExitStatusOfWhichAndPacman) {
    StandInPath path;
    // `which` knows wget only; pacman finds python-requests only when asked exactly so.
    path.add("which", "#!/bin/sh\n[ $# = 1 ] && [ \"$1\" = wget ] && exit 0\nexit 1\n");
    path.add("pacman",
             "#!/bin/sh\n[ $# = 2 ] && [ \"$1\" = -Qs ] && [ \"$2\" = python-requests ] && exit 0\n"
             "exit 1\n");
    EXPECT_TRUE(Detector::get_wget());
    EXPECT_FALSE(Detector::get_unzip());
    EXPECT_TRUE(Detector::get_requests());

    // The new scripts turn the answers round within one process, so an answer kept from the calls
    // above would fail here.
    path.add("which", "#!/bin/sh\n[ \"$1\" = unzip ] && exit 0\nexit 1\n");
    path.add("pacman", "#!/bin/sh\nexit 1\n");
    EXPECT_FALSE(Detector::get_wget());
    EXPECT_TRUE(Detector::get_unzip());
    EXPECT_FALSE(Detector::get_requests());
}

TEST(ArchTools, ACommandThatCannotStartReachesTheCaller) {
    // The folder is empty, so neither `which` nor `pacman` can start. That has to stay distinct
    // from a command that runs and exits with 1, which is a plain false.
    StandInPath path;
    EXPECT_THROW(Detector::get_wget(), platform::ProcessStartError);
    EXPECT_THROW(Detector::get_requests(), platform::ProcessStartError);
}

// get_os reads the real /etc/os-release, so it runs inside the sandbox over a fixture.
class OsRelease : public testing::Test {
  protected:
    enum class Kind { file, unreadable_file, missing, folder };

    // Lays out etc/os-release under upper_ as `kind` asks, then runs the driver with `steps` as
    // its arguments. It does not clear upper_, so a caller that runs it more than once removes the
    // folder first; otherwise a whiteout or a folder from the last round would be in the way.
    platform::ProcessResult run(Kind kind, const std::string& content,
                                const std::vector<std::string>& steps = {"get_os"},
                                std::optional<std::string> user = std::nullopt) {
        // The right side has no leading slash on purpose: joining an fs::path with an absolute
        // path drops the left side, and the fixture would land on the real system.
        const fs::path target = upper_ / "etc/os-release";
        fs::create_directories(target.parent_path());
        switch (kind) {
            case Kind::file:
            case Kind::unreadable_file:
                write_file(target, content);
                // Mode 0600 shuts out only users other than the owner, so unreadable_file needs a
                // `user` to have its effect.
                fs::permissions(target, kind == Kind::file ? fs::perms(0644) : fs::perms(0600));
                break;
            case Kind::missing:
                // An overlay whiteout: the file is gone inside.
                if (::mknod(target.c_str(), S_IFCHR | 0000, ::makedev(0, 0)) != 0) {
                    // Thrown because the ASSERT macros of googletest work only in functions that
                    // return void.
                    throw std::runtime_error("mknod failed");
                }
                break;
            case Kind::folder:
                fs::create_directories(target);
                break;
        }
        std::vector<std::string> argv = {test::driver_path("probe_driver")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        test::SandboxOptions options;
        options.user = std::move(user);
        return test::run_in_sandbox(upper_, argv, options);
    }

    TempDir dir_{"tovu-probe"};
    // Must follow dir_, which its initializer uses. The folder itself is first made by run().
    fs::path upper_ = dir_ / "upper";
};

TEST_F(OsRelease, NamesTheDistributionOfTheFileOnDisk) {
    struct Case {
        Kind kind;
        std::string content;
        const char* output;
    } cases[] = {
        {Kind::file, "NAME=\"Fedora Linux\"\nID=FeDoRa\n", "Fedora\n"},
        {Kind::file, "ID=linuxmint\nID_LIKE=ubuntu\n", "Linux Mint\n"},
        {Kind::file, "ID=manjaro\nID_LIKE=arch\n", "Manjaro\n"},
        {Kind::file, "NAME=\"Leapfrog OS\"\n", "SUSE Leap\n"},
        {Kind::file, "", "Unknown System\n"},
        {Kind::missing, "", "File not found\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(upper_);
        const auto result = run(c.kind, c.content);
        // A missing file is an ordinary answer with exit status 0, unlike the unreadable ones in
        // the next test.
        EXPECT_EQ(result.exit_status, 0) << c.content << result.err;
        EXPECT_EQ(result.out, c.output) << c.content;
    }
}

TEST_F(OsRelease, AFileThatCannotBeReadIsAFailureForTheCaller) {
    struct Case {
        const char* what;
        Kind kind;
        std::string content;
        std::optional<std::string> user;
    } cases[] = {
        {"unreadable for nobody", Kind::unreadable_file, "ID=debian\n", "nobody"},
        {"a folder", Kind::folder, "", std::nullopt},
        {"not UTF-8", Kind::file, "ID=debian\nNAME=\"\xff\xfe\"\n", std::nullopt},
        {"a UTF-16 surrogate", Kind::file, "ID=debian\nNAME=\"\xed\xa0\x80\"\n", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(upper_);
        const auto result = run(c.kind, c.content, {"get_os"}, c.user);
        EXPECT_EQ(result.exit_status, 3) << c.what << result.err;
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(result.out.rfind("failure: ", 0), 0u) << c.what << ": " << result.out;
    }
}

TEST_F(OsRelease, EveryCallReadsTheFileAnew) {
    // The driver takes the steps in order within one process, with "ID=fedora\n" as the argument
    // of set_os_release. An answer remembered from the first get_os would print Debian twice.
    const auto result =
        run(Kind::file, "ID=debian\n", {"get_os", "set_os_release", "ID=fedora\n", "get_os"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "Debian\nFedora\n");
}

}  // namespace
}  // namespace tovu
