#pragma once

// An X server of the test's own (Xvfb) at a chosen density, optionally with a window
// manager, for a child process to show its windows on. The test process itself never
// connects to it: Tk and Xlib keep a display open for the life of the process and end it
// when that server goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tovu::test {

class PrivateScreen {
  public:
    explicit PrivateScreen(int dpi, bool window_manager = false) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        // Xvfb tells its display number through the pipe; it listens on the abstract
        // socket alone, which belongs to the test's own network namespace.
        xvfb_ =
            spawn({"Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-dpi", std::to_string(dpi),
                   "-screen", "0", screen_size(dpi), "-nolisten", "tcp", "-nolisten", "unix"},
                  pipe_fds[1]);
        ::close(pipe_fds[1]);
        std::string number;
        char c;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not start");
        }
        display_ = ":" + number;
        if (window_manager) {
            window_manager_ = spawn({"env", "DISPLAY=" + display_, "openbox", "--sm-disable"}, -1);
            wait_for_window_manager();
        }
    }
    ~PrivateScreen() { stop(); }
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    const std::string& display() const { return display_; }

  private:
    // A screen of the usual size for its density: 1920x1080 at 96 DPI, 3840x2160 at 192.
    static std::string screen_size(int dpi) {
        return std::to_string(1920 * dpi / 96) + "x" + std::to_string(1080 * dpi / 96) + "x24";
    }

    // Starts `argv` with /dev/null as input and output; `keep_fd` stays open in the child.
    static pid_t spawn(const std::vector<std::string>& argv, int keep_fd) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        (void)keep_fd;  // pipe() fds are inherited: no close-on-exec
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
        return pid;
    }

    // The window manager announces itself on the root window once it manages the screen.
    void wait_for_window_manager() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t probe = spawn({"sh", "-c",
                                       "xprop -display \"$1\" -root _NET_SUPPORTING_WM_CHECK | "
                                       "grep -q 'window id'",
                                       "sh", display_},
                                      -1);
            int status = 0;
            ::waitpid(probe, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        throw std::runtime_error("the window manager did not start");
    }

    void stop() {
        for (pid_t* pid : {&window_manager_, &xvfb_}) {
            if (*pid <= 0) continue;
            ::kill(*pid, SIGTERM);
            ::waitpid(*pid, nullptr, 0);
            *pid = -1;
        }
    }

    pid_t xvfb_ = -1;
    pid_t window_manager_ = -1;
    std::string display_;
};

// Set in a child that runs one test again (see run_test_again).
inline bool in_test_child() { return std::getenv("TOVU_TEST_CHILD") != nullptr; }

// The full gtest name of the running test, for --gtest_filter.
inline std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace tovu::test

// ---------------------------------------------------------------------------------------
// One test run again inside the project's sandbox (tools/sandbox), where the system icon
// folder below /usr/share is the test's own to make or remove.

#include <filesystem>

#include "support/test_env.h"

namespace tovu::test {

inline constexpr const char* SYSTEM_ICON_FOLDER = "/usr/share/icons/tovu-icons";

// In the test process: runs the running test again in the sandbox and fails it with the
// child's output when the child fails; returns true there. In the child: false.
inline bool ran_in_sandbox() {
    if (in_test_child()) {
        EXPECT_TRUE(std::filesystem::exists("/run/tovu-sandbox")) << "not in the sandbox";
        return false;
    }
    TempDir upper("tovu-ui-sandbox");
    SandboxOptions options;
    options.setenv.push_back("TOVU_TEST_CHILD=1");
    const auto child = run_in_sandbox(upper.path(),
                                      {std::filesystem::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=" + current_test_name()},
                                      options);
    EXPECT_EQ(child.exit_status, 0) << child.out << child.err;
    return true;
}

}  // namespace tovu::test
