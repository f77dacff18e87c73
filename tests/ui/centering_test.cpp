#include "ui/centering.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/test_env.h"
#include "ui/gdk_monitor.h"
#include "ui/tk_fixture.h"
#include "ui/work_area.h"

namespace tovu {
namespace {

using Position = std::pair<int, int>;

TEST(CenteringArithmetic, FloorDivisionRoundsTowardsMinusInfinity) {
    EXPECT_EQ(floor_div(7, 2), 3);
    EXPECT_EQ(floor_div(-7, 2), -4);
    EXPECT_EQ(floor_div(-1, 2), -1);
    EXPECT_EQ(floor_div(-4, 2), -2);
    EXPECT_EQ(floor_div(7, -2), -4);
}

TEST(CenteringArithmetic, GeometryTextKeepsTheSignAfterThePlus) {
    EXPECT_EQ(geometry_text(450, 580, 847, 395), "450x580+847+395");
    EXPECT_EQ(geometry_text(450, 580, -10, 5), "450x580+-10+5");
}

TEST(CenteringArithmetic, GdkMonitorIsScaledToTheScreensPixels) {
    // A 3840x2160 screen at scale 2 is a 1920x1080 monitor to GDK; the window is placed in
    // the screen's pixels: (3840-450)/2, (2160-580)/2.
    EXPECT_EQ(center_on_monitor(gdk_monitor_in_screen_pixels({0, 0, 1920, 1080}, 2), 450, 580),
              Position(1695, 790));
    EXPECT_EQ(center_on_monitor(gdk_monitor_in_screen_pixels({1920, 0, 1280, 1024}, 1), 450, 580),
              Position(2335, 222));
    // The second monitor of two at scale 2 starts at 3840 screen pixels.
    EXPECT_EQ(center_on_monitor(gdk_monitor_in_screen_pixels({1920, 0, 1920, 1080}, 2), 900, 1160),
              Position(5310, 500));
    // A laptop right of a larger monitor and level with its bottom: both offsets are scaled,
    // each in its own direction.
    const MonitorGeometry laptop = gdk_monitor_in_screen_pixels({960, 156, 683, 384}, 2);
    EXPECT_EQ(laptop, (MonitorGeometry{1920, 312, 1366, 768}));
    EXPECT_EQ(center_on_monitor(laptop, 450, 580), Position(2378, 406));
}

TEST(CenteringArithmetic, ScreenMethodHalvesOnlyVeryWideScreens) {
    const auto on_screen = [](int width, int height) {
        return center_on_monitor(screen_monitor(width, height), 450, 580);
    };
    EXPECT_EQ(on_screen(3840, 1080), Position(735, 250));
    EXPECT_EQ(on_screen(1920, 1080), Position(735, 250));  // ratio 1.78 kept
    EXPECT_EQ(on_screen(2560, 1080), Position(415, 250));  // ratio 2.37 halved
    EXPECT_EQ(on_screen(1944, 1080), Position(747, 250));  // exactly 1.8 kept
}

TEST(CenteringArithmetic, WindowLargerThanTheMonitorGetsNegativeOffsets) {
    const auto position = center_on_monitor({0, 0, 1920, 1080}, 2001, 1201);
    EXPECT_EQ(position, Position(-41, -61));
    EXPECT_EQ(geometry_text(2001, 1201, position.first, position.second), "2001x1201+-41+-61");
}

constexpr const char* XRANDR_DUAL =
    "Screen 0: minimum 320 x 200, current 3840 x 1080, maximum 16384 x 16384\n"
    "HDMI-1 connected 1920x1080+0+0 (normal left inverted right x axis y axis) 527mm x 296mm\n"
    "   1920x1080     60.00*+\n"
    "DP-1 connected primary 1920x1080+1920+0 (normal left inverted right x axis y axis) 600mm x "
    "340mm\n"
    "   1920x1080     60.00*+\n";

TEST(XrandrParsing, PrimaryMonitorOfTheFirstPrimaryLine) {
    const struct {
        const char* what;
        std::string output;
        MonitorGeometry monitor;
        Position centred;
    } cases[] = {
        {"right of another", XRANDR_DUAL, {1920, 0, 1920, 1080}, {2655, 250}},
        {"below another",
         "HDMI-1 connected 2560x1440+0+0 (normal) 597mm x 336mm\n"
         "eDP-1 connected primary 1366x768+0+1440 (normal) 344mm x 193mm\n",
         {0, 1440, 1366, 768},
         {458, 1534}},
        {"right of another and lower",
         "HDMI-1 connected 1920x1080+0+0 (normal) 527mm x 296mm\n"
         "eDP-1 connected primary 1366x768+1920+312 (normal) 344mm x 193mm\n",
         {1920, 312, 1366, 768},
         {2378, 406}},
    };
    for (const auto& c : cases) {
        const auto monitor = parse_xrandr_primary(c.output);
        ASSERT_TRUE(monitor.has_value()) << c.what;
        EXPECT_EQ(*monitor, c.monitor) << c.what;
        EXPECT_EQ(center_on_monitor(*monitor, 450, 580), c.centred) << c.what;
    }
}

TEST(XrandrParsing, NothingUsableLeadsToTheScreenMethod) {
    const struct {
        const char* what;
        const char* output;
    } cases[] = {
        {"first primary line switched off, later lines active",
         "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n"
         "eDP-1 connected primary (normal left inverted right x axis y axis)\n"
         "HDMI-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis)\n"
         "DP-1 connected 1920x1080+1920+0 (normal left inverted right x axis y axis)\n"},
        {"no primary line", "Screen 0: current 1920 x 1080\nscreen connected 1920x1080+0+0 0mm\n"},
        {"too few pieces", "DP-1 connected primary 1920x1080+0 (normal)\n"},
        {"not integers", "DP-1 connected primary 1920xABC+0+0 (normal)\n"},
        {"empty output", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_xrandr_primary(c.output).has_value()) << c.what;
    }
}

// Sets an environment variable for the scope and restores the old value.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class CenteringOnScreen : public test::TkTest {
  protected:
    // A stand-in `xrandr`, first on PATH, that prints `output` and exits with `status`.
    void stand_in_xrandr(const std::string& output, int status) {
        const auto script = bin_ / "xrandr";
        test::write_file(script, "#!/bin/sh\ncat <<'OUT'\n" + output + "OUT\nexit " +
                                     std::to_string(status) + "\n");
        chmod(script.c_str(), 0755);
    }

