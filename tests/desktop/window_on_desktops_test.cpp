// The shipped demo executable on the desktops users start it on: Wayland sessions (weston,
// sway), where Tk draws through XWayland while the session also names its Wayland display, and
// small screens with the desktop's Xft.dpi. Read from outside as the user meets it: the X
// window's size and place on the X screen, its three buttons whole and on the screen, a real
// click on one, its answers to the desktop's ping while it works, and the compositor's own
// picture in build/demo-screenshots/.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/ping_answers.h"
#include "support/private_compositor.h"
#include "support/private_screen.h"
#include "support/test_env.h"
#include "ui/private_desktop.h"

extern char** environ;

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::PrivateCompositor;

// The window as drawn for a 96 DPI screen, and the room its title bar takes above it there.
constexpr int BASE_WIDTH = 450;
constexpr int BASE_HEIGHT = 580;
constexpr int TITLE_BAR_ROOM = 40;
const std::string WINDOW_TITLE = "tovutoolsinstaller v1.1.6";
const std::string REFRESH_DONE = "Log: === Status refresh completed ===";

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool contains(const Rect& r) const {
        return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
    }
};

// The part of `a` inside `b`.
Rect overlap(const Rect& a, const Rect& b) {
    const int x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    return {x, y, std::min(a.right(), b.right()) - x, std::min(a.bottom(), b.bottom()) - y};
}

std::string text(const Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) +
           "," + std::to_string(r.y);
}

// What the rules give on a desktop of `desktop_factor` whose available area is `area`: the
// factor, lowered in quarter steps until the window and its title bar fit, and the height.
struct Expected {
    double factor;
    int height;
    int title_bar;
};

Expected expected_window(double desktop_factor, const Rect& area) {
    const int title_bar = static_cast<int>(std::lround(TITLE_BAR_ROOM * desktop_factor));
    double factor = desktop_factor;
    while (factor > 1.0 &&
           (BASE_WIDTH * factor > area.width || BASE_HEIGHT * factor + title_bar > area.height)) {
        factor -= 0.25;
    }
    const int full = static_cast<int>(std::lround(BASE_HEIGHT * factor));
    return {factor, std::min(full, area.height - title_bar), title_bar};
}

platform::ProcessResult run(const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.deadline = std::chrono::seconds(30);
    return platform::run_process(argv, options);
}

int field(const std::string& output, const std::string& label) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(label + R"(\s+(-?\d+))"))) {
        throw std::runtime_error("no '" + label + "' in:\n" + output);
    }
    return std::stoi(match[1]);
}

// One window of `xwininfo -tree` and the windows below it.
struct XWindow {
    std::string id;
    Rect rect;  // on the screen
    std::vector<XWindow> children;
};

// The tree below window `id` (itself the root of the result). xwininfo indents each level by
// three spaces more and gives every window's absolute place last.
XWindow window_tree(const std::string& display, const std::string& id) {
    const auto tree = run({"xwininfo", "-display", display, "-id", id, "-tree"});
    const auto info = run({"xwininfo", "-display", display, "-id", id});
    XWindow top{
        id,
        {field(info.out, "Absolute upper-left X:"), field(info.out, "Absolute upper-left Y:"),
         field(info.out, "Width:"), field(info.out, "Height:")},
        {}};
    static const std::regex LINE(
        R"(^( *)(0x[0-9a-f]+) .*  (\d+)x(\d+)[+-]-?\d+[+-]-?\d+  \+(-?\d+)\+(-?\d+)$)");
    std::vector<std::pair<std::size_t, XWindow*>> path{{0, &top}};
    std::istringstream lines(tree.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, LINE)) continue;
        const std::size_t indent = m[1].length();
        while (path.size() > 1 && path.back().first >= indent) path.pop_back();
        auto& parent = *path.back().second;
        parent.children.push_back(
            {m[2], {std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[3]), std::stoi(m[4])}, {}});
        path.emplace_back(indent, &parent.children.back());
    }
    return top;
}

// The three buttons, left to right, each with the windows around it (innermost last): the
// row below the window's content whose three children are the buttons.
struct Button {
    Rect rect;
    std::vector<Rect> around;
};

