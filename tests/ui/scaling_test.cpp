#include "ui/scaling.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

TEST(UiScale, FactorByScreenDensity) {
    const struct {
        double dpi;
        double factor;
    } cases[] = {{72, 1.0},   {96, 1.0},  {100, 1.0},  {105, 1.0}, {108, 1.25},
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

}  // namespace
}  // namespace tovu
