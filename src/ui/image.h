#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcl.h"
#include "ui/scaling.h"

namespace tovu {

// Loads PNG pictures into Tk photo images and keeps every one that loaded, by image key.
class Image {
  public:
    explicit Image(platform::Tcl& tcl);

    // Name of the photo image for `image_key`, or nothing when no candidate file loads.
    std::optional<std::string> load_image(const std::string& image_key,
                                          const std::vector<std::string>& fallback_paths = {});

    std::map<std::string, std::string> images;  // image key -> photo image name
    // On a denser screen the table's pictures come from the icon set's larger folder
    // first, then from the folder the table names.
    UiScale scale;

  private:
    platform::Tcl& tcl_;
};

}  // namespace tovu