std::vector<Button> find_buttons(const XWindow& toplevel) {
    std::vector<Button> found;
    std::function<void(const XWindow&, std::vector<Rect>)> walk = [&](const XWindow& w,
                                                                      std::vector<Rect> around) {
        around.push_back(w.rect);
        const bool row = w.children.size() == 3 &&
                         std::all_of(w.children.begin(), w.children.end(),
                                     [](const XWindow& c) { return c.children.empty(); });
        if (row && (found.empty() || w.rect.y > found.front().around.back().y)) {
            found.clear();
            for (const auto& c : w.children) found.push_back({c.rect, around});
        }
        for (const auto& c : w.children) walk(c, around);
    };
    walk(toplevel, {});
    std::sort(found.begin(), found.end(),
              [](const Button& a, const Button& b) { return a.rect.x < b.rect.x; });
    return found;
}

// The demo executable started as a desktop starts it: a fresh working folder, TMPDIR and home,
// on `display`, with the session's own variables; ended with its process group.
class DemoWindow {
  public:
    DemoWindow(const std::string& display, const std::vector<std::string>& session) {
        const fs::path work = folder_ / "work";
        const fs::path tmp = folder_ / "tmp";
        fs::create_directories(work);
        fs::create_directories(tmp);
        std::vector<std::string> argv = {"env",
                                         "-u",
                                         "WAYLAND_DISPLAY",
                                         "-u",
                                         "XDG_RUNTIME_DIR",
                                         "--chdir=" + work.string(),
                                         "DISPLAY=" + display,
                                         "TMPDIR=" + tmp.string(),
                                         "HOME=" + folder_.path().string(),
                                         "XDG_CONFIG_HOME=" + folder_.path().string(),
                                         "XDG_STATE_HOME=" + folder_.path().string()};
        argv.insert(argv.end(), session.begin(), session.end());
        argv.push_back((test::build_dir() / "tovutools-installer-demo").string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, console_path().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const int error = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) throw std::runtime_error("cannot start the demo executable");
    }
    ~DemoWindow() {
        ::kill(-pid_, SIGTERM);
        for (int tries = 0; tries < 100; ++tries) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    DemoWindow(const DemoWindow&) = delete;
    DemoWindow& operator=(const DemoWindow&) = delete;

    std::string console() const {
        std::error_code error;
        return fs::exists(console_path(), error) ? test::read_file(console_path()) : "";
    }
    int count(const std::string& line) const {
        int n = 0;
        std::istringstream lines(console());
        for (std::string l; std::getline(lines, l);) n += l == line ? 1 : 0;
        return n;
    }
    // Waits up to `seconds` until `line` has come `times` times.
    bool wait_for(const std::string& line, int times, int seconds) const {
        for (int tries = 0; tries < seconds * 10; ++tries) {
            if (count(line) >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    fs::path console_path() const { return folder_ / "console.txt"; }

    test::TempDir folder_{"tovu-desktop-demo"};
    pid_t pid_ = -1;
};

// What a case knows about its desktop.
struct Desktop {
    std::string name;           // the screenshot's name
    std::string display;        // the X display Tk draws on
    double desktop_factor = 1;  // what the desktop asks for (Xft.dpi, else the density)
    bool tiled = false;         // the window manager decides the window's size
    bool honours_position = false;
    bool takes_clicks = true;  // X input reaches the window (PrivateCompositor::takes_clicks)
    // The monitor the window belongs on (the X screen when none is given).
    std::optional<Rect> monitor;
    // The window manager's work area of the desktop shown (none: it sets none).
    std::optional<Rect> work_area;
    std::vector<std::string> session;                 // the session's variables
    std::function<void(const fs::path&)> screenshot;  // the user's picture
    std::function<std::string()> compositor_log = [] { return std::string(); };
    // Makes the window smaller than it chose, as a tiling window manager does (none: it keeps
    // its size).
    std::function<void(const std::string& id)> squeeze;
};

std::optional<std::string> find_window(const std::string& display, int seconds) {
    for (int tries = 0; tries < seconds * 5; ++tries) {
        const auto found = run({"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible",
                                "--name", "^" + WINDOW_TITLE + "$"});
        std::istringstream ids(found.out);
        std::string id;
        if (std::getline(ids, id) && !id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

Rect x_screen(const std::string& display) {
    const auto info = run({"xwininfo", "-display", display, "-root"});
    return {0, 0, field(info.out, "Width:"), field(info.out, "Height:")};
}

// The minimum size the program asks of the window manager.
std::optional<std::pair<int, int>> minimum_size(const std::string& display, const std::string& id) {
    const auto hints = run({"xprop", "-display", display, "-id", id, "WM_NORMAL_HINTS"});
    std::smatch m;
    if (!std::regex_search(hints.out, m, std::regex(R"(minimum size: (\d+) by (\d+))"))) {
        return std::nullopt;
    }
    return std::make_pair(std::stoi(m[1]), std::stoi(m[2]));
}

// Starts the demo on `desktop` and checks its window there.
void check_window_on(const Desktop& desktop) {
    DemoWindow demo(desktop.display, desktop.session);
    const auto id = find_window(desktop.display, 90);
    ASSERT_TRUE(id) << "no window '" << WINDOW_TITLE << "' after 90 s\nconsole:\n"
                    << demo.console() << "\ncompositor:\n"
                    << desktop.compositor_log();
    ASSERT_TRUE(demo.wait_for(REFRESH_DONE, 1, 90)) << demo.console();
    // The buttons' height in the window of its own size, before it is squeezed.
    std::vector<int> whole_heights;
    if (desktop.squeeze) {
        for (const auto& button : find_buttons(window_tree(desktop.display, *id))) {
            whole_heights.push_back(button.rect.height);
        }
        ASSERT_EQ(whole_heights.size(), 3u) << "no button row in the window of its own size";
        desktop.squeeze(*id);
        if (::testing::Test::HasFatalFailure()) return;
    }

    fs::create_directories(test::build_dir() / "demo-screenshots");
    desktop.screenshot(test::build_dir() / "demo-screenshots" /
                       ("desktop-" + desktop.name + ".png"));

    const Rect screen = x_screen(desktop.display);
    const XWindow toplevel = window_tree(desktop.display, *id);
    const Rect& window = toplevel.rect;
    const Rect monitor = desktop.monitor.value_or(screen);
    // The room: the monitor less the panels the work area leaves out.
    const Rect room = desktop.work_area ? overlap(monitor, *desktop.work_area) : monitor;
    const Expected expected = expected_window(desktop.desktop_factor, room);
    const std::string seen =
        "window " + text(window) + " on a " + text(screen) + " screen (factor " +
        std::to_string(window.height / double(BASE_HEIGHT)) + " by its height), expected factor " +
        std::to_string(expected.factor) + ", height " + std::to_string(expected.height);
    SCOPED_TRACE(seen + " in a room of " + text(room));

    EXPECT_TRUE(screen.contains(window)) << "the window is not on the screen";
    const auto minimum = minimum_size(desktop.display, *id);
    ASSERT_TRUE(minimum) << "no minimum size";
    EXPECT_EQ(minimum->second, expected.height) << "minimum height";
    EXPECT_LE(minimum->first, room.width) << "minimum width";
    if (!desktop.tiled) {
        EXPECT_EQ(window.height, expected.height);
        // As wide as drawn (or as its header needs), cut only to the room's width.
        const int full_width = static_cast<int>(std::lround(BASE_WIDTH * expected.factor));
        EXPECT_GE(window.width, std::min(full_width, room.width));
        EXPECT_LE(window.width, room.width);
    }
    if (desktop.honours_position) {
        // Centred on the monitor, then moved so that the window and its title bar lie in the
        // room. The position Tk asks for is the frame's top left corner, where a window
        // manager puts the title bar; here, with none, the window itself stands there.
        const Rect with_title_bar{window.x, window.y, window.width,
                                  window.height + expected.title_bar};
        EXPECT_TRUE(room.contains(with_title_bar)) << "the window and its title bar leave the room";
        const int centred_x = monitor.x + (monitor.width - window.width) / 2;
        const int centred_y = monitor.y + (monitor.height - window.height) / 2;
        EXPECT_EQ(window.x, std::max(std::min(centred_x, room.right() - window.width), room.x))
            << "not centred across";
        EXPECT_EQ(window.y,
                  std::max(std::min(centred_y, room.bottom() - with_title_bar.height), room.y))
            << "not centred down, with its title bar in the room";
    }

    const auto buttons = find_buttons(toplevel);
    ASSERT_EQ(buttons.size(), 3u) << "the button row is not among the window's X windows";

    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const auto& button = buttons[i];
        if (!whole_heights.empty()) {
            EXPECT_EQ(button.rect.height, whole_heights[i])
                << "button " << text(button.rect) << " squeezed with the window";
        }
        for (const auto& around : button.around) {
            EXPECT_TRUE(around.contains(button.rect))
                << "button " << text(button.rect) << " cut by " << text(around);
        }
        EXPECT_TRUE(screen.contains(button.rect)) << "button " << text(button.rect) << " off";
    }

    if (!desktop.takes_clicks) return;
    // Refresh Status (the rightmost), clicked in its middle, refreshes.
    const Rect& refresh = buttons.back().rect;
    const int before = demo.count(REFRESH_DONE);
    const auto click = run({"env", "DISPLAY=" + desktop.display, "xdotool", "mousemove", "--sync",
                            std::to_string(refresh.x + refresh.width / 2),
                            std::to_string(refresh.y + refresh.height / 2), "click", "1"});
    ASSERT_EQ(click.exit_status, 0) << click.err;
    EXPECT_TRUE(demo.wait_for(REFRESH_DONE, before + 1, 30))
        << "a click on Refresh Status refreshed nothing\n"
        << demo.console();
}

std::function<void(const fs::path&)> x_screenshot(const std::string& display) {
    return [display](const fs::path& file) {
        const auto shot = run({"import", "-display", display, "-window", "root", file.string()});
        ASSERT_EQ(shot.exit_status, 0) << shot.err;
    };
}

Desktop on_compositor(const PrivateCompositor& compositor, const std::string& name) {
    Desktop desktop;
    desktop.name = name;
    desktop.display = compositor.display();
    desktop.session = compositor.session_environment();
    desktop.screenshot = [&compositor](const fs::path& file) { compositor.screenshot(file); };
    desktop.compositor_log = [&compositor] { return compositor.log(); };
    desktop.takes_clicks = compositor.takes_clicks();
    return desktop;
}

// A port on loopback that takes connections (the kernel completes them) and never says a word,
// as a server does that hangs in its TLS handshake.
class SilentPort {
  public:
    explicit SilentPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0) {
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        }
    }
    ~SilentPort() { ::close(fd_); }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

  private:
    int fd_;
};

// Under XWayland as on X11, the window answers the desktop's "are you alive?" ping
// (_NET_WM_PING) while its first refresh waits on a repository that never answers: a desktop
// offers to force-quit a window that leaves it unanswered for about 5 s.
TEST(WindowOnDesktops, WestonWindowAnswersItsPingsWhileTheRefreshWaits) {
    const SilentPort internet(TOVU_DEMO_INTERNET_PORT), repository(TOVU_DEMO_REPOSITORY_PORT);
    PrivateCompositor weston({PrivateCompositor::WESTON, 1920, 1080, 1});
    DemoWindow demo(weston.display(), weston.session_environment());
    test::TempDir pings("tovu-desktop-pings");
    const pid_t pinger = test::spawn_detached(
        {"env", "DISPLAY=" + weston.display(), test::driver_path("x_ping_driver"), WINDOW_TITLE,
         (pings / "times").string(), (pings / "stop").string(), "100"},
        (pings / "driver.log").string());
    // Pings for 4 s once the window has come (the driver then opens its file).
    for (int tries = 0; tries < 900 && !fs::exists(pings / "times"); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const int refreshes_while_pinged = demo.count(REFRESH_DONE);
    test::write_file(pings / "stop", "");
    int status = 0;
    ::waitpid(pinger, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the window never came\nconsole:\n"
        << demo.console() << "\ncompositor:\n"
        << weston.log();
    EXPECT_EQ(refreshes_while_pinged, 0) << "the refresh did not wait\n" << demo.console();

    test::expect_pings_answered(pings / "times", 10);
}

// weston places windows itself and leaves their size to them.
TEST(WindowOnDesktops, WestonAtScaleOne) {
    PrivateCompositor weston({PrivateCompositor::WESTON, 1920, 1080, 1});
    check_window_on(on_compositor(weston, "weston-scale-1"));
}

// A 3840x2160 monitor at 200 %: XWayland's screen is the logical 1920x1080, and weston doubles
// X windows itself. The GDK reading of the Wayland output's scale must not double them again.
TEST(WindowOnDesktops, WestonAtScaleTwo) {
    PrivateCompositor weston({PrivateCompositor::WESTON, 1920, 1080, 2});
    check_window_on(on_compositor(weston, "weston-scale-2"));
}

// XWayland at the monitor's full resolution, the desktop asking for twice the size.
TEST(WindowOnDesktops, WestonFullResolutionWithXftDpi) {
    PrivateCompositor weston({PrivateCompositor::WESTON, 3840, 2160, 1});
    test::set_x_resources(weston.display(), "Xft.dpi:\t192\n");
    auto desktop = on_compositor(weston, "weston-xft-dpi-192");
    desktop.desktop_factor = 2;
    check_window_on(desktop);
}

// sway tiles the window to the whole output; XWayland names no primary monitor.
TEST(WindowOnDesktops, SwayTiledAtScaleTwo) {
    PrivateCompositor sway({PrivateCompositor::SWAY, 1920, 1080, 2});
    auto desktop = on_compositor(sway, "sway-scale-2");
    desktop.tiled = true;
    check_window_on(desktop);
}

// A second window tiled below the installer's makes it shorter than its minimum size: the
// buttons must still be whole.
TEST(WindowOnDesktops, SwayTiledBesideAnotherWindow) {
    PrivateCompositor::Options options{PrivateCompositor::SWAY, 1920, 1080, 2};
    options.split_vertically = true;
    PrivateCompositor sway(options);
    auto desktop = on_compositor(sway, "sway-split");
    desktop.tiled = true;
    std::optional<pid_t> other;
    desktop.squeeze = [&](const std::string& id) {
        const auto height = [&] {
            return field(run({"xwininfo", "-display", sway.display(), "-id", id}).out, "Height:");
        };
        const int alone = height();
        pid_t pid = -1;
        std::vector<std::string> argv = {"env", "DISPLAY=" + sway.display(), "xclock"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ASSERT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
        other = pid;
        // Tiled beside it, the installer's window loses height.
        for (int tries = 0; tries < 150; ++tries) {
            if (height() < alone / 2 + 100) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        FAIL() << "the second window did not take room from the installer's";
    };
    check_window_on(desktop);
    if (other) {
        ::kill(*other, SIGTERM);
        ::waitpid(*other, nullptr, 0);
    }
}

// Small screens on an X server without a window manager, which honours the program's place
// and size; the desktop's scale comes from Xft.dpi where given.
struct SmallScreen {
    const char* name;
    int width, height;
    int xft_dpi;  // 0: none, the screen's own 96 DPI
    // A tiling window manager's size, smaller than the window's minimum (0: none).
    int forced_width = 0, forced_height = 0;
    // The window manager's work areas (_NET_WORKAREA, "" for none) and the desktop shown.
    const char* work_areas = "";
    int current_desktop = 0;
    // RandR monitors, and the primary one among them, where the window belongs.
    std::vector<test::Monitor> monitors = {};
    std::optional<Rect> primary = std::nullopt;
};

// The work area of `desktop` in a _NET_WORKAREA value.
Rect work_area_of(const std::string& areas, int desktop) {
    std::vector<int> numbers;
    std::istringstream items(areas);
    for (std::string item; std::getline(items, item, ',');) numbers.push_back(std::stoi(item));
    const auto at = [&](int i) { return numbers.at(4 * desktop + i); };
    return {at(0), at(1), at(2), at(3)};
}

void PrintTo(const SmallScreen& screen, std::ostream* out) { *out << screen.name; }

class WindowOnSmallScreens : public ::testing::TestWithParam<SmallScreen> {};

TEST_P(WindowOnSmallScreens, FitsWithItsButtons) {
    const SmallScreen& s = GetParam();
    test::PrivateScreen screen(96, s.width, s.height);
    if (s.xft_dpi > 0) {
        test::set_x_resources(screen.display(), "Xft.dpi:\t" + std::to_string(s.xft_dpi) + "\n");
    }
    Desktop desktop;
    desktop.name = s.name;
    desktop.display = screen.display();
    desktop.desktop_factor = s.xft_dpi > 0 ? s.xft_dpi / 96.0 : 1.0;
    desktop.honours_position = s.forced_height == 0;
    desktop.tiled = s.forced_height > 0;
    desktop.screenshot = x_screenshot(screen.display());
    test::set_monitors(screen.display(), s.monitors);
    desktop.monitor = s.primary;
    if (*s.work_areas != '\0') {
        test::set_work_areas(screen.display(), s.work_areas, s.current_desktop);
        desktop.work_area = work_area_of(s.work_areas, s.current_desktop);
    }
    if (s.forced_height > 0) {
        desktop.squeeze = [&](const std::string& id) {
            const auto resize =
                run({"env", "DISPLAY=" + screen.display(), "xdotool", "windowsize", "--sync", id,
                     std::to_string(s.forced_width), std::to_string(s.forced_height)});
            ASSERT_EQ(resize.exit_status, 0) << resize.err;
            // Tk lays the window out again at its next idle moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        };
    }
    check_window_on(desktop);
}

// A display that names no primary monitor (XWayland names none): the window belongs on the
// first monitor, here the left part of a screen wide enough to be taken for two.
TEST(WindowOnDesktops, CentredOnTheFirstMonitorWhenNoneIsPrimary) {
    test::PrivateScreen screen(96, 3000, 1080);
    test::set_monitors(screen.display(), {{"first", "1800/476x1080/286+0+0", "screen"},
                                          {"second", "1200/318x1080/286+1800+0", "none"}});
    const auto listed = run({"xrandr", "--display", screen.display(), "--listmonitors"});
    ASSERT_EQ(listed.out.find('*'), std::string::npos) << "a primary monitor:\n" << listed.out;
    Desktop desktop;
    desktop.name = "no-primary-monitor";
    desktop.display = screen.display();
    desktop.honours_position = true;
    desktop.monitor = Rect{0, 0, 1800, 1080};
    desktop.screenshot = x_screenshot(screen.display());
    check_window_on(desktop);
}

// A 1024x600 primary monitor right of a 1366x768 one and level with its bottom.
const std::vector<test::Monitor> NETBOOK_RIGHT_OF_A_LAPTOP = {
    {"*netbook", "1024/222x600/130+1366+168", "screen"}, {"other", "1366/344x768/193+0+0", "none"}};

const SmallScreen SMALL_SCREENS[] = {
    {"laptop-1366x768-xft-144", 1366, 768, 144},
    {"1920x1080-xft-192", 1920, 1080, 192},
    {"netbook-1024x600", 1024, 600, 0},
    {"forced-450x420", 1920, 1080, 0, 450, 420},
    // Panels where the window must be cut or moved, on a later desktop than the first.
    {"netbook-bottom-panel-third-desktop", 1024, 600, 0, 0, 0,
     "0, 0, 1024, 600, 0, 0, 1024, 600, 0, 0, 1024, 560", 2},
    {"netbook-top-panel-second-desktop", 1024, 600, 0, 0, 0, "0, 0, 1024, 600, 0, 32, 1024, 568",
     1},
    {"narrow-left-panel-second-desktop", 480, 720, 0, 0, 0, "0, 0, 480, 720, 64, 0, 416, 720", 1},
    // The primary monitor away from the origin, a panel of 40 along the screen's bottom.
    {"primary-away-from-the-origin", 2390, 768, 0, 0, 0, "0, 0, 2390, 768, 0, 0, 2390, 728", 1,
     NETBOOK_RIGHT_OF_A_LAPTOP, Rect{1366, 168, 1024, 600}},
};

INSTANTIATE_TEST_SUITE_P(Screens, WindowOnSmallScreens, ::testing::ValuesIn(SMALL_SCREENS),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
}  // namespace tovu
