#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/interrupt.h"
#include "support/test_env.h"

namespace tovu::platform {
namespace {

using namespace std::chrono_literals;

TEST(Process, CapturesStdoutAndStderrSeparatelyWithExitStatus) {
    const auto result = run_process({"sh", "-c", "printf 'out\\nput'; printf err >&2; exit 3"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.out, "out\nput");
    EXPECT_EQ(result.err, "err");
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
    const auto result = run_process({"printf", "%s|", "a b", "$(id)", "; rm -rf /", "{[\"]}"});
    EXPECT_EQ(result.out, "a b|$(id)|; rm -rf /|{[\"]}|");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
    const auto result = run_process(
        {"sh", "-c",
         "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2"});
    EXPECT_EQ(result.out.size(), 300000u);
    EXPECT_EQ(result.err.size(), 300000u);
}

TEST(Process, MissingProgramIsAStartFailureWithTheSystemText) {
    try {
        run_process({"tovu-no-such-program"});
        FAIL() << "expected ProcessStartError";
    } catch (const ProcessStartError& e) {
        EXPECT_EQ(e.error_number(), ENOENT);
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: 'tovu-no-such-program'");
    }
}

TEST(Process, DeadlineEndsTheChildAndItsProcessGroup) {
    test::TempDir dir;
    const std::string marker = (dir / "grandchild.pid").string();
    const auto start = std::chrono::steady_clock::now();
    ProcessOptions options;
    options.deadline = 300ms;
    const auto result =
        run_process({"sh", "-c", "sleep 30 & echo $! > " + marker + "; wait"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const int grandchild = std::stoi(test::read_file(marker));
    // The grandchild was in the same group and got the signal too (it may linger as a
    // zombie until its new parent reaps it).
    const auto alive = [grandchild] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    };
    for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive());
}

TEST(Process, ChildIgnoringTerminationIsKilledAndNeverHangsTheCaller) {
    ProcessOptions options;
    options.deadline = 200ms;
    options.kill_grace = 500ms;
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        run_process({"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, options);
    EXPECT_TRUE(result.timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Seen from outside: a program whose child's output is discarded shows none of it, one
// whose child inherits shows all of it, on the right stream; neither collects any.
TEST(Process, DiscardedOutputGoesNowhereAndInheritedOutputToOurOwnStreams) {
    const auto discard = run_process({test::driver_path("process_driver"), "discard"});
    EXPECT_EQ(discard.out, "status 3 collected 0 0\n");
    EXPECT_EQ(discard.err, "");
    const auto inherit = run_process({test::driver_path("process_driver"), "inherit"});
    EXPECT_EQ(inherit.out, "child out\nstatus 3 collected 0 0\n");
    EXPECT_EQ(inherit.err, "child err\n");
}

// A child starts with /dev/null as input, whatever ours is, and with no descriptor but 0
// to 2, even those that we opened without close-on-exec (as libraries do).
TEST(Process, ChildGetsNoTerminalAndNoOtherDescriptors) {
    int ours[2];
    ASSERT_EQ(::pipe(ours), 0);  // not close-on-exec
    const int saved_input = ::dup(STDIN_FILENO);
    ASSERT_GE(::dup2(ours[0], STDIN_FILENO), 0);
    // Only the shell's own look at its descriptors: no pipeline, no folder listing.
    std::string look = "readlink /proc/self/fd/0; for fd in";
    for (const int fd : {saved_input, ours[0], ours[1]}) look += " " + std::to_string(fd);
    look += "; do if [ -e /proc/$$/fd/$fd ]; then echo open $fd; fi; done";
    const auto result = run_process({"sh", "-c", look});
    ::dup2(saved_input, STDIN_FILENO);
    for (const int fd : {saved_input, ours[0], ours[1]}) ::close(fd);
    EXPECT_EQ(result.out, "/dev/null\n");
}

TEST(Process, SignalledChildReportsTheSignalNumber) {
    const auto result = run_process({"sh", "-c", "kill -KILL $$"});
    EXPECT_EQ(result.exit_status, 128 + SIGKILL);
}

// A Ctrl+C, with the child's started program spared: a child that still runs the program it
// was started as (a pkexec that asks for the password) is ended; one that has made way for
// another (pkexec's command, running as root) runs on and is handed over. Either way the
// interrupt is taken: the window around the action goes on.
TEST(Process, CtrlCEndsTheStartedProgramButSparesTheOneItMadeWayFor) {
    install_interrupt_handler();
    struct Case {
        std::vector<std::string> argv;
        bool spared;
    };
    for (const Case& c : {Case{{"sleep", "5"}, false}, Case{{"sh", "-c", "exec sleep 1"}, true}}) {
        SCOPED_TRACE(c.argv.front());
        ProcessOptions options;
        options.on_interrupt = OnInterrupt::spare_started_command;
        int looks = 0;
        // After a few looks, once an exec of the child has had its time.
        options.while_running = [&looks](int) {
            if (++looks == 5) ::raise(SIGINT);
        };
        const auto result = run_process(c.argv, options);
        EXPECT_TRUE(result.interrupted);
        EXPECT_FALSE(interrupt_pending());
        ASSERT_EQ(result.still_running != nullptr, c.spared);
        if (result.still_running) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!result.still_running->poll() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(20ms);
            }
            EXPECT_EQ(result.still_running->exit_status(), 0);
        }
    }
}

}  // namespace
}  // namespace tovu::platform
