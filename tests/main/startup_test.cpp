// The shipped executables started as separate processes, inside the sandbox (the window
// reads /etc/os-release) and this test's loopback-only network namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

const std::string BANNER = "=== tovutoolsinstaller v 1.1.6 ===\n";

std::string demo() { return (test::build_dir() / "tovutools-installer-demo").string(); }
std::string demo_plain() { return (test::build_dir() / "tovutools-installer-demo-plain").string(); }

// Runs `script` in the sandbox with a Debian os-release; $APP and $WORK are set.
platform::ProcessResult run_script(const test::TempDir& upper, const std::string& app,
                                   const std::string& script, test::SandboxOptions options = {}) {
    test::write_file(upper / "etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
    options.setenv.push_back("APP=" + app);
    options.setenv.push_back("WORK=/tmp/work");
    return test::run_bash_in_sandbox(
        upper.path(), "mkdir -p /tmp/work && cd /tmp/work || exit 99\n" + script, options);
}

bool bundle_dirs_left(const test::TempDir& upper) {
    if (!fs::exists(upper / "tmp")) return false;
    for (const auto& entry : fs::directory_iterator(upper / "tmp")) {
        if (entry.path().filename().string().rfind("tovu-bundle-", 0) == 0) return true;
    }
    return false;
}

TEST(Startup, WithoutADisplayTheFatalErrorIsReportedAndTheExitStatusIsZero) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo(), "env -u DISPLAY \"$APP\"");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.rfind(BANNER + "Working directory: /tmp/work\n", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("\nFatal error: "), std::string::npos) << result.out;
    // The three resource folders were laid down, and the private bundle folder is gone.
    for (const char* file : {"locale/de/LC_MESSAGES/tovutoolsinstaller.mo", "TK-Themes/water.tcl",
                             "tovu-icons/32/download.png", "tovu-icons/256/wg_vpn.png"}) {
        EXPECT_TRUE(fs::exists(upper / "tmp/work" / file)) << file;
    }
    EXPECT_FALSE(fs::exists(upper / "tmp/work/certs"));
    EXPECT_FALSE(bundle_dirs_left(upper));
}

TEST(Startup, OlderCopiesAreReplacedAndOtherFilesStay) {
    test::TempDir upper("tovu-upper");
    test::write_file(upper / "tmp/work/TK-Themes/water.tcl", "# old copy\n");
    test::write_file(upper / "tmp/work/TK-Themes/mine.txt", "kept\n");
    test::write_file(upper / "tmp/work/tovu-icons/32/extra.png", "kept\n");
    const auto result = run_script(upper, demo(), "env -u DISPLAY \"$APP\" >/dev/null");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(test::read_file(upper / "tmp/work/TK-Themes/water.tcl"),
              test::read_file(test::source_dir() / "resources/TK-Themes/water.tcl"));
    EXPECT_EQ(test::read_file(upper / "tmp/work/TK-Themes/mine.txt"), "kept\n");
    EXPECT_EQ(test::read_file(upper / "tmp/work/tovu-icons/32/extra.png"), "kept\n");
    // Permission bits and times travel with the files (the archive keeps times to the
    // even second).
    const auto copied = fs::last_write_time(upper / "tmp/work/TK-Themes/water.tcl");
    const auto built = fs::last_write_time(test::build_dir() / "bundle-demo/TK-Themes/water.tcl");
    EXPECT_LE(std::chrono::abs(copied - built), std::chrono::seconds(2));
}

TEST(Startup, GermanEnvironmentGivesTheGermanWorkingFolderLine) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo(), "env -u DISPLAY LANG=de_DE.UTF-8 \"$APP\"");
    EXPECT_NE(result.out.find("\nArbeitsverzeichnis: /tmp/work\n"), std::string::npos)
        << result.out;
    const auto english = run_script(upper, demo(), "env -u DISPLAY LANG=C \"$APP\"");
    EXPECT_NE(english.out.find("\nWorking directory: /tmp/work\n"), std::string::npos)
        << english.out;
}

TEST(Startup, WithoutTheBundleNothingIsCopied) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo_plain(), "env -u DISPLAY \"$APP\"");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.rfind(BANNER + "Working directory: /tmp/work\n", 0), 0u) << result.out;
    EXPECT_FALSE(fs::exists(upper / "tmp/work/TK-Themes"));
}

TEST(Startup, UnusableWorkingFolderEndsTheProcessBeforeTheBanner) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<std::string> user;
    };
    const std::vector<Case> cases = {
        {"not writable",
         "chmod 755 /tmp/work && exec setpriv --reuid=nobody --regid=nogroup --clear-groups "
         "\"$APP\"",
         {}},
        {"removed", "mkdir /tmp/gone && cd /tmp/gone && rmdir /tmp/gone && exec \"$APP\"", {}},
    };
    for (const auto& c : cases) {
        test::TempDir upper("tovu-upper");
        const auto result = run_script(upper, demo(), c.script);
        EXPECT_NE(result.exit_status, 0) << c.name;
        EXPECT_EQ(result.out.find("==="), std::string::npos) << c.name << ": " << result.out;
        EXPECT_NE(result.err.find("tovutoolsinstaller: "), std::string::npos)
            << c.name << ": " << result.err;
        EXPECT_FALSE(bundle_dirs_left(upper)) << c.name;
    }
}

// A working folder shared with other users (like /tmp) where one of them made the theme
// folder first: the program stops before it loads anything from there.
TEST(Startup, ResourceFolderOfAnotherUserIsRefusedBeforeTheBanner) {
    test::TempDir upper("tovu-upper");
    const auto result =
        run_script(upper, demo(),
                   "chmod 1777 /tmp/work && setpriv --reuid=nobody --regid=nogroup --clear-groups "
                   "mkdir -m 0777 TK-Themes && exec \"$APP\"");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tovutoolsinstaller: refusing /tmp/work/TK-Themes: it belongs to another user\n");
    EXPECT_FALSE(fs::exists(upper / "tmp/work/TK-Themes/water.tcl"));
    EXPECT_FALSE(bundle_dirs_left(upper));
}

TEST(Startup, CtrlCWhileTheWindowWaitsEndsWithTheInterruptTextAndStatusZero) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";
    test::TempDir upper("tovu-upper");
    // The window waits for input once the first refresh and its readiness check are over
    // (a Ctrl+C during them would only end that handler).
    const auto result = run_script(upper, demo(), R"(
        "$APP" > /tmp/out.txt 2>&1 &
        pid=$!
        for i in $(seq 200); do grep -q '^Log: === Status refresh completed' /tmp/out.txt && break; sleep 0.05; done
        sleep 1
        kill -INT $pid
        wait $pid
        echo "exit=$?"
        cat /tmp/out.txt)");
    EXPECT_NE(result.out.find("exit=0\n"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("\n\nApplication interrupted by user.\n"), std::string::npos)
        << result.out;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

}  // namespace
}  // namespace tovu
