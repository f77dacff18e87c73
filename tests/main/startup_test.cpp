// The shipped executables started as separate processes, inside the sandbox (the window
// reads /etc/os-release) and this test's loopback-only network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/bundle_layout.h"
#include "platform/process.h"
#include "support/private_screen.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

// The first console line of a run that got past its early checks. Tests of an early refusal
// therefore expect no "===" or no output at all, while tests of later failures expect this line
// first. It holds the version, so it changes with each release.
const std::string BANNER = "=== tovutoolsinstaller v 1.1.6 ===\n";

std::string demo() { return (test::build_dir() / "tovutools-installer-demo").string(); }
// The same program without the bundled resources; the other tests use demo().
std::string demo_plain() { return (test::build_dir() / "tovutools-installer-demo-plain").string(); }

// Runs `script` in the sandbox with a Debian os-release; $APP and $WORK are set.
platform::ProcessResult run_script(const test::TempDir& upper, const std::string& app,
                                   const std::string& script, test::SandboxOptions options = {}) {
    // Laid before the sandbox starts, so the program finds this os-release there. Scripts that
    // need a different one replace it themselves.
    test::write_file(upper / "etc/os-release", "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n");
    // `options` is a copy, and these entries are added after the caller's own, such as PROJECT or
    // DISPLAY.
    options.setenv.push_back("APP=" + app);
    options.setenv.push_back("WORK=/tmp/work");
    // Status 99 marks a failed set-up and cannot be taken for the program's 0 or 1. After the run,
    // the working folder is found under `upper` as tmp/work.
    return test::run_bash_in_sandbox(
        upper.path(), "mkdir -p /tmp/work && cd /tmp/work || exit 99\n" + script, options);
}

bool bundle_dirs_left(const test::TempDir& upper) {
    // Iterating over a missing folder would throw.
    if (!fs::exists(upper / "tmp")) return false;
    for (const auto& entry : fs::directory_iterator(upper / "tmp")) {
        // rfind with position 0 tests for a prefix. Any entry so named counts, links and other
        // users' folders included, so a test that plants such entries has to list what is left
        // itself.
        if (entry.path().filename().string().rfind("tovu-bundle-", 0) == 0) return true;
    }
    return false;
}

// The lines of `text` that start with `prefix`, without it.
std::vector<std::string> lines_after(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // With the prefix "kept: ", the line "kept: live" gives "live". Lines come back in the
        // order in which they were printed.
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// A fatal error ends with status 1, so that scripts and launchers can tell it from a
// normal end; the console lines stay as they are.
TEST(Startup, WithoutADisplayTheFatalErrorIsReportedAndTheExitStatusIsOne) {
    test::TempDir upper("tovu-upper");
    // Without a display the run ends by itself, which lets many tests here check the copied files
    // without having to close a window.
    const auto result = run_script(upper, demo(), "env -u DISPLAY \"$APP\"");
    EXPECT_EQ(result.exit_status, 1) << result.err;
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
    // Neither file exists in the bundle. They show that the copy merges into folders already there
    // instead of replacing them.
    test::write_file(upper / "tmp/work/TK-Themes/mine.txt", "kept\n");
    test::write_file(upper / "tmp/work/tovu-icons/32/extra.png", "kept\n");
    const auto result = run_script(upper, demo(), "env -u DISPLAY \"$APP\" >/dev/null");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    // Comparing the whole content catches a copy that writes over the start of the longer old file
    // without cutting off the rest.
    EXPECT_EQ(test::read_file(upper / "tmp/work/TK-Themes/water.tcl"),
              test::read_file(test::source_dir() / "resources/TK-Themes/water.tcl"));
    EXPECT_EQ(test::read_file(upper / "tmp/work/TK-Themes/mine.txt"), "kept\n");
    EXPECT_EQ(test::read_file(upper / "tmp/work/tovu-icons/32/extra.png"), "kept\n");
    // Times travel with the files: every file of the data has the build's one time.
    struct stat copied;
    // ASSERT, because `copied` holds no meaningful values when stat fails.
    ASSERT_EQ(::stat((upper / "tmp/work/TK-Themes/water.tcl").c_str(), &copied), 0);
    // The build's file holds the seconds as text with a line feed, hence the added "\n".
    EXPECT_EQ(std::to_string(copied.st_mtime) + "\n",
              test::read_file(test::build_dir() / "source-date-epoch"));
}

TEST(Startup, GermanEnvironmentGivesTheGermanWorkingFolderLine) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo(), "env -u DISPLAY LANG=de_DE.UTF-8 \"$APP\"");
    // The leading "\n" ties the text to the start of a line after the banner.
    EXPECT_NE(result.out.find("\nArbeitsverzeichnis: /tmp/work\n"), std::string::npos)
        << result.out;
    // The control run: the same folder with LANG=C gives English, so the language follows the
    // environment.
    const auto english = run_script(upper, demo(), "env -u DISPLAY LANG=C \"$APP\"");
    EXPECT_NE(english.out.find("\nWorking directory: /tmp/work\n"), std::string::npos)
        << english.out;
}

