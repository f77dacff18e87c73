#pragma once

// What a test window's desktop offers beyond the X screen: the fonts fontconfig may use and
// the resources the desktop sets on the root window (Xft.dpi above all).

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/test_env.h"

namespace tovu::test {

// A fontconfig configuration of the test's own that knows only the chosen font folders, so
// that the host's other fonts cannot stand in for a glyph the chosen ones draw wider. The
// system's rules (aliases such as Helvetica to a metric twin) still apply.
class PrivateFonts {
  public:
    enum Set { DEJAVU, URW };

    // DejaVu with the colour emoji font, and the URW fonts beside them when asked.
    explicit PrivateFonts(Set set) : home_("tovu-fonts") {
        std::string dirs =
            "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
            "  <dir>/usr/share/fonts/truetype/noto</dir>\n";
        if (set == URW) dirs += "  <dir>/usr/share/fonts/opentype/urw-base35</dir>\n";
        write_file(home_ / "fonts.conf",
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig>\n" +
                       dirs + "  <cachedir>" + (home_ / "cache").string() +
                       "</cachedir>\n"
                       "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                       "</fontconfig>\n");
    }

    // For `env`: the configuration, and a home without fonts of its own.
    std::vector<std::string> environment() const {
        const std::string home = home_.path().string();
        return {"FONTCONFIG_FILE=" + (home_ / "fonts.conf").string(), "HOME=" + home,
                "XDG_CONFIG_HOME=" + home, "XDG_DATA_HOME=" + home, "XDG_CACHE_HOME=" + home};
    }

  private:
    TempDir home_;
};

// Sets the root window's resource database (what xrdb would load) on `display`.
inline void set_x_resources(const std::string& display, const std::string& resources) {
    const auto set =
        platform::run_process({"xprop", "-display", display, "-root", "-format", "RESOURCE_MANAGER",
                               "8s", "-set", "RESOURCE_MANAGER", resources});
    ASSERT_EQ(set.exit_status, 0) << set.err;
}

// Sets what a window manager keeps on the root window of `display` for its desktops: the
// work area of each (`areas`, four numbers a desktop: "0, 32, 1920, 1048, ..."), their number
// and which one is shown.
inline void set_work_areas(const std::string& display, const std::string& areas,
                           int current_desktop) {
    const auto numbers = std::count(areas.begin(), areas.end(), ',') + 1;
    ASSERT_EQ(numbers % 4, 0) << areas;
    const std::pair<std::string, std::string> properties[] = {
        {"_NET_WORKAREA", areas},
        {"_NET_NUMBER_OF_DESKTOPS", std::to_string(numbers / 4)},
        {"_NET_CURRENT_DESKTOP", std::to_string(current_desktop)}};
    for (const auto& [name, value] : properties) {
        const auto set = platform::run_process(
            {"xprop", "-display", display, "-root", "-f", name, "32c", "-set", name, value});
        ASSERT_EQ(set.exit_status, 0) << set.err;
    }
}

// One RandR monitor as `xrandr --setmonitor` takes it: a name ("*" before it makes the
// monitor primary), "W/mmxH/mm+X+Y" and the output it shows ("none" for none).
struct Monitor {
    std::string name, geometry, output;
};

// Replaces the monitors the server reports on `display` (its screen must outlive its clients:
// PrivateScreen with a size keeps them).
inline void set_monitors(const std::string& display, const std::vector<Monitor>& monitors) {
    for (const auto& m : monitors) {
        const auto set = platform::run_process(
            {"xrandr", "--display", display, "--setmonitor", m.name, m.geometry, m.output});
        ASSERT_EQ(set.exit_status, 0) << set.err;
    }
}

}  // namespace tovu::test
