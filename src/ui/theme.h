#pragma once

#include <string>

#include "platform/tcl.h"

namespace tovu {

class Theme {
  public:
    // Makes a light ttk theme current: the bundled water.tcl, else "clam". False when
    // neither could be applied. Prints nothing.
    static bool apply_light_theme(platform::Tcl& tcl, const std::string& root = ".");
};

}  // namespace tovu