TEST(Startup, WithoutTheBundleNothingIsCopied) {
    test::TempDir upper("tovu-upper");
    const auto result = run_script(upper, demo_plain(), "env -u DISPLAY \"$APP\"");
    EXPECT_EQ(result.exit_status, 1);
    // Only the start of the output is compared. Status 1 comes from the missing display, so
    // missing resources alone do not stop this executable.
    EXPECT_EQ(result.out.rfind(BANNER + "Working directory: /tmp/work\n", 0), 0u) << result.out;
    EXPECT_FALSE(fs::exists(upper / "tmp/work/TK-Themes"));
}

TEST(Startup, UnusableWorkingFolderEndsTheProcessBeforeTheBanner) {
    struct Case {
        const char* name;
        const char* script;
        std::optional<std::string> user;
    };
    // In the first case the folder belongs to root with mode 755 and the program runs as nobody,
    // so it cannot write there. In the second the shell stands in a folder it has just deleted, so
    // the program starts without a usable working folder. exec puts the program in the shell's
    // place, so its own status is what the test sees.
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
        // Any part of the banner would mean that start-up went on past the unusable folder.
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
    // The theme folder has mode 0777, so the program could write to it; its owner alone is the
    // reason for the refusal. The sticky bit in 1777 leaves the working folder itself acceptable,
    // as /tmp is.
    const auto result =
        run_script(upper, demo(),
                   "chmod 1777 /tmp/work && setpriv --reuid=nobody --regid=nogroup --clear-groups "
                   "mkdir -m 0777 TK-Themes && exec \"$APP\"");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tovutoolsinstaller: refusing /tmp/work/TK-Themes: it belongs to another user\n");
    // The refusal has to come before the copy, so nothing may have been written into the other
    // user's folder.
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
    // Assigned before run_script, which then adds APP and WORK to the list.
    options.setenv = {"PROJECT=" + test::source_dir().string()};
    // A shell without job control starts background commands with SIGINT ignored, so the program
    // must set its own handler for this kill to have an effect. `wait` then returns the program's
    // status, and the console text is printed last, after "exit=".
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
    // The script goes on after a failed wait, so this check tells a window that never got ready
    // from a wrong reaction to the signal.
    EXPECT_EQ(result.out.find("never idle"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("exit=0\n"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.out.find("\n\nApplication interrupted by user.\n"), std::string::npos)
        << result.out;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

// The window manager's close (Alt+F4 here) is a normal end: status 0, no fatal line.
TEST(Startup, ClosingTheWindowEndsWithStatusZero) {
    test::PrivateScreen screen(96, true);
    test::TempDir upper("tovu-upper");
    test::SandboxOptions options;
    options.setenv = {"PROJECT=" + test::source_dir().string(), "DISPLAY=" + screen.display()};
    // The window is activated and waited for before the key is sent, so that Alt+F4 reaches it.
    // The loop gives the program up to 100 x 0.1 = 10 seconds to end; after that the script prints
    // "still open" and terminates it, so that `wait` cannot hang.
    const auto result = run_script(upper, demo(), R"sh(
        export WINDOW_CONSOLE=/tmp/out.txt
        source "$PROJECT/tools/lib/demo-window"
        "$APP" > /tmp/out.txt 2>&1 &
        pid=$!
        window_wait_ready && window_wait_idle || echo "never idle"
        id=$(window_find "$WINDOW_TITLE")
        xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
        for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        kill -0 $pid 2>/dev/null && echo "still open" && kill -TERM $pid
        wait $pid
        echo "exit=$?"
        grep -c '^Fatal error' /tmp/out.txt)sh",
                                   options);
    // The second line is grep's count of fatal lines, 0. Since the whole output is compared, a
    // "never idle" or "still open" fails here as well.
    EXPECT_EQ(result.out, "exit=0\n0\n") << result.err;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

// In a folder that every user may write to, another user moves the working folder aside
// once the copy is done and puts a link to a copy of their own in its place. The window,
// held back at /etc/os-release (a pipe here), must never load their theme.
TEST(Startup, WorkingFolderThatAnotherUserCanSwapIsRefused) {
    test::TempDir upper("tovu-upper");
    // Opening a pipe for reading blocks until someone writes, which would hold the window back
    // while the folders are swapped. The planted theme creates /srv/open/pwned if it is ever run.
    // The swap happens only if the "Working directory" line appears; a program that refuses the
    // folder ends first, and the script goes straight to `wait`. `timeout` keeps the write to the
    // pipe from blocking when nobody reads it.
    const auto result = run_script(upper, demo(), R"sh(
        as_victim() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
        as_attacker() { setpriv --reuid=4343 --regid=4343 --clear-groups -- "$@"; }
        mkdir -m 0777 /srv/open && chmod 0777 /srv/open
        as_victim mkdir /srv/open/work
        as_attacker mkdir -p /srv/open/evil/TK-Themes
        as_attacker sh -c 'echo "close [open /srv/open/pwned w]" > /srv/open/evil/TK-Themes/water.tcl'
        rm -f /etc/os-release && mkfifo -m 0644 /etc/os-release
        cd /srv/open/work
        as_victim "$APP" > /tmp/out.txt 2>&1 &
        pid=$!
        for i in $(seq 300); do
            grep -q '^Working directory' /tmp/out.txt && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.05
        done
        if grep -q '^Working directory' /tmp/out.txt; then
            as_attacker mv /srv/open/work /srv/open/work.aside
            as_attacker ln -s /srv/open/evil /srv/open/work
            timeout 10 sh -c 'echo ID=debian > /etc/os-release'
            for i in $(seq 100); do
                [ -e /srv/open/pwned ] && break
                kill -0 $pid 2>/dev/null || break
                sleep 0.1
            done
            kill -TERM $pid
        fi
        wait $pid
        echo "status $?"
        [ -e /srv/open/pwned ] && echo "the other user's theme ran"
        cat /tmp/out.txt)sh");
    // The exact text proves that the refusal came before the banner and that no theme ran, as that
    // line would stand between the status and the console text. /srv/open is refused, not the
    // working folder: whoever may write to a parent without the sticky bit can rename what is in
    // it.
    EXPECT_EQ(result.out,
              "status 1\n"
              "tovutoolsinstaller: refusing /srv/open: others may write to it and it has no "
              "sticky bit\n")
        << result.err;
    EXPECT_FALSE(fs::exists(upper / "srv/open/work/TK-Themes"));
    EXPECT_FALSE(bundle_dirs_left(upper));
}

// When the window cannot be built but a display exists, the error dialog says why and
// stays until the user closes it; the program then ends with status 1. Its text is read
// from the dialog's own label through Tk's send.
TEST(Startup, FatalErrorWithADisplayShowsTheDialogUntilTheUserClosesIt) {
    test::PrivateScreen screen;
    test::TempDir upper("tovu-upper");
    test::SandboxOptions options;
    options.setenv = {"PROJECT=" + test::source_dir().string(), "DISPLAY=" + screen.display()};
    // The quoted 'TCL' keeps the shell from expanding the Tcl variables. wish joins the same
    // display, takes the one other interpreter as its target and walks the widgets of each
    // toplevel for label texts. The "shown:" lines list the mapped toplevels, so a half-built main
    // window left on the screen would appear there. The three-second sleep shows that the dialog
    // does not close by itself.
    const auto result = run_script(upper, demo(), R"sh(
        export WINDOW_CONSOLE=/tmp/out.txt
        source "$PROJECT/tools/lib/demo-window"
        # /etc/os-release that exists but cannot be read.
        rm -f /etc/os-release && mkdir /etc/os-release
        "$APP" > /tmp/out.txt 2>&1 &
        pid=$!
        ACTION_SECONDS=20
        for i in $(seq 300); do
            window_exists Error && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        timeout 20 wish8.6 <<'TCL'
            wm withdraw .
            foreach app [winfo interps] { if {$app ne [tk appname]} { set target $app } }
            proc texts {w} {
                set found {}
                foreach child [send $::target [list winfo children $w]] {
                    if {[send $::target [list winfo class $child]] eq "Label"} {
                        lappend found [send $::target [list $child cget -text]]
                    }
                    lappend found {*}[texts $child]
                }
                return $found
            }
            foreach w [send $target {winfo children .}] {
                if {[send $target [list winfo toplevel $w]] ne $w} continue
                foreach text [texts $w] {
                    puts "dialog [send $target [list wm title $w]]: $text"
                }
            }
            # What else is on the screen beside the dialog.
            foreach w [list . {*}[send $target {winfo children .}]] {
                if {[send $target [list winfo toplevel $w]] eq $w &&
                        [send $target [list winfo ismapped $w]]} {
                    puts "shown: [send $target [list wm title $w]]"
                }
            }
            exit
TCL
        sleep 3
        window_exists Error && kill -0 $pid && echo "still up after 3 s"
        window_close_dialog Error
        wait $pid
        echo "status $?"
        echo "console:"
        cat /tmp/out.txt)sh",
                                   options);
    // The reason is taken from the console because its wording is not fixed here. The dialog's
    // line begins with "dialog", so it is not counted.
    const auto reason = lines_after(result.out, "Fatal error: ");
    ASSERT_EQ(reason.size(), 1u) << result.out << result.err;
    EXPECT_NE(reason[0].find("/etc/os-release"), std::string::npos) << reason[0];
    // The same reason must appear in the dialog and on the console. The order of the lines also
    // shows that the program ended only after the dialog was closed.
    EXPECT_EQ(result.out, "dialog Error: Fatal Error Application failed to start: " + reason[0] +
                              "\n"
                              "shown: Error\n"
                              "still up after 3 s\n"
                              "status 1\n"
                              "console:\n" +
                              BANNER + "Working directory: /tmp/work\nFatal error: " + reason[0] +
                              "\n")
        << result.err;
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
    const int fd = ::open(demo().c_str(), O_RDONLY | O_CLOEXEC);
    const auto section = platform::find_elf_section(fd, platform::BUNDLE_SECTION);
    ::close(fd);
    // The section's offset and size are used next to choose the byte to damage.
    ASSERT_TRUE(section.has_value());
    std::string flipped = bytes;
    // Flips one bit in the middle of the bundle: with offset 4096 and size 1000 that is byte 4596.
    // The file's length and structure stay the same, so only a check of the content can notice it.
    flipped[section->offset + section->size / 2] ^= 0x10;
    test::TempDir scratch;
    // objcopy writes to a new file; the built executable, which the other tests use, stays as it
    // is.
    const auto removed = platform::run_process(
        {"objcopy", "--remove-section=.tovu_bundle", demo(), (scratch / "removed").string()});
    ASSERT_EQ(removed.exit_status, 0) << removed.err;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"last bytes cut off", bytes.substr(0, bytes.size() - 1000)},
        {"byte flipped in the archive", flipped},
        {"data section removed", test::read_file(scratch / "removed")},
    };
    for (const auto& [what, damaged] : cases) {
        SCOPED_TRACE(what);
        test::TempDir upper("tovu-upper");
        test::write_file(upper / "opt/tovu/installer", damaged);
        // The copy needs the execute bits to be started at all.
        fs::permissions(upper / "opt/tovu/installer", fs::perms(0755));
        const auto result = run_script(upper, "/opt/tovu/installer", "env -u DISPLAY \"$APP\"");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        // The comparison ends at the open parenthesis, so the detail after it may differ between
        // the three kinds of damage. The path is the one inside the sandbox.
        EXPECT_EQ(result.err.rfind(
                      "tovutoolsinstaller: the executable /opt/tovu/installer is damaged (", 0),
                  0u)
            << result.err;
        // The damage has to be found before the first folder is made; a partial copy fails here.
        for (const char* folder : {"locale", "TK-Themes", "tovu-icons"})
            EXPECT_FALSE(fs::exists(upper / "tmp/work" / folder)) << folder;
        EXPECT_FALSE(bundle_dirs_left(upper));
    }
}

