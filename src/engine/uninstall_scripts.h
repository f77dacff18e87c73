#pragma once

#include <string>
#include <string_view>

#include "config/manager.h"

namespace tovu {

// The values an uninstall script is made of; everything else in its text is fixed.
struct UninstallScriptValues {
    std::string shared_libs_destination;
    // A portable user name (see is_portable_user_name): it becomes part of rm -rf paths.
    std::string user_name;
};

// The values for `distribution`; throws MissingDistribution (text: the name in single
// quotes) for a name the destination table does not know.
UninstallScriptValues uninstall_script_values(std::string_view distribution,
                                              const TovuToolsAppConfig& config,
                                              std::string user_name);

// The values for this host: Detector::get_os(), the run's configuration and the user name
// of current_user_name() (ActionError when there is no usable one).
UninstallScriptValues current_uninstall_script_values();

// The script that removes the VPN manager, and the shared resources when the log viewer's
// link is gone.
std::string build_redevo_uninstall_script(const UninstallScriptValues& values);

// The script that removes the log viewer, and the shared resources when the VPN manager's
// link is gone.
std::string build_skrivo_uninstall_script(const UninstallScriptValues& values);

}  // namespace tovu
