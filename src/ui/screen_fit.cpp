/*
 * Fits a window into the part of the screen it may use, by arithmetic alone and without asking the
 * display. available_area gives the rectangle, fitting_factor lowers the scale until the window
 * fits it, and size_within and keep_inside then settle size and position. The title bar's room
 * counts towards the height throughout.
 */
#include "ui/screen_fit.h"

#include <algorithm>
#include <cmath>

namespace tovu {
namespace {

constexpr int TITLE_BAR_ROOM = 40;  // at 96 DPI

int scaled(int pixels, double factor) { return static_cast<int>(std::lround(pixels * factor)); }

}  // namespace

int title_bar_room(double factor) { return scaled(TITLE_BAR_ROOM, factor); }

MonitorGeometry available_area(const MonitorGeometry& monitor,
                               const std::optional<MonitorGeometry>& work_area) {
    if (!work_area) return monitor;
    const int left = std::max(monitor.x, work_area->x);
    const int top = std::max(monitor.y, work_area->y);
    const int right = std::min(monitor.x + monitor.width, work_area->x + work_area->width);
    const int bottom = std::min(monitor.y + monitor.height, work_area->y + work_area->height);
    if (right <= left || bottom <= top) return monitor;
    return MonitorGeometry{left, top, right - left, bottom - top};
}

// For 1000 by 800 in an area of 1920 by 1040, 1.5 needs a height of 1200 + 60 and 1.25 needs 1000
// + 50, so the result is 1.0 with 800 + 40.
double fitting_factor(double factor, int width, int height, const MonitorGeometry& area) {
    const auto fits = [&](double f) {
        return scaled(width, f) <= area.width &&
               scaled(height, f) + title_bar_room(f) <= area.height;
    };
    while (factor > 1.0 && !fits(factor)) factor = std::max(1.0, factor - 0.25);
    return factor;
}

std::pair<int, int> size_within(int width, int height, const MonitorGeometry& area,
                                int title_room) {
    return {std::clamp(width, 1, std::max(area.width, 1)),
            std::clamp(height, 1, std::max(area.height - title_room, 1))};
}

std::pair<int, int> keep_inside(std::pair<int, int> position, int width, int height,
                                const MonitorGeometry& area, int title_room) {
    auto [x, y] = position;
    x = std::max(std::min(x, area.x + area.width - width), area.x);
    y = std::max(std::min(y, area.y + area.height - height - title_room), area.y);
    return {x, y};
}

}  // namespace tovu
