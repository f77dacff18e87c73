#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/tcl.h"

namespace tovu {

struct MonitorGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const MonitorGeometry&) const = default;
};

class TovuTools {
  public:
    // Puts `window` (a Tk toplevel path) of the given size in the middle of the primary
    // monitor, moved where needed so that it and its title bar lie inside what the window
    // manager leaves to windows there.
    static void center_window_cross_platform(platform::Tcl& tcl, const std::string& window,
                                             int width, int height);
    // The primary monitor in the screen's pixels: GDK 3 when it loads, else `xrandr
    // --query`, else the screen size.
    static MonitorGeometry primary_monitor(platform::Tcl& tcl, const std::string& window);
    // Puts `window` of the given size in the middle of `monitor`, moved where needed so
    // that it with `title_room` above it lies inside `area`.
    static void place_window(platform::Tcl& tcl, const std::string& window, int width, int height,
                             const MonitorGeometry& monitor, const MonitorGeometry& area,
                             int title_room);
};

// Division rounded towards minus infinity.
int floor_div(int a, int b);
// "WxH+X+Y" with signed offsets ("450x580+-10+5" is written "450x580+-10+5").
std::string geometry_text(int width, int height, int x, int y);
// A GDK monitor, given in logical pixels with an integer scale factor, in the screen's pixels.
MonitorGeometry gdk_monitor_in_screen_pixels(const MonitorGeometry& monitor, int scale);
// The primary monitor from `xrandr --query` output: only the first line with "primary".
std::optional<MonitorGeometry> parse_xrandr_primary(std::string_view output);
// Centred position of a window of `width` by `height` on `monitor`, all in the screen's pixels.
std::pair<int, int> center_on_monitor(const MonitorGeometry& monitor, int width, int height);
// The monitor the screen method assumes: the whole screen, or its left half when it is very
// wide (taken for two monitors side by side).
MonitorGeometry screen_monitor(int screen_width, int screen_height);

}  // namespace tovu