// Packagers strip what they ship: a stripped copy starts as the executable does.
TEST(Startup, StrippedExecutableStillCopiesItsResources) {
    test::TempDir upper("tovu-upper");
    // strip does not create the folder of its output file.
    fs::create_directories(upper / "opt/tovu");
    // --strip-all drops the symbol table, so the program must find its bundle without relying on
    // symbols.
    const auto stripped = platform::run_process(
        {"strip", "--strip-all", "-o", (upper / "opt/tovu/installer").string(), demo()});
    ASSERT_EQ(stripped.exit_status, 0) << stripped.err;
    const auto result = run_script(upper, "/opt/tovu/installer", "env -u DISPLAY \"$APP\"");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_EQ(result.out,
              BANNER +
                  "Working directory: /tmp/work\n"
                  "Fatal error: no display name and no $DISPLAY environment variable\n");
    EXPECT_EQ(test::read_file(upper / "tmp/work/TK-Themes/water.tcl"),
              test::read_file(test::source_dir() / "resources/TK-Themes/water.tcl"));
    EXPECT_TRUE(fs::exists(upper / "tmp/work/tovu-icons/256/wg_vpn.png"));
    EXPECT_FALSE(bundle_dirs_left(upper));
}

TEST(Startup, TerminatingSignalsRemoveThePrivateFolder) {
    test::TempDir upper("tovu-upper");
    // The core limit of 0 keeps QUIT from leaving a core file. The folders are counted while the
    // program runs and again after it ended, so before=1 in the second and third rounds also
    // confirms that the round before left nothing.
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
    // `wait` reports a process ended by signal n as 128 + n: 143 for TERM (15), 129 for HUP (1),
    // 131 for QUIT (3). Cleaning up must therefore not turn the signal into an ordinary exit
    // status.
    EXPECT_EQ(lines_after(result.out, "result: "),
              (std::vector<std::string>{"TERM before=1 status=143 after=0",
                                        "HUP before=1 status=129 after=0",
                                        "QUIT before=1 status=131 after=0"}))
        << result.out << result.err;
    EXPECT_FALSE(bundle_dirs_left(upper));
}

