// How the window's factor, size and place follow the room its screen has.
#include "ui/screen_fit.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

using Position = std::pair<int, int>;
using Size = std::pair<int, int>;

TEST(ScreenFit, FactorComesDownInQuarterStepsUntilTheWindowAndItsTitleBarFit) {
    struct Case {
        const char* what;
        double desktop_factor;
        MonitorGeometry area;
        double factor;
    };
    const Case cases[] = {
        {"room to spare keeps the desktop's factor", 2.0, {0, 0, 3840, 2160}, 2.0},
        {"1080 high at 200 %: 1.75 needs 1015 + 70", 2.0, {0, 0, 1920, 1080}, 1.5},
        {"768 high at 150 %: 1.25 needs 725 + 50", 1.5, {0, 0, 1366, 768}, 1.0},
        {"exactly the room needed: 1160 + 80", 2.0, {0, 0, 900, 1240}, 2.0},
        {"one pixel short of it", 2.0, {0, 0, 900, 1239}, 1.75},
        {"too narrow: 450 × 1.75 rounds to 788", 2.0, {0, 0, 790, 2000}, 1.75},
        {"a panel takes what 1.5 needed", 1.5, {0, 32, 1920, 928}, 1.25},
        {"never below 1, even where 1 does not fit", 1.25, {0, 0, 1024, 600}, 1.0},
        {"1 stays 1", 1.0, {0, 0, 640, 480}, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(fitting_factor(c.desktop_factor, 450, 580, c.area), c.factor) << c.what;
    }
}

TEST(ScreenFit, TitleBarRoomGrowsWithTheFactor) {
    EXPECT_EQ(title_bar_room(1.0), 40);
    EXPECT_EQ(title_bar_room(1.5), 60);
    EXPECT_EQ(title_bar_room(2.0), 80);
}

TEST(ScreenFit, WorkAreaIsCutToTheMonitor) {
    const MonitorGeometry right_monitor{1920, 0, 1280, 1024};
    // A work area over both monitors, less a top panel.
    EXPECT_EQ(available_area(right_monitor, MonitorGeometry{0, 27, 3200, 997}),
              (MonitorGeometry{1920, 27, 1280, 997}));
    EXPECT_EQ(available_area(right_monitor, std::nullopt), right_monitor);
    // A monitor away from the origin, a panel along the bottom of the whole screen.
    EXPECT_EQ(available_area({1366, 168, 1024, 600}, MonitorGeometry{0, 0, 2390, 728}),
              (MonitorGeometry{1366, 168, 1024, 560}));
    // One that misses the monitor says nothing about it.
    EXPECT_EQ(available_area(right_monitor, MonitorGeometry{0, 0, 1920, 1080}), right_monitor);
}

TEST(ScreenFit, WindowIsCutToTheRoomBesideItsTitleBar) {
    EXPECT_EQ(size_within(450, 580, {0, 0, 1024, 600}, 40), Size(450, 560));
    EXPECT_EQ(size_within(450, 580, {0, 0, 1920, 1080}, 40), Size(450, 580));
    EXPECT_EQ(size_within(900, 1160, {0, 0, 800, 600}, 80), Size(800, 520));
    EXPECT_EQ(size_within(450, 580, {0, 0, 0, 0}, 40), Size(1, 1));
}

TEST(ScreenFit, PositionMovesOnlyWhereTheWindowWouldLeaveTheRoom) {
    const MonitorGeometry area{0, 32, 1366, 736};
    // Inside already: unchanged.
    EXPECT_EQ(keep_inside({458, 94}, 450, 580, area, 40), Position(458, 94));
    // Its title bar would go under the bottom edge.
    EXPECT_EQ(keep_inside({458, 150}, 450, 580, area, 40), Position(458, 148));
    // Off the left and top edges (a window larger than its monitor is centred so).
    EXPECT_EQ(keep_inside({-10, -51}, 450, 580, area, 40), Position(0, 32));
    // Larger than the room: the left and top edges stay on the screen.
    EXPECT_EQ(keep_inside({-100, -100}, 1500, 900, area, 40), Position(0, 32));
    EXPECT_EQ(keep_inside({2000, 900}, 450, 580, {1920, 0, 1280, 1024}, 40), Position(2000, 404));
    // Beside a left panel.
    EXPECT_EQ(keep_inside({32, 70}, 416, 580, {64, 0, 416, 720}, 40), Position(64, 70));
    // Above a bottom panel on a monitor away from the origin.
    EXPECT_EQ(keep_inside({1653, 208}, 450, 520, {1366, 168, 1024, 560}, 40), Position(1653, 168));
}

}  // namespace
}  // namespace tovu
