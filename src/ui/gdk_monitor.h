#pragma once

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
// with dlopen on first use and opens the display named by DISPLAY, the one Tk uses.
// Nothing when the library is missing, has no default display or reports no monitor.
std::optional<GdkMonitorReading> read_gdk_primary_monitor();

// For tests: load GDK from `library` instead of "libgdk-3.so.0" from the next reading on;
// a name that does not load makes GDK absent.
void set_gdk_library_for_testing(const std::string& library);

}  // namespace tovu
