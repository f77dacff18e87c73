#pragma once

#include <optional>
#include <utility>

#include "ui/centering.h"

namespace tovu {

// Room kept above a window for the window manager's title bar: 40 pixels at 96 DPI, grown
// with the factor the window is drawn at, as the desktop draws its title bars.
int title_bar_room(double factor);

// What the window manager leaves to windows on `monitor`: its work area (the screen less
// panels and docks) cut to the monitor, or the whole monitor when there is none or it misses
// the monitor.
MonitorGeometry available_area(const MonitorGeometry& monitor,
                               const std::optional<MonitorGeometry>& work_area);

// The factor for a window drawn `width` by `height` at 96 DPI: `factor`, lowered in quarter
// steps (never below 1) until the window and its title bar fit `area`.
double fitting_factor(double factor, int width, int height, const MonitorGeometry& area);

// A window of `width` by `height` screen pixels cut to what `area` holds with the title bar's
// room above it (never below one pixel).
std::pair<int, int> size_within(int width, int height, const MonitorGeometry& area, int title_room);

// `position` moved, where needed, so that the window with its title bar lies inside `area`;
// a window larger than the area keeps the area's left or top edge.
std::pair<int, int> keep_inside(std::pair<int, int> position, int width, int height,
                                const MonitorGeometry& area, int title_room);

}  // namespace tovu
