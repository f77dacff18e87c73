#pragma once

#include <optional>
#include <string>

#include "platform/tcl.h"
#include "ui/centering.h"

namespace tovu {

// The work area of the current desktop (_NET_WORKAREA on the root window of the display that
// shows `window`): the screen less the panels and docks, in the screen's pixels. Nothing when
// the window manager sets none (no window manager, or one that does not keep it) or the
// property is malformed.
std::optional<MonitorGeometry> read_work_area(platform::Tcl& tcl, const std::string& window);

}  // namespace tovu
