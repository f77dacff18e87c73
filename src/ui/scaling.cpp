#include "ui/scaling.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tovu {

int UiScale::px(int pixels) const { return static_cast<int>(std::lround(pixels * factor)); }

std::string UiScale::text(int pixels) const { return std::to_string(px(pixels)); }

std::string UiScale::text(int first, int second) const { return text(first) + " " + text(second); }

int UiScale::icon_size(int pixels) const {
    const int wanted = px(pixels);
    int best = ICON_SET_SIZES[0];
    for (const int size : ICON_SET_SIZES) {
        if (std::abs(size - wanted) <= std::abs(best - wanted)) best = size;
    }
    return best;
}

double ui_scale_for_dpi(double dpi) {
    const double quarters = std::round(dpi / 96.0 * 4.0) / 4.0;
    return quarters < 1.0 ? 1.0 : quarters;
}

UiScale screen_ui_scale(platform::Tcl& tcl, const std::string& window) {
    // from_chars reads Tcl's "99.93" whatever the C library's numeric locale says.
    const std::string pixels_per_inch = tcl.call({"winfo", "fpixels", window, "1i"});
    double dpi = 96.0;
    std::from_chars(pixels_per_inch.data(), pixels_per_inch.data() + pixels_per_inch.size(), dpi);
    return UiScale{ui_scale_for_dpi(dpi)};
}

}  // namespace tovu