TEST(Startup, FoldersOfEndedRunsAreRemovedAndNoOtherOnes) {
    test::TempDir upper("tovu-upper");
    // KILL cannot be caught, so the first run leaves its folder behind, and `wait` makes sure that
    // its process is gone. The copies made with cp -a carry the same content as that folder and
    // differ only in the owner or in being reached through a link. The run without a display then
    // starts while another is live, whose folder it must leave alone. sed replaces the random
    // folder names with "killed" and "live", so the output can be compared.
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
    // "killed" is missing from the list because the next run removed that folder. The link's
    // target must keep its content too: clearing up may not follow the link.
    EXPECT_EQ(
        lines_after(result.out, "kept: "),
        (std::vector<std::string>{"live", "/tmp/tovu-bundle-Others", "/tmp/tovu-bundle-Linked",
                                  "/tmp/linked-target/tovu-icons"}))
        << result.out << result.err;
    // The live run has taken its own folder with it on TERM. The shell sorts the matches, so
    // Linked comes before Others.
    EXPECT_EQ(lines_after(result.out, "left: "),
              (std::vector<std::string>{"/tmp/tovu-bundle-Linked /tmp/tovu-bundle-Others"}))
        << result.out;
}

TEST(Startup, UnusableTmpdirFallsBackToTmp) {
    // A path that does not exist, one that is not a folder, and a folder that the user may not
    // write to.
    for (const std::string tmpdir : {"/no/such/folder", "/etc/hostname", "/tmp/read-only"}) {
        SCOPED_TRACE(tmpdir);
        test::TempDir upper("tovu-upper");
        // Runs as nobody because root could write to a folder of mode 555 regardless. /tmp/work is
        // handed to nobody so that the copy of the resources can still succeed.
        const auto result = run_script(
            upper, demo(),
            "mkdir -m 555 /tmp/read-only && chown nobody /tmp/work && exec setpriv --reuid=nobody "
            "--regid=nogroup --clear-groups env -u DISPLAY TMPDIR=" +
                tmpdir + " \"$APP\"");
        EXPECT_EQ(result.exit_status, 1) << result.err;
        // Reaching the banner shows that the bundle was unpacked elsewhere; the check below finds
        // nothing left of it in /tmp.
        EXPECT_EQ(result.out.rfind(BANNER, 0), 0u) << result.out << result.err;
        EXPECT_TRUE(fs::exists(upper / "tmp/work/TK-Themes/water.tcl"));
        EXPECT_FALSE(bundle_dirs_left(upper));
        EXPECT_TRUE(fs::is_empty(upper / "tmp/read-only"));
    }
}

}  // namespace
}  // namespace tovu
