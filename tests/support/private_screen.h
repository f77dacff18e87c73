#pragma once

// An X server of the test's own (Xvfb), optionally at a chosen density and with a window
// manager, for child processes to show their windows on. Tests that click and type need a
// screen nobody else draws on: other tests running at the same time open windows of the same
// size at the same centred place, and the pointer and the keyboard focus belong to the whole
// display. It listens only on an abstract socket, which belongs to the test's network
// namespace (the sandbox reaches it through --share-net); Xvfb picks a free display number.
// The test process itself never connects to it: Tk and Xlib keep a display open for the life
// of the process and end it when that server goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tovu::test {

// Starts `argv` with /dev/null as input and `output` (created, or truncated) as its output
// and errors; `close_fd`, when given, is closed in the child (the other descriptors of pipe()
// are inherited: no close-on-exec).
inline pid_t spawn_detached(const std::vector<std::string>& argv,
                            const std::string& output = "/dev/null", int close_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (close_fd >= 0) posix_spawn_file_actions_addclose(&actions, close_fd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

class PrivateScreen {
  public:
    // Xvfb's own density on a 1280x1024 screen.
    PrivateScreen() : PrivateScreen(std::nullopt, "1280x1024x24", false) {}
    // `dpi` on a screen of the usual size for it (1920x1080 at 96 DPI, 3840x2160 at 192).
    explicit PrivateScreen(int dpi, bool window_manager = false)
        : PrivateScreen(
              dpi, std::to_string(1920 * dpi / 96) + "x" + std::to_string(1080 * dpi / 96) + "x24",
              window_manager) {}
    // `dpi` on a screen of `width` by `height` pixels (a HiDPI laptop's X screen often says
    // 96 DPI at 3840x2160). The server keeps what clients set on the root window (the
    // desktop's resources) after they leave; Xvfb would otherwise reset it.
    PrivateScreen(int dpi, int width, int height)
        : PrivateScreen(dpi, std::to_string(width) + "x" + std::to_string(height) + "x24", false,
                        true) {}
    ~PrivateScreen() { stop(); }
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    // The value for DISPLAY, e.g. ":3".
    const std::string& display() const { return display_; }

  private:
    PrivateScreen(std::optional<int> dpi, const std::string& size, bool window_manager,
                  bool keep_root_properties = false) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
        // Xvfb writes the display number through the pipe once it accepts connections.
        std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(pipe_fds[1])};
        if (dpi) argv.insert(argv.end(), {"-dpi", std::to_string(*dpi)});
        if (keep_root_properties) argv.push_back("-noreset");
        argv.insert(argv.end(), {"-screen", "0", size, "-nolisten", "tcp", "-nolisten", "unix"});
        try {
            xvfb_ = spawn_detached(argv, "/dev/null", pipe_fds[0]);
        } catch (...) {
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            throw;
        }
        ::close(pipe_fds[1]);
        std::string number;
        char c = 0;
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("Xvfb did not start");
        }
        display_ = ":" + number;
        if (window_manager) {
            window_manager_ =
                spawn_detached({"env", "DISPLAY=" + display_, "openbox", "--sm-disable"});
            wait_for_window_manager();
        }
    }

    // The window manager announces itself on the root window once it manages the screen.
    void wait_for_window_manager() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t probe =
                spawn_detached({"sh", "-c",
                                "xprop -display \"$1\" -root _NET_SUPPORTING_WM_CHECK | "
                                "grep -q 'window id'",
                                "sh", display_});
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
            while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            *pid = -1;
        }
    }

    pid_t xvfb_ = -1;
    pid_t window_manager_ = -1;
    std::string display_;
};

}  // namespace tovu::test
