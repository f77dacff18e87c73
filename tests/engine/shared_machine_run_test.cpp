// Root scripts on a machine that several users share, through Debian's pkexec and polkitd:
// the room of the usual layouts of home, /tmp and /usr, room that runs out while the script
// runs, two users who install at once, another user's script that outlives the wait for it,
// a lock held on purpose, and a failure that writes nothing to its error output. The
// installers are the engine driver run as alice, bob or carol, against the repository server
// on the demo build's port.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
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
using Lines = std::vector<std::string>;

// The engine driver as the users start it: bound into the root at a place of its own before
// anything is mounted, so that a /tmp mounted over holds nothing of the build, which may lie
// anywhere (below /tmp too).
const std::string DRIVER = "/opt/tovu/engine_driver";
const std::string STATE = "/home/alice/.local/state";

// alice's state folder on a file system of its own with room for the output and little more.
const std::string SMALL_HOME =
    "install -d -o alice -m 0700 " + STATE + " && mount -t tmpfs -o size=2560k tmpfs " + STATE +
    " && chown alice " + STATE + " && chmod 0700 " + STATE + " || exit 1\n";

// The order in which the root scripts ran: "apt UID" as one starts (its apt takes a second),
// "rm UID" at its two removals of its unpacking folder, the second one as it ends.
const std::string ORDER = "/var/tovu-order";

struct Machine {
    test::TempDir dir{"engine-shared"};
    fs::path upper = dir / "upper";
    std::optional<test::RepoServer> server;

    explicit Machine(const std::string& apt_body = "sleep 1\n") {
        test::write_file(in_upper(upper, "/etc/os-release"), "ID=debian\n");
        write_executable(in_upper(upper, "/usr/bin/apt"),
                         "#!/bin/sh\necho \"apt $PKEXEC_UID\" >> " + ORDER +
                             "\necho \"apt stand-in: $*\"\n" + apt_body);
        fs::create_directories(in_upper(upper, "/opt/real"));
        fs::copy_file("/usr/bin/rm", in_upper(upper, "/opt/real/rm"));
        write_executable(in_upper(upper, "/usr/bin/rm"),
                         "#!/bin/sh\n[ -n \"${PKEXEC_UID:-}\" ] && echo \"rm $PKEXEC_UID\" >> " +
                             ORDER + "\nexec /opt/real/rm \"$@\"\n");
        test::RepoServer::Options options;
        options.port = TOVU_DEMO_REPOSITORY_PORT;
        server.emplace(options);
    }

    // Runs the bash `script` as root, with the users made and $AS USER ... starting a program as
    // that user with $DRIVER the engine driver.
    platform::ProcessResult run(const std::string& script) const {
        test::SandboxOptions options;
        options.polkit_rules = test::source_dir() / "tests/engine/shared-machine-polkit.rules";
        options.setenv = {"BUILT_DRIVER=" + test::driver_path("engine_driver"), "DRIVER=" + DRIVER};
        options.deadline = std::chrono::seconds(120);
        return test::run_bash_in_sandbox(
            upper,
            "set -u\nmkdir -p \"${DRIVER%/*}\" && : > \"$DRIVER\" && "
            "mount --bind \"$BUILT_DRIVER\" \"$DRIVER\" || exit 1\n"
            "for u in alice bob carol; do useradd --create-home \"$u\" || exit 1; done\n"
            "as() { u=$1; shift; setpriv --reuid=\"$u\" --regid=\"$u\" --init-groups env -i "
            "PATH=/usr/bin:/bin HOME=/home/$u LOGNAME=$u USER=$u \"$@\"; }\n" +
                script,
            options);
    }

    std::string file(const std::string& path) const {
        return present(upper, path) ? test::read_file(in_upper(upper, path)) : "";
    }

