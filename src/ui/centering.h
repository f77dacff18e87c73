#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/tcl.h"

namespace tovu {

class TovuTools {
  public:
    // Puts `window` (a Tk toplevel path) of the given size in the middle of the primary
    // monitor: GDK 3 when it loads, else `xrandr --query`, else the screen size.
    static void center_window_cross_platform(platform::Tcl& tcl, const std::string& window,
                                             int width, int height);
};

struct MonitorGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Division rounded towards minus infinity.
int floor_div(int a, int b);
// "WxH+X+Y" with signed offsets ("450x580+-10+5" is written "450x580+-10+5").
std::string geometry_text(int width, int height, int x, int y);
// Centred position, in the screen's pixels, on a GDK monitor given in logical pixels with
// an integer scale factor (a window of `width` screen pixels).
std::pair<int, int> center_on_gdk_monitor(const MonitorGeometry& monitor, int scale, int width,
                                          int height);
// The primary monitor from `xrandr --query` output: only the first line with "primary".
std::optional<MonitorGeometry> parse_xrandr_primary(std::string_view output);
std::pair<int, int> center_on_xrandr_monitor(const MonitorGeometry& monitor, int width, int height);
// Centred position on the whole screen, halving a very wide one.
std::pair<int, int> center_on_screen(int screen_width, int screen_height, int width, int height);

}  // namespace tovu
