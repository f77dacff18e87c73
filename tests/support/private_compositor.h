#pragma once

// A headless Wayland compositor of the test's own with XWayland (Debian's weston or sway),
// for a child process to show its window on as it would in a Wayland session. It runs in the
// project's sandbox (tools/sandbox), which shares the test's loopback-only network namespace:
// XWayland listens on an abstract socket there, and its lock files and /tmp/.X11-unix stay in
// the sandbox's overlay, so it never meets the machine's own X servers. The Wayland socket is
// in a runtime folder of the test's own (XDG_RUNTIME_DIR). sway refuses to run as root; it runs
// as the unprivileged `nobody`, and lets root's X clients in with xhost.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/private_screen.h"
#include "support/test_env.h"

extern char** environ;

namespace tovu::test {

class PrivateCompositor {
  public:
    enum Kind { WESTON, SWAY };
    struct Options {
        Kind kind = WESTON;
        // The output's size in logical pixels (what the desktop shows at `scale`) and its
        // integer scale: a 3840x2160 monitor at 200 % is 1920x1080 at scale 2.
        int width = 1920;
        int height = 1080;
        int scale = 1;
        // sway: windows tiled one above the other, not side by side.
        bool split_vertically = false;
    };

    explicit PrivateCompositor(const Options& options) : options_(options) {
        namespace fs = std::filesystem;
        // The unprivileged compositor must reach its folders below ours.
        fs::permissions(dir_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        runtime_ = dir_ / "runtime";
        home_ = dir_ / "home";
        fs::create_directories(runtime_);
        fs::create_directories(home_);
        fs::permissions(runtime_, fs::perms::owner_all);
        std::vector<std::string> command;
        std::vector<std::string> sandbox = {(source_dir() / "tools/sandbox").string(),
                                            "--upper",
                                            (dir_ / "upper").string(),
                                            "--share-net",
                                            "--bind",
                                            runtime_.string(),
                                            "--bind",
                                            home_.string(),
                                            "--setenv",
                                            "XDG_RUNTIME_DIR=" + runtime_.string(),
                                            "--setenv",
                                            "HOME=" + home_.string()};
        std::string user = "root";
        if (options.kind == WESTON) {
            wayland_display_ = "wayland-test";
            command = {"weston",
                       "--backend=headless-backend.so",
                       "--use-pixman",
                       "--xwayland",
                       "--debug",  // for weston-screenshooter
                       "--idle-time=0",
                       "--socket=" + wayland_display_,
                       "--width=" + std::to_string(options.width),
                       "--height=" + std::to_string(options.height),
                       "--scale=" + std::to_string(options.scale)};
        } else {
            user = "nobody";
            for (const auto& folder : {runtime_, home_}) {
                if (::chown(folder.c_str(), NOBODY, NOBODY) != 0) {
                    throw std::runtime_error("cannot hand " + folder.string() + " to nobody");
                }
            }
            // The output's mode is in the monitor's own pixels.
            write_file(home_ / "config",
                       "output HEADLESS-1 resolution " +
                           std::to_string(options.width * options.scale) + "x" +
                           std::to_string(options.height * options.scale) + " scale " +
                           std::to_string(options.scale) +
                           "\nxwayland enable\n"
                           "exec xhost +si:localuser:root\n" +
                           (options.split_vertically ? "default_orientation vertical\n" : ""));
            for (const char* setting :
                 {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"}) {
                sandbox.insert(sandbox.end(), {"--setenv", setting});
            }
            command = {"sway", "--config", (home_ / "config").string()};
        }
        // Root inside the sandbox gives the X sockets' folder a private tmpfs (the sandbox
        // would otherwise share the machine's), then becomes the compositor's user.
        sandbox.insert(sandbox.end(),
                       {"--", "bash", "-c",
                        "mkdir -p /tmp/.X11-unix && "
                        "mount -t tmpfs -o mode=1777,nosuid,nodev tovu-x11 /tmp/.X11-unix && "
                        "user=$1 && shift && "
                        "if [[ $user == root ]]; then exec \"$@\"; fi && "
                        "exec setpriv --reuid=\"$user\" --regid=\"$user\" --clear-groups -- \"$@\"",
                        "bash", user == "root" ? "root" : std::to_string(NOBODY)});
        sandbox.insert(sandbox.end(), command.begin(), command.end());
        compositor_ = spawn_detached(sandbox, (dir_ / "compositor.log").string());
        try {
            wait_until_ready();
        } catch (...) {
            stop();
            throw;
        }
    }
    ~PrivateCompositor() { stop(); }
    PrivateCompositor(const PrivateCompositor&) = delete;
    PrivateCompositor& operator=(const PrivateCompositor&) = delete;

    // XWayland's display, e.g. ":0".
    const std::string& display() const { return display_; }
    // What a Wayland session sets for its programs.
    std::vector<std::string> session_environment() const {
        return {"WAYLAND_DISPLAY=" + wayland_display_, "XDG_RUNTIME_DIR=" + runtime_.string(),
                "XDG_SESSION_TYPE=wayland"};
    }

    // The compositor's picture of its output (what the user sees) as a PNG at `file`.
    // A compositor paints a large output some time after the window has appeared (pixman
    // draws a 3840x2160 output in software): a picture without a lit pixel is taken again.
    void screenshot(const std::filesystem::path& file) const {
        for (int attempt = 0; attempt < 20; ++attempt) {
            shoot(file);
            const auto brightest = platform::run_process(
                {"convert", file.string(), "-format", "%[fx:maxima]", "info:"});
            if (brightest.exit_status != 0 || brightest.out != "0") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

  private:
    void shoot(const std::filesystem::path& file) const {
        platform::ProcessOptions bounded;
        bounded.deadline = std::chrono::seconds(60);
        TempDir folder("tovu-screenshot");
        std::vector<std::string> environment = {"env", "--chdir=" + folder.path().string()};
        for (const auto& setting : session_environment()) environment.push_back(setting);
        if (options_.kind == SWAY) {
            environment.insert(environment.end(), {"grim", file.string()});
            const auto shot = platform::run_process(environment, bounded);
            if (shot.exit_status != 0) throw std::runtime_error("grim failed: " + shot.err);
            return;
        }
        // weston-screenshooter writes a file named by the time into its folder.
        environment.push_back("weston-screenshooter");
        const auto shot = platform::run_process(environment, bounded);
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::filesystem::copy_file(entry.path(), file,
                                       std::filesystem::copy_options::overwrite_existing);
            return;
        }
        throw std::runtime_error("weston-screenshooter made no picture: " + shot.err);
    }

  public:
    // Whether X input reaches windows: the headless weston has no input devices, and
    // xdotool's input there ends XWayland.
    bool takes_clicks() const { return options_.kind == SWAY; }

    // What the compositor printed so far, for failure messages.
    std::string log() const {
        std::error_code error;
        return std::filesystem::exists(dir_ / "compositor.log", error)
                   ? read_file(dir_ / "compositor.log")
                   : "";
    }

  private:
    static constexpr uid_t NOBODY = 65534;

    // XWayland's lock file in the sandbox's /tmp names its display; the display is ready once
    // the compositor's window manager has announced itself on it (weston and sway start
    // XWayland at the first client, which this is).
    void wait_until_ready() {
        using clock = std::chrono::steady_clock;
        const auto deadline = clock::now() + std::chrono::seconds(60);
        const auto tmp = dir_ / "upper/tmp";
        while (clock::now() < deadline) {
            if (::waitpid(compositor_, nullptr, WNOHANG) == compositor_) {
                compositor_ = -1;
                throw std::runtime_error("the compositor ended at its start:\n" + log());
            }
            // Looked for afresh each time: a lock file stays only where XWayland listens (it
            // passes over a display whose socket is taken in this network namespace).
            display_.clear();
            {
                for (int number = 0; number < 32 && display_.empty(); ++number) {
                    std::error_code error;
                    if (std::filesystem::exists(tmp / (".X" + std::to_string(number) + "-lock"),
                                                error)) {
                        display_ = ":" + std::to_string(number);
                    }
                }
            }
            if (options_.kind == SWAY && wayland_display_.empty()) {
                std::error_code error;
                for (const auto& entry : std::filesystem::directory_iterator(runtime_, error)) {
                    const auto name = entry.path().filename().string();
                    if (name.rfind("wayland-", 0) == 0 && entry.is_socket())
                        wayland_display_ = name;
                }
            }
            if (!display_.empty() && !wayland_display_.empty()) {
                platform::ProcessOptions quiet;
                quiet.deadline = std::chrono::seconds(20);
                const auto probe = platform::run_process(
                    {"xprop", "-display", display_, "-root", "_NET_SUPPORTING_WM_CHECK"}, quiet);
                if (probe.exit_status == 0 && probe.out.find("window id") != std::string::npos) {
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        throw std::runtime_error("the compositor's XWayland was not ready after 60 s (display '" +
                                 display_ + "', Wayland '" + wayland_display_ + "'):\n" + log());
    }

    void stop() {
        if (compositor_ <= 0) return;
        // The sandbox ends everything inside on SIGTERM.
        ::kill(compositor_, SIGTERM);
        while (::waitpid(compositor_, nullptr, 0) < 0 && errno == EINTR) {
        }
        compositor_ = -1;
    }

    Options options_;
    TempDir dir_{"tovu-compositor"};
    std::filesystem::path runtime_;
    std::filesystem::path home_;
    std::string display_;
    std::string wayland_display_;
    pid_t compositor_ = -1;
};

}  // namespace tovu::test