    // The log viewer is installed whole: its shared library, its program and its link.
    void expect_log_viewer_whole() const {
        for (const std::string name :
             {"base_tools.py", "msg_dialog.py", "path_guard.py", "forge_api.py", "__init__.py",
              "skriv_app_config.py", "skrivo.py"}) {
            EXPECT_TRUE(present(upper, test::DEBIAN_DEST + "/" + name)) << name;
        }
        EXPECT_EQ(fs::read_symlink(in_upper(upper, "/usr/local/bin/skrivo")),
                  test::DEBIAN_DEST + "/skrivo.py");
        EXPECT_FALSE(present(upper, "/tmp/skrivo_install"));
    }
};

// The driver's report lines, the script's path as <script> and a clock time as HH:MM.
Lines reported(const std::string& out) {
    static const std::regex script_path(R"(/\S*/tovutools-\w{6}\.sh$)");
    static const std::regex clock(R"( at \d\d:\d\d\.)");
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* tag : {"PROGRESS: ", "ICON: ", "LOG: ", "FAILED: ", "OK", "UNEXPECTED"}) {
            if (line.rfind(tag, 0) == 0) {
                line = std::regex_replace(line, script_path, "<script>");
                lines.push_back(std::regex_replace(line, clock, " at HH:MM."));
                break;
            }
        }
    }
    return lines;
}

// The root scripts ran one after the other, each whole: "apt U", "rm U", "rm U" for one user,
// then for the other.
void expect_one_after_the_other(const std::string& order, const std::string& first,
                                const std::string& second) {
    EXPECT_EQ(order, "apt " + first + "\nrm " + first + "\nrm " + first + "\napt " + second +
                         "\nrm " + second + "\nrm " + second + "\n");
}

std::string uid_of(const Machine& m, const std::string& user) {
    std::istringstream in(m.file("/etc/passwd"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(user + ":x:", 0) == 0) {
            const std::size_t start = user.size() + 3;
            return line.substr(start, line.find(':', start) - start);
        }
    }
    return "?";
}

const Lines INSTALL_START = {"PROGRESS: Starting installation of Skrivo...",
                             "LOG: === Installing Skrivo ==="};

Lines refused(const std::string& failure) {
    Lines lines = INSTALL_START;
    lines.insert(lines.end(), {"LOG: ERROR: Installation failed: " + failure, "ICON: error",
                               "FAILED: Installation failed: " + failure});
    return lines;
}

// One small disk that holds both /tmp and /usr/local/bin, as the root file system holds them
// on most machines.
std::string one_disk_for_tmp_and_usr(const std::string& size) {
    return "mkdir -p /mnt/disk && mount -t tmpfs -o size=" + size +
           " tmpfs /mnt/disk && install -d -m 1777 /mnt/disk/tmp && install -d /mnt/disk/bin && "
           "mount --bind /mnt/disk/tmp /tmp && mount --bind /mnt/disk/bin /usr/local/bin";
}

