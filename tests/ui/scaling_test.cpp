#include "ui/scaling.h"

#include <gtest/gtest.h>

#include <optional>

namespace tovu {
namespace {

TEST(UiScale, FactorByScreenDensity) {
    const struct {
        double dpi;
        double factor;
    } cases[] = {{72, 1.0},   {96, 1.0},  {100, 1.0},  {105, 1.0}, {107, 1.0}, {108, 1.25},
                 {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {288, 3.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ui_scale_for_dpi(c.dpi), c.factor) << c.dpi;
}

TEST(UiScale, DistancesAndIconSizes) {
    const UiScale one{1.0}, half{1.5}, two{2.0};
    EXPECT_EQ(one.text(450), "450");
    EXPECT_EQ(half.text(0, 8), "0 12");
    EXPECT_EQ(half.px(1), 2);  // rounded, so a one-pixel line stays visible
    EXPECT_EQ(two.text(15, 5), "30 10");
    // The icon set's nearest folder; a tie goes to the larger picture.
    const struct {
        UiScale scale;
        int drawn;
        int folder;
    } icons[] = {{one, 32, 32},  {one, 48, 48},          {one, 64, 64}, {half, 32, 48},
                 {half, 48, 64}, {half, 64, 128},        {two, 32, 64}, {two, 48, 128},
                 {two, 64, 128}, {UiScale{3.0}, 64, 256}};
    for (const auto& c : icons) {
        EXPECT_EQ(c.scale.icon_size(c.drawn), c.folder) << c.scale.factor << " " << c.drawn;
    }
}

TEST(UiScale, XftDpiFromTheResourceDatabase) {
    const struct {
        const char* resources;
        std::optional<double> dpi;
    } cases[] = {
        {"Xft.dpi:\t192\n", 192},
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
        {"  Xft.dpi :  144.5  \r\n", 144.5},     // blanks around name and value
        {"Xft.dpi:\t96\nXft.dpi:\t144\n", 144},  // a later line wins
        {"Xft.dpi:\t144", 144},                  // no newline at the end
        {"", std::nullopt},
        {"Xft.dpi:\t\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t47\n", std::nullopt},  // below any real screen: the screen's own counts
        {"Xft.dpi:\t48\n", 48},
        {"Xft.dpi:\t1e9\n", std::nullopt},
        {"Xft.dpi:\tinf\n", std::nullopt},
        {"Xft.dpi:\tnan\n", std::nullopt},
        {"Xft.dpi:\tninety-six\n", std::nullopt},
        {"Xft.dpi:\t96px\n", std::nullopt},
        {"Xft.dpi:\t144\nXft.dpi:\tbroken\n", std::nullopt},
        // the name inside other names
        {"MyXft.dpi:\t192\n", std::nullopt},
        {"Xft.dpiScale:\t192\n", std::nullopt},
        {"Emacs.Xft.dpi:\t192\n", std::nullopt},
        {"! Xft.dpi:\t192\n", std::nullopt},
        {"xterm*faceName:\tXft.dpi: 192\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xft_dpi_from_resources(c.resources), c.dpi) << c.resources;
    }
}

TEST(UiScale, OneSourceDecidesTheFactor) {
    const struct {
        std::optional<double> xft_dpi;
        std::optional<int> gdk;
        double screen_dpi;
        double factor;
    } cases[] = {
        {192, std::nullopt, 96, 2.0},  // the desktop's word over the screen's
        {192, 2, 192, 2.0},            // a dense screen that also says so: not 4
        {96, 2, 192, 1.0},             // the desktop asks for 1x on a dense screen
        {120, 1, 96, 1.25},
        {std::nullopt, 2, 96, 2.0},  // GDK's integer scale
        {std::nullopt, 2, 192, 2.0},
        {std::nullopt, 1, 144, 1.5},  // GDK's 1 says nothing: the screen's density
        {std::nullopt, 0, 100, 1.0},
        {std::nullopt, 1000, 96, 1.0},  // no plausible scale
        {std::nullopt, std::nullopt, 107, 1.0},
        {std::nullopt, std::nullopt, 168, 1.75},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ui_scale_factor(c.xft_dpi, c.gdk, c.screen_dpi), c.factor)
            << c.xft_dpi.value_or(0) << " " << c.gdk.value_or(-1) << " " << c.screen_dpi;
    }
}

}  // namespace
}  // namespace tovu