    std::string centre_and_read_back(int width, int height) {
        TovuTools::center_window_cross_platform(tcl(), ".w", width, height);
        tcl().call({"update"});
        return tcl().call({"wm", "geometry", ".w"});
    }

    void TearDown() override {
        set_gdk_library_for_testing("libgdk-3.so.0");
        test::TkTest::TearDown();
    }

    test::TempDir bin_{"tovu-xrandr"};
};

TEST_F(CenteringOnScreen, EachMethodInTurn) {
    ScopedEnv path("PATH", bin_.path().string() + ":" + std::getenv("PATH"));
    tcl().call({"toplevel", ".w"});
    const int screen_width = std::stoi(tcl().call({"winfo", "screenwidth", ".w"}));
    const int screen_height = std::stoi(tcl().call({"winfo", "screenheight", ".w"}));
    // The stand-in's monitor gives a position that no other method would.
    stand_in_xrandr("Screen 0: current 3840 x 1080\nDP-2 connected primary 800x600+100+50 0mm\n",
                    0);

    // GDK present: it reads the same display as Tk, and the xrandr stand-in is not asked.
    set_gdk_library_for_testing("libgdk-3.so.0");
    const auto gdk = read_gdk_primary_monitor();
    ASSERT_TRUE(gdk.has_value()) << "GDK 3 (libgtk-3-0) should load under Xvfb";
    EXPECT_EQ(gdk->geometry.x, 0);
    EXPECT_EQ(gdk->geometry.width * gdk->scale_factor, screen_width);
    EXPECT_EQ(gdk->geometry.height * gdk->scale_factor, screen_height);
    // The test's Xvfb is one 1920x1080 monitor at scale 1: (1920-450)/2, (1080-580)/2.
    ASSERT_EQ(screen_width, 1920);
    ASSERT_EQ(screen_height, 1080);
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+250");

    // GDK absent: xrandr's primary monitor.
    set_gdk_library_for_testing("libgdk-absent-for-tests.so.0");
    EXPECT_FALSE(read_gdk_primary_monitor().has_value());
    // The monitor holds the window but not the room for its title bar as well: it keeps the
    // monitor's top edge rather than its centred place 10 pixels lower.
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+275+50");
    // A window larger than the monitor keeps its top left corner on it, where the centred
    // place (-102, -53) would hide its title bar.
    EXPECT_EQ(centre_and_read_back(1203, 805), "1203x805+100+50");

    // Neither: xrandr fails, or names no usable primary monitor; the whole screen counts.
    stand_in_xrandr("DP-2 connected primary 800x600+100+50 0mm\n", 1);
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+250");
    stand_in_xrandr("DP-2 connected primary (normal)\nDP-3 connected 800x600+100+50 0mm\n", 0);
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+250");
    EXPECT_EQ(centre_and_read_back(1203, 805), "1203x805+358+137");
}

// The window manager's work area of the current desktop (the screen less its panels) keeps
// the window and its title bar off the panels; the centred place stands where it fits.
TEST_F(CenteringOnScreen, WorkAreaOfTheCurrentDesktopKeepsTheWindowOffThePanels) {
    tcl().call({"toplevel", ".w"});
    set_gdk_library_for_testing("libgdk-3.so.0");
    auto set_root = [&](const std::string& property, const std::string& value) {
        const auto result = platform::run_process(
            {"xprop", "-root", "-f", property, "32c", "-set", property, value});
        ASSERT_EQ(result.exit_status, 0) << result.err;
    };
    auto remove_root = [&](const std::string& property) {
        platform::run_process({"xprop", "-root", "-remove", property});
    };
    // Desktop 0 has a small work area, desktop 1 (the current one) panels of 100 pixels above
    // and 280 below.
    set_root("_NET_WORKAREA", "0, 0, 1920, 1080, 0, 100, 1920, 700");
    set_root("_NET_CURRENT_DESKTOP", "1");
    EXPECT_EQ(read_work_area(tcl(), ".w"), (MonitorGeometry{0, 100, 1920, 700}));
    // (1080 - 580) / 2 = 250 would put the window on the lower panel: 100 + 700 - 580 - 40.
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+180");
    // A window that fits stays centred.
    EXPECT_EQ(centre_and_read_back(450, 400), "450x400+735+340");

    // A work area of a desktop that does not exist, or none at all, says nothing.
    set_root("_NET_CURRENT_DESKTOP", "2");
    EXPECT_FALSE(read_work_area(tcl(), ".w").has_value());
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+250");
    // Eight desktops, each with a top panel of its own height: the current one's area counts
    // past the fourth desktop too, up to the last.
    set_root("_NET_WORKAREA",
             "0, 0, 1920, 1080, 0, 10, 1920, 1070, 0, 20, 1920, 1060, 0, 30, 1920, 1050, "
             "0, 40, 1920, 1040, 0, 50, 1920, 1030, 0, 60, 1920, 1020, 0, 70, 1920, 1010");
    for (const int desktop : {4, 7}) {
        set_root("_NET_CURRENT_DESKTOP", std::to_string(desktop));
        EXPECT_EQ(read_work_area(tcl(), ".w"),
                  (MonitorGeometry{0, 10 * desktop, 1920, 1080 - 10 * desktop}))
            << "desktop " << desktop;
    }
    remove_root("_NET_CURRENT_DESKTOP");
    EXPECT_EQ(read_work_area(tcl(), ".w"), (MonitorGeometry{0, 0, 1920, 1080}));
    remove_root("_NET_WORKAREA");
    EXPECT_FALSE(read_work_area(tcl(), ".w").has_value());
}

TEST_F(CenteringOnScreen, AReadingMadeByAHelperServesTheWholeRun) {
    tcl().call({"toplevel", ".w"});
    set_gdk_library_for_testing("libgdk-3.so.0");
    const auto here = read_gdk_primary_monitor();
    ASSERT_TRUE(here.has_value()) << "GDK 3 (libgtk-3-0) should load under Xvfb";
    const std::string reading_job = gdk_reading_job();
    set_gdk_library_for_testing("libgdk-absent-for-tests.so.0");
    const std::string no_reading_job = gdk_reading_job();

    // GDK cannot load here: every reading is the helper's, whose answer is taken once.
    int taken = 0;
    take_gdk_reading_from([&] {
        ++taken;
        return std::optional<std::string>(reading_job);
    });
    for (int i = 0; i < 2; ++i) {
        const auto reading = read_gdk_primary_monitor();
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->geometry.x, here->geometry.x);
        EXPECT_EQ(reading->geometry.y, here->geometry.y);
        EXPECT_EQ(reading->geometry.width, here->geometry.width);
        EXPECT_EQ(reading->geometry.height, here->geometry.height);
        EXPECT_EQ(reading->scale_factor, here->scale_factor);
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(centre_and_read_back(450, 580), "450x580+735+250");

    // The helper's GDK had no reading: none here either, and GDK is not tried again.
    set_gdk_library_for_testing("libgdk-3.so.0");
    take_gdk_reading_from([&] { return std::optional<std::string>(no_reading_job); });
    EXPECT_FALSE(read_gdk_primary_monitor().has_value());

    // The helper has gone, or its answer is damaged: GDK is loaded here.
    for (const std::optional<std::string>& lost :
         {std::optional<std::string>(), std::optional<std::string>(reading_job.substr(1))}) {
        set_gdk_library_for_testing("libgdk-3.so.0");
        take_gdk_reading_from([&] { return lost; });
        const auto reading = read_gdk_primary_monitor();
        ASSERT_TRUE(reading.has_value());
        EXPECT_EQ(reading->geometry.width, here->geometry.width);
    }
}

}  // namespace
}  // namespace tovu
