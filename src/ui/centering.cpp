/*
 * Centres a window on the primary monitor and keeps it inside the usable area. The monitor is
 * sought in GDK, then in the output of xrandr, then guessed from the screen size, each source
 * being asked only when the one before gave nothing. All sources end in the same form, a rectangle
 * in screen pixels, from which the position is computed, corrected by keep_inside and handed to
 * the window manager.
 */
#include "ui/centering.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "platform/interrupt.h"
#include "platform/process.h"
#include "ui/gdk_monitor.h"
#include "ui/scaling.h"
#include "ui/screen_fit.h"
#include "ui/work_area.h"

namespace tovu {
namespace {

// A whole decimal integer with an optional sign, nothing else.
std::optional<int> parse_int(std::string_view text) {
    // from_chars accepts a leading minus but no plus, so the plus is removed first. It also stops
    // quietly at the first foreign character, hence the check below that the whole text was used.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Gives at least one piece, an empty one for an empty text, and keeps empty pieces between
// neighbouring separators. The pieces are views, so the text must outlive them.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

// Takes a token of the form WxH+X+Y: 1920x1080+1280+0 splits at "+" into 1920x1080, 1280 and 0,
// and becomes x 1280, y 0, width 1920, height 1080. Pieces after the third are ignored.
std::optional<MonitorGeometry> parse_geometry_token(std::string_view token) {
    const auto pieces = split_at(token, '+');
    if (pieces.size() < 3) return std::nullopt;
    const auto size = split_at(pieces[0], 'x');
    if (size.size() != 2) return std::nullopt;
    const auto w = parse_int(size[0]);
    const auto h = parse_int(size[1]);
    const auto x = parse_int(pieces[1]);
    const auto y = parse_int(pieces[2]);
    if (!w || !h || !x || !y) return std::nullopt;
    return MonitorGeometry{*x, *y, *w, *h};
}

std::optional<MonitorGeometry> monitor_from_gdk() {
    const auto reading = read_gdk_primary_monitor();
    if (!reading) return std::nullopt;
    return gdk_monitor_in_screen_pixels(reading->geometry, reading->scale_factor);
}

std::optional<MonitorGeometry> monitor_from_xrandr() {
    platform::ProcessResult result;
    try {
        result = platform::run_process({"xrandr", "--query"});
    } catch (const platform::Interrupted&) {
        // Passed on ahead of the general handler, so that Ctrl+C ends the action instead of
        // counting as a missing xrandr.
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // not installed or not startable
    }
    if (result.exit_status != 0) return std::nullopt;
    return parse_xrandr_primary(result.out);
}

MonitorGeometry monitor_from_screen(platform::Tcl& tcl, const std::string& window) {
    return screen_monitor(std::stoi(tcl.call({"winfo", "screenwidth", window})),
                          std::stoi(tcl.call({"winfo", "screenheight", window})));
}

}  // namespace

// Rounds towards minus infinity, where C++ division rounds towards zero: -5 / 2 is -2 with a
// remainder, the signs differ, so the result is -3. The divisor must not be zero.
int floor_div(int a, int b) {
    const int quotient = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? quotient - 1 : quotient;
}

// The "+" stays in front of a negative offset: "+-3" means 3 pixels beyond the left edge, while
// "-3" alone would be measured by Tk from the right edge.
std::string geometry_text(int width, int height, int x, int y) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

MonitorGeometry gdk_monitor_in_screen_pixels(const MonitorGeometry& monitor, int scale) {
    // GDK counts in logical pixels, the window manager places in the screen's own: the
    // monitor is `scale` times as large on screen as GDK says.
    scale = std::max(scale, 1);
    // The offsets grow along with the size: at scale 2 a 1920x1080 monitor at x 1920 becomes
    // 3840x2160 at x 3840.
    return {scale * monitor.x, scale * monitor.y, scale * monitor.width, scale * monitor.height};
}

std::optional<MonitorGeometry> parse_xrandr_primary(std::string_view output) {
    for (std::string_view line : split_at(output, '\n')) {
        if (line.find("primary") == std::string_view::npos) continue;
        // Only the first line that names a primary output counts, whatever it holds.
        std::istringstream words{std::string(line)};
        std::string token;
        while (words >> token) {
            // Both characters are required, because other words of such a line can hold an "x"
            // alone, as in "x axis". A primary output without a geometry gives nothing, and the
            // caller falls back to the screen size.
            if (token.find('x') != std::string::npos && token.find('+') != std::string::npos) {
                return parse_geometry_token(token);
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// An 800 wide window on a monitor at x 1920 with width 1920 lands at 1920 + 560 = 2480. A window
// larger than the monitor gets an offset before the monitor's edge, which place_window then passes
// through keep_inside.
std::pair<int, int> center_on_monitor(const MonitorGeometry& monitor, int width, int height) {
    return {monitor.x + floor_div(monitor.width - width, 2),
            monitor.y + floor_div(monitor.height - height, 2)};
}

// With 3840x1080 the limit is 1944, so the width is halved to 1920 and the left half is used;
// 1920x1080 stays whole.
MonitorGeometry screen_monitor(int screen_width, int screen_height) {
    // A screen much wider than high is taken for two monitors side by side.
    if (static_cast<double>(screen_width) > 1.8 * static_cast<double>(screen_height)) {
        screen_width = floor_div(screen_width, 2);
    }
    return {0, 0, screen_width, screen_height};
}

// The last source yields a value whenever it returns, so the optional is filled when it is
// dereferenced.
MonitorGeometry TovuTools::primary_monitor(platform::Tcl& tcl, const std::string& window) {
    auto monitor = monitor_from_gdk();
    if (!monitor) monitor = monitor_from_xrandr();
    if (!monitor) monitor = monitor_from_screen(tcl, window);
    return *monitor;
}

void TovuTools::place_window(platform::Tcl& tcl, const std::string& window, int width, int height,
                             const MonitorGeometry& monitor, const MonitorGeometry& area,
                             int title_room) {
    const auto [x, y] =
        keep_inside(center_on_monitor(monitor, width, height), width, height, area, title_room);
    tcl.call({"wm", "geometry", window, geometry_text(width, height, x, y)});
}

void TovuTools::center_window_cross_platform(platform::Tcl& tcl, const std::string& window,
                                             int width, int height) {
    const MonitorGeometry monitor = primary_monitor(tcl, window);
    // Before a scale has been applied, the default UiScale factor sets the room kept for the title
    // bar.
    const double factor = applied_ui_scale(tcl).value_or(UiScale{}).factor;
    place_window(tcl, window, width, height, monitor,
                 available_area(monitor, read_work_area(tcl, window)), title_bar_room(factor));
}

}  // namespace tovu
