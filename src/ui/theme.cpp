#include "ui/theme.h"

#include <algorithm>
#include <filesystem>

#include "config/manager.h"
#include "platform/interrupt.h"

namespace tovu {
namespace {

// The bundled theme: true when water.tcl sourced and `set_theme light` ran.
bool apply_bundled_theme(platform::Tcl& tcl) {
    const std::filesystem::path file =
        std::filesystem::path(TovuToolsAppConfig::instance().THEMES_DIR) / "water.tcl";
    if (!std::filesystem::exists(file)) return false;
    try {
        tcl.call({"source", file.string()});
        tcl.call({"set_theme", "light"});
        return true;
    } catch (const platform::TclError&) {
        return false;  // whatever the file defined stays defined
    }
}

bool apply_clam(platform::Tcl& tcl) {
    const auto names = tcl.split_list(tcl.call({"ttk::style", "theme", "names"}));
    if (std::find(names.begin(), names.end(), "clam") == names.end()) return false;
    tcl.call({"ttk::style", "theme", "use", "clam"});
    return true;
}

}  // namespace

bool Theme::apply_light_theme(platform::Tcl& tcl, [[maybe_unused]] const std::string& root) {
    // The theme is application-wide: `root` only names the window whose interpreter is used,
    // and that is `tcl`.
    try {
        return apply_bundled_theme(tcl) || apply_clam(tcl);
    } catch (const platform::Interrupted&) {
        throw;
    } catch (...) {
        return false;
    }
}

}  // namespace tovu
