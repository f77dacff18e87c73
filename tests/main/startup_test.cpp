// The shipped executables started as separate processes, inside the sandbox (the window
// reads /etc/os-release) and this test's loopback-only network namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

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
    // Tk is started before the banner, beside the probes: its failure still comes after it.
    EXPECT_EQ(result.out,
              BANNER +
                  "Working directory: /tmp/work\n"
                  "Fatal error: no display name and no $DISPLAY environment variable\n");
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
    // Longer than the new copy: none of it may stay behind the new content.
    test::write_file(upper / "tmp/work/TK-Themes/water.tcl",
                     "# old copy\n" + std::string(100000, '#') + "\n");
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
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    test::TempDir upper("tovu-upper");
    // The window waits for input once the first refresh and its readiness check are over (a
    // Ctrl+C during them would only end that handler): a click on a card answers only then.
    test::SandboxOptions options;
    options.setenv = {"PROJECT=" + test::source_dir().string()};
    const auto result = run_script(upper, demo(), R"(
        export WINDOW_CONSOLE=/tmp/out.txt
        source "$PROJECT/tools/lib/demo-window"
        "$APP" > /tmp/out.txt 2>&1 &
        pid=$!
        window_wait_ready && window_wait_idle || echo "never idle"
        kill -INT $pid
        wait $pid
        echo "exit=$?"
        cat /tmp/out.txt)",
                                   options);
    EXPECT_EQ(result.out.find("never idle"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("exit=0\n"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("\n\nApplication interrupted by user.\n"), std::string::npos)
        << result.out;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// window_up FILE waits until the window of the run whose output goes to FILE has finished
// its first refresh, so that it waits for input.
const std::string WAIT_FOR_WINDOW = R"sh(
    window_up() {
        for i in $(seq 300); do grep -q '^Log: === Status refresh completed' "$1" && return 0; sleep 0.05; done
        echo "no window in $1"; cat "$1"; return 1
    }
    export TMPDIR=/tmp
)sh";

TEST(Startup, DamagedExecutableEndsStartUpWithoutCopyingAnything) {
    const std::string bytes = test::read_file(demo());
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i) {
        offset = (offset << 8) | static_cast<unsigned char>(bytes[bytes.size() - 20 + i]);
    }
    ASSERT_GT(offset, 0u);
    ASSERT_LT(offset, bytes.size());
    std::string flipped = bytes;
    flipped[offset + (bytes.size() - offset) / 2] ^= 0x10;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"last bytes cut off", bytes.substr(0, bytes.size() - 1000)},
        {"byte flipped in the archive", flipped},
    };
    for (const auto& [what, damaged] : cases) {
        SCOPED_TRACE(what);
        test::TempDir upper("tovu-upper");
        test::write_file(upper / "opt/tovu/installer", damaged);
        fs::permissions(upper / "opt/tovu/installer", fs::perms(0755));
        const auto result = run_script(upper, "/opt/tovu/installer", "\"$APP\"");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind(
                      "tovutoolsinstaller: the executable /opt/tovu/installer is damaged (", 0),
                  0u)
            << result.err;
        for (const char* folder : {"locale", "TK-Themes", "tovu-icons"})
            EXPECT_FALSE(fs::exists(upper / "tmp/work" / folder)) << folder;
        EXPECT_FALSE(bundle_dirs_left(upper));
    }
}

TEST(Startup, TerminatingSignalsRemoveThePrivateFolder) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo(), WAIT_FOR_WINDOW + R"sh(
        ulimit -c 0
        for sig in TERM HUP QUIT; do
            "$APP" > /tmp/out-$sig.txt 2>&1 &
            pid=$!
            window_up /tmp/out-$sig.txt || exit 1
            before=$(ls -d /tmp/tovu-bundle-* | wc -l)
            kill -$sig $pid
            wait $pid
            status=$?
            echo "result: $sig before=$before status=$status after=$(ls -d /tmp/tovu-bundle-* 2>/dev/null | wc -l)"
        done)sh");
    EXPECT_EQ(lines_after(result.out, "result: "),
              (std::vector<std::string>{"TERM before=1 status=143 after=0",
                                        "HUP before=1 status=129 after=0",
                                        "QUIT before=1 status=131 after=0"}))
        << result.out << result.err;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

TEST(Startup, FoldersOfEndedRunsAreRemovedAndNoOtherOnes) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo(), WAIT_FOR_WINDOW + R"sh(
        "$APP" > /tmp/killed.txt 2>&1 &
        killed_pid=$!
        window_up /tmp/killed.txt || exit 1
        kill -KILL $killed_pid
        wait $killed_pid
        killed=$(ls -d /tmp/tovu-bundle-*)
        # Another user's folder and a link, each named like ours, recording the killed run.
        cp -a "$killed" /tmp/tovu-bundle-Others
        chown -R nobody /tmp/tovu-bundle-Others
        cp -a "$killed" /tmp/linked-target
        ln -s /tmp/linked-target /tmp/tovu-bundle-Linked
        # The next run clears up at its start; so does the one after it, beside a live run.
        "$APP" > /tmp/live.txt 2>&1 &
        live_pid=$!
        window_up /tmp/live.txt || exit 1
        live=$(ls -d /tmp/tovu-bundle-* | grep -v -e Others -e Linked -e "^$killed\$")
        env -u DISPLAY "$APP" > /dev/null 2>&1
        for f in "$killed" "$live" /tmp/tovu-bundle-Others /tmp/tovu-bundle-Linked /tmp/linked-target/tovu-icons; do
            if [ -e "$f" ] || [ -L "$f" ]; then echo "kept: $f" | sed "s|$killed|killed|; s|$live|live|"; fi
        done
        kill -TERM $live_pid
        wait $live_pid
        echo "left:" /tmp/tovu-bundle-*)sh");
    EXPECT_EQ(
        lines_after(result.out, "kept: "),
        (std::vector<std::string>{"live", "/tmp/tovu-bundle-Others", "/tmp/tovu-bundle-Linked",
                                  "/tmp/linked-target/tovu-icons"}))
        << result.out << result.err;
    EXPECT_EQ(lines_after(result.out, "left: "),
              (std::vector<std::string>{"/tmp/tovu-bundle-Linked /tmp/tovu-bundle-Others"}))
        << result.out;
}

TEST(Startup, UnusableTmpdirFallsBackToTmp) {
    for (const std::string tmpdir : {"/no/such/folder", "/etc/hostname", "/tmp/read-only"}) {
        SCOPED_TRACE(tmpdir);
        test::TempDir upper("tovu-upper");
        const auto result = run_script(
            upper, demo(),
            "mkdir -m 555 /tmp/read-only && chown nobody /tmp/work && exec setpriv --reuid=nobody "
            "--regid=nogroup --clear-groups env -u DISPLAY TMPDIR=" +
                tmpdir + " \"$APP\"");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out.rfind(BANNER, 0), 0u) << result.out << result.err;
        EXPECT_TRUE(fs::exists(upper / "tmp/work/TK-Themes/water.tcl"));
        EXPECT_FALSE(bundle_dirs_left(upper));
        EXPECT_TRUE(fs::is_empty(upper / "tmp/read-only"));
    }
}

}  // namespace
}  // namespace tovu
