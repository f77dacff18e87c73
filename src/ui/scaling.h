#pragma once

#include <string>

#include "platform/tcl.h"

namespace tovu {

// The window's sizes (window, paddings, wrap lengths, pictures) are drawn for a 96 DPI
// screen; fonts are in points and grow with the screen's density by themselves, so on a
// denser screen every pixel size grows by the same factor to keep the fonts' room.
struct UiScale {
    double factor = 1.0;

    // `pixels` at 96 DPI, on this screen.
    int px(int pixels) const;
    // The same as Tk option text: one distance, or two for Tk's two-sided form.
    std::string text(int pixels) const;
    std::string text(int first, int second) const;
    // The folder of the icon set (tovu-icons/<size>) that fits a picture drawn `pixels`
    // wide at 96 DPI: the nearest size, the larger one on a tie.
    int icon_size(int pixels) const;
};

// The factor for a screen of `dpi` dots per inch: quarter steps, never below 1, so a
// screen near 96 DPI (Xvfb's 100, say) keeps the sizes exactly as drawn.
double ui_scale_for_dpi(double dpi);

// The scale of the screen that shows `window` (Tk must be loaded).
UiScale screen_ui_scale(platform::Tcl& tcl, const std::string& window = ".");

// Sizes of the icon set's folders, smallest first.
inline constexpr int ICON_SET_SIZES[] = {32, 48, 64, 128, 256};

}  // namespace tovu