// The room of the usual layouts, checked before anything runs as root: a full home, a /tmp of
// its own without room for the archives, /tmp and /usr on one disk whose room holds each need
// but not both, a full /usr; missing room is refused with the folder, the room and what to do.
// An uninstall downloads and installs nothing: it goes where an install is refused, so that a
// user can remove an application to free room.
TEST(SharedMachineRun, RoomOfTheUsualLayoutsIsCheckedBeforeAnythingRunsAsRoot) {
    struct Case {
        std::string what;
        std::string prepare;
        std::string action;  // the driver's arguments
        Lines lines;
    };
    const std::string skrivo_installed = "install -D -m 0755 /dev/null " + test::DEBIAN_DEST +
                                         "/skrivo.py && ln -s " + test::DEBIAN_DEST +
                                         "/skrivo.py /usr/local/bin/skrivo";
    const std::vector<Case> cases = {
        {"full home",
         "install -d -o alice -m 0700 " + STATE +
             " && mount -t tmpfs -o size=16k,mode=0700 tmpfs " + STATE + " && chown alice " +
             STATE + " && (as alice head -c 1M /dev/zero > " + STATE + "/filler 2>/dev/null; true)",
         "install skrivo",
         refused("Not enough free space in " + STATE +
                 "/tovutools-installer: 2 MiB needed, 0 bytes free. Please free some space there. "
                 "Or set XDG_STATE_HOME to a folder on a disk with room.")},
        {"/tmp of its own without room for the archives",
         "mount -t tmpfs -o size=64k,mode=1777 tmpfs /tmp", "install skrivo",
         refused("Not enough free space in /tmp: 32 MiB needed, 64 KiB free. Please free some "
                 "space there.")},
        {"/tmp and /usr on one disk with room for each but not for both",
         one_disk_for_tmp_and_usr("40m"), "install skrivo",
         refused("Not enough free space in /usr/local/bin: 48 MiB needed, 40 MiB free. Please "
                 "free some space there.")},
        {"/usr full", "mount -t tmpfs -o size=12m tmpfs /usr/local/bin", "install skrivo",
         refused("Not enough free space in /usr/local/bin: 16 MiB needed, 12 MiB free. Please "
                 "free some space there.")},
        {"uninstall with /tmp and /usr full",
         one_disk_for_tmp_and_usr("64k") + " && " + skrivo_installed,
         "uninstall skrivo",
         {"PROGRESS: Uninstalling Skrivo...", "LOG: === Uninstalling Skrivo ===",
          "LOG: Created uninstall script: <script>", "LOG: STDOUT: === Skrivo Uninstallation ===",
          "PROGRESS: Skrivo uninstalled successfully!",
          "LOG: === Skrivo uninstalled successfully! ===", "OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        const auto result = m.run(c.prepare + " || exit 1\nas alice \"$DRIVER\" " + c.action +
                                  "\n[ -L /usr/local/bin/skrivo ] && echo 'link left'\ntrue\n");
        EXPECT_EQ(reported(result.out), c.lines) << result.out << result.err;
        if (c.lines.back() == "OK") {
            EXPECT_EQ(result.out.find("link left"), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(m.file(ORDER), "");
            EXPECT_FALSE(present(m.upper, test::DEBIAN_DEST));
        }
    }
}

// Room that runs out while the script runs (its apt writes a long output, then the home
// fills up): the script's output still has its room, and the install ends whole.
TEST(SharedMachineRun, HomeThatFillsUpWhileTheScriptRunsDoesNotStopIt) {
    Machine m("head -c 300000 /dev/zero | tr '\\0' a; echo\nhead -c 10M /dev/zero > " + STATE +
              "/filler 2>/dev/null\nhead -c 300000 /dev/zero | tr '\\0' b; echo\n");
    const auto result = m.run(SMALL_HOME + "as alice \"$DRIVER\" install skrivo\n");
    const Lines lines = reported(result.out);
    ASSERT_FALSE(lines.empty()) << result.out << result.err;
    EXPECT_EQ(lines.back(), "OK") << result.out << result.err;
    m.expect_log_viewer_whole();
    EXPECT_NE(result.out.find(std::string(300000, 'b') + "\n=== Skrivo Installation ==="),
              std::string::npos);
}

// A failure that writes nothing to its error output still says why: its exit status and the
// last lines of its output.
TEST(SharedMachineRun, EmptyErrorOutputStillGivesAReason) {
    Machine m("");
    write_executable(in_upper(m.upper, "/usr/bin/wget"), "#!/bin/sh\nexit 4\n");
    const auto result = m.run("as alice \"$DRIVER\" install skrivo\n");
    const std::string failure =
        "Installation failed: Installation script failed: exit status 4.\nThe last lines of its "
        "output:\napt stand-in: install -y python3-tk\n=== Skrivo Installation ===\nDownloading "
        "Skrivo and shared libraries...";
    EXPECT_NE(result.out.find("\nLOG: ERROR: " + failure + "\n"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\nFAILED: " + failure + "\n")) << result.out;
}

// On a home that cannot keep room for the output (fallocate unsupported) and fills up while the
// script runs, the script stops at its next line and its error output is lost: the failure
// says that it could not be written, and why.
TEST(SharedMachineRun, ErrorOutputLostToAFullHomeIsSaid) {
    Machine m("head -c 10M /dev/zero > " + STATE + "/filler 2>/dev/null\n");
    const auto result = m.run(SMALL_HOME + "as alice \"$DRIVER\" --no-kept-room install skrivo\n");
    const Lines lines = reported(result.out);
    ASSERT_FALSE(lines.empty()) << result.out << result.err;
    EXPECT_TRUE(std::regex_match(
        lines.back(),
        std::regex("FAILED: Installation failed: Installation script failed: exit status \\d+\\. "
                   "Its error output could not be written: .*No space left on device.*")))
        << result.out;
}

// Two users who install at once: one root script after the other, both whole; the second
// installer says whom it waits for. The same when the first installer is killed while its
// script runs: its script still runs, and the second waits for it.
TEST(SharedMachineRun, TwoUsersAtOnceInstallOneAfterTheOther) {
    {
        SCOPED_TRACE("both started at once");
        Machine m;
        const auto result = m.run(
            "as alice \"$DRIVER\" install skrivo > /tmp/alice.out 2>&1 &\n"
            "as bob \"$DRIVER\" install skrivo > /tmp/bob.out 2>&1 &\nwait\n");
        ASSERT_FALSE(result.timed_out);
        const Lines alice = reported(m.file("/tmp/alice.out"));
        const Lines bob = reported(m.file("/tmp/bob.out"));
        ASSERT_FALSE(alice.empty() || bob.empty()) << result.out << result.err;
        EXPECT_EQ(alice.back(), "OK") << m.file("/tmp/alice.out");
        EXPECT_EQ(bob.back(), "OK") << m.file("/tmp/bob.out");
        const std::string order = m.file(ORDER);
        const bool alice_first = order.starts_with("apt " + uid_of(m, "alice"));
        const std::string first = alice_first ? "alice" : "bob";
        const std::string second = alice_first ? "bob" : "alice";
        expect_one_after_the_other(order, uid_of(m, first), uid_of(m, second));
        const Lines& waited = alice_first ? bob : alice;
        ASSERT_GE(waited.size(), 3u);
        EXPECT_EQ(waited[2],
                  "LOG: Waiting for another installation or uninstallation to end, started by " +
                      first + " at HH:MM.");
        m.expect_log_viewer_whole();
    }
    {
        SCOPED_TRACE("the first installer killed");
        Machine m;
        const auto result = m.run(
            "as alice \"$DRIVER\" install skrivo > /tmp/alice.out 2>&1 &\nalice=$!\n"
            "until grep -qs apt " +
            ORDER +
            "; do sleep 0.05; done\n"
            "as bob \"$DRIVER\" install skrivo > /tmp/bob.out 2>&1 &\nbob=$!\n"
            "sleep 0.3\nkill -KILL $alice\nwait $bob\n");
        ASSERT_FALSE(result.timed_out);
        const Lines bob = reported(m.file("/tmp/bob.out"));
        ASSERT_GE(bob.size(), 3u) << result.out << result.err;
        EXPECT_EQ(bob[2],
                  "LOG: Waiting for another installation or uninstallation to end, started by "
                  "alice at HH:MM.");
        EXPECT_EQ(bob.back(), "OK");
        expect_one_after_the_other(m.file(ORDER), uid_of(m, "alice"), uid_of(m, "bob"));
        m.expect_log_viewer_whole();
    }
}

// The room is checked once the other user's root script has ended, not before the wait: what
// that script keeps in /tmp while it runs (its downloads) is free again by then.
TEST(SharedMachineRun, RoomIsCheckedOnceTheOtherUsersScriptHasEnded) {
    // The first root script keeps 24 MiB of a 48 MiB /tmp until the test lets it go on.
    Machine m(
        "if [ ! -e /tmp/go-on ]; then head -c 24M /dev/zero > /tmp/kept && : > /tmp/kept-full\n"
        "  until [ -e /tmp/go-on ]; do sleep 0.05; done; /opt/real/rm /tmp/kept; fi\n");
    const auto result = m.run(
        "mount -t tmpfs -o size=48m,mode=1777 tmpfs /tmp || exit 1\n"
        "as carol \"$DRIVER\" install skrivo > /var/carol.out 2>&1 &\n"
        "until [ -e /tmp/kept-full ]; do sleep 0.05; done\n"
        "as alice \"$DRIVER\" install skrivo > /var/alice.out 2>&1 &\nalice=$!\n"
        "until grep -qs Waiting /var/alice.out || ! kill -0 $alice 2>/dev/null; do sleep 0.05; "
        "done\n"
        ": > /tmp/go-on\nwait\n");
    ASSERT_FALSE(result.timed_out);
    const Lines carol = reported(m.file("/var/carol.out"));
    const Lines alice = reported(m.file("/var/alice.out"));
    ASSERT_GE(alice.size(), 3u) << result.out << result.err;
    EXPECT_EQ(alice[2],
              "LOG: Waiting for another installation or uninstallation to end, started by carol "
              "at HH:MM.");
    EXPECT_EQ(alice.back(), "OK") << m.file("/var/alice.out");
    ASSERT_FALSE(carol.empty()) << result.out << result.err;
    EXPECT_EQ(carol.back(), "OK") << m.file("/var/carol.out");
    expect_one_after_the_other(m.file(ORDER), uid_of(m, "carol"), uid_of(m, "alice"));
    m.expect_log_viewer_whole();
}

// A time zone whose clock shows six in the evening now: an hour that a twelve-hour clock
// writes otherwise.
struct EveningZone {
    int hours_ahead_of_utc = 0;

    static EveningZone now() {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        int ahead = (18 - utc.tm_hour + 24) % 24;
        if (ahead > 12) ahead -= 24;
        return {ahead};
    }
    // As TZ has it: the hours to add to the local time to get UTC.
    std::string tz() const { return "TST" + std::to_string(-hours_ahead_of_utc); }
    // The clock times "HH:MM" that it shows from a minute before `from` to a minute after `to`.
    std::set<std::string> clock_times(std::time_t from, std::time_t to) const {
        std::set<std::string> times;
        for (std::time_t t = from - 60; t <= to + 60; t += 30) {
            const std::time_t local = t + hours_ahead_of_utc * 3600;
            std::tm tm{};
            ::gmtime_r(&local, &tm);
            char text[8];
            std::strftime(text, sizeof text, "%H:%M", &tm);
            times.insert(text);
        }
        return times;
    }
};

// Another user's root script that outlives the waiting installer's limit. The installer says
// once whom it waits for, pauses between its looks at /proc (it takes next to no CPU time),
// and at its limit gives up with the same user and start time. The script's file lies in that
// user's private TMPDIR, where the waiting user cannot look at it, so its owner is read from
// the process that started it; the start time is the evening's, on a 24-hour clock.
TEST(SharedMachineRun, AnotherUsersScriptPastTheLimitEndsTheWait) {
    Machine m("until [ -e /tmp/go-on ]; do sleep 0.05; done\n");
    const EveningZone zone = EveningZone::now();
    const std::time_t started = std::time(nullptr);
    const auto result = m.run(
        "install -d -o carol -m 0700 /home/carol/tmp\n"
        "as carol env TMPDIR=/home/carol/tmp \"$DRIVER\" install skrivo > /var/carol.out 2>&1 &\n"
        "until grep -qs apt " +
        ORDER +
        "; do sleep 0.05; done\n"
        "as alice env TZ=" +
        zone.tz() +
        " \"$DRIVER\" --limit-ms 3000 install skrivo > /var/alice.out 2>&1 &\nalice=$!\n"
        "until grep -qs Waiting /var/alice.out || ! kill -0 $alice 2>/dev/null; do sleep 0.05; "
        "done\n"
        "waiter=$(pgrep -u alice -x engine_driver)\n"
        "cpu() { local s; read -r s < /proc/$waiter/stat && set -- ${s##*) } && "
        "echo $((${12} + ${13})); }\n"
        "before=$(cpu) && sleep 1 && after=$(cpu) && "
        "echo \"waiting took $((after - before)) of $(getconf CLK_TCK) ticks in a second\"\n"
        "for i in $(seq 100); do kill -0 $alice 2>/dev/null || break; sleep 0.1; done\n"
        "if kill -0 $alice 2>/dev/null; then echo 'still waiting 10 s later'; kill -KILL $waiter; "
        "fi\n"
        ": > /tmp/go-on\nwait\n");
    const std::time_t ended = std::time(nullptr);
    ASSERT_FALSE(result.timed_out);
    const std::string out = m.file("/var/alice.out");

    EXPECT_EQ(result.out.find("still waiting"), std::string::npos) << result.out;
    const std::string still_running =
        "Another installation or uninstallation is still running as root, started by carol at "
        "HH:MM.";
    Lines expected = refused(still_running);
    expected.insert(expected.begin() + 2,
                    "LOG: Waiting for another installation or uninstallation to end, started by "
                    "carol at HH:MM.");
    EXPECT_EQ(reported(out), expected) << out << result.err;

    const auto times = zone.clock_times(started, ended);
    const std::regex clock(R"( at (\d\d:\d\d)\.)");
    int shown = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), clock), end; it != end; ++it, ++shown) {
        EXPECT_TRUE(times.contains((*it)[1].str())) << (*it)[1] << " in " << zone.tz();
    }
    EXPECT_EQ(shown, 3) << out;

    std::smatch cpu;
    const std::regex cpu_line(R"(waiting took (-?\d+) of (\d+) ticks in a second)");
    ASSERT_TRUE(std::regex_search(result.out, cpu, cpu_line)) << result.out << result.err;
    // Looks four times a second take a few milliseconds; a loop without a pause takes a core.
    EXPECT_LT(std::stol(cpu[1]) * 10, std::stol(cpu[2])) << cpu[0];
}

// A user who holds the machine's lock for ever holds others up only for the run's time limit,
// and a script of her own under the installer's script name, run by her bash, holds nobody.
TEST(SharedMachineRun, LockHeldForEverByAnotherUserDoesNotStopAnInstall) {
    Machine m("");
    const auto result = m.run(
        "as carol sh -c 'echo \"sleep 600\" > /tmp/tovutools-abcdef.sh'\n"
        "as carol bash /tmp/tovutools-abcdef.sh &\n"
        "as carol flock /usr/bin/pkexec sleep 600 &\n"
        "until grep -qs FLOCK /proc/locks && pgrep -f tovutools-abcdef >/dev/null; do sleep 0.05; "
        "done\n"
        "as alice \"$DRIVER\" --limit-ms 4000 install skrivo\n");
    const Lines lines = reported(result.out);
    ASSERT_GE(lines.size(), 3u) << result.out << result.err;
    EXPECT_EQ(lines[2],
              "LOG: Waiting for another installation or uninstallation to end, started by carol "
              "at HH:MM.");
    EXPECT_EQ(lines.back(), "OK") << result.out;
    m.expect_log_viewer_whole();
}

// Ctrl+C while the installer waits for another user's install ends the wait at once, not at
// the end of the run's time limit.
TEST(SharedMachineRun, CtrlCEndsTheWaitForAnotherUser) {
    Machine m("");
    const auto result = m.run(
        "as carol flock /usr/bin/pkexec sleep 600 &\n"
        "until grep -qs FLOCK /proc/locks; do sleep 0.05; done\n"
        // Not through the function `as`: its subshell, which ignores SIGINT, would be $!.
        "setpriv --reuid=alice --regid=alice --init-groups env -i PATH=/usr/bin:/bin "
        "HOME=/home/alice LOGNAME=alice USER=alice \"$DRIVER\" --limit-ms 60000 install skrivo "
        "> /tmp/alice.out 2>&1 &\n"
        "alice=$!\n"
        "until grep -qs Waiting /tmp/alice.out; do sleep 0.05; done\n"
        "kill -INT $alice\n"
        "for i in $(seq 50); do kill -0 $alice 2>/dev/null || break; sleep 0.1; done\n"
        "kill -0 $alice 2>/dev/null && echo 'still waiting after 5 s'\n"
        "cat /tmp/alice.out\n");
    EXPECT_EQ(result.out.find("still waiting"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\nINTERRUPTED\n")) << result.out << result.err;
    EXPECT_EQ(m.file(ORDER), "");
}

}  // namespace
}  // namespace tovu
