#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/centering.h"

namespace tovu {

// The primary monitor as GDK 3 sees it: geometry in logical pixels and the integer scale.
struct GdkMonitorReading {
    MonitorGeometry geometry;
    int scale_factor = 1;
};

// Reads GDK 3's primary monitor (or monitor 0 when none is marked primary). GDK is loaded
// with dlopen on first use and opens, on its X11 backend alone, the display named by DISPLAY,
// the one Tk uses (also where WAYLAND_DISPLAY names a Wayland display).
// Nothing when the library is missing, has no default display or reports no monitor.
std::optional<GdkMonitorReading> read_gdk_primary_monitor();

// A reading of the primary monitor done ahead of time as a helper's job
// (platform::ForkedHelper): GDK is then loaded and started in the helper, not here.
std::string gdk_reading_job();

// Makes the first reading take the answer of a gdk_reading_job from `source`, and every later
// reading give the same: GDK here would not follow the screen after its start either, since
// no GLib loop runs. When `source` gives nothing (the helper has gone), GDK is loaded here.
void take_gdk_reading_from(std::function<std::optional<std::string>()> source);

// For tests: load GDK from `library` instead of "libgdk-3.so.0" from the next reading on;
// a name that does not load makes GDK absent.
void set_gdk_library_for_testing(const std::string& library);

}  // namespace tovu
