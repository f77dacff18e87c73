#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/manager.h"

namespace tovu {

// The values an install script is made of; everything else in its text is fixed.
struct InstallScriptValues {
    std::string distribution;
    std::string tk_install_command;
    std::string shared_libs_destination;
    // "True", "False" or "None" (no probe ran: not Arch Linux).
    std::string unzip;
    std::string wget;
    std::string requests;
    std::string redevo_url;
    std::string shared_libs_url;
};

// The Arch Linux probes, asked in the order unzip, wget, requests.
struct ArchProbes {
    std::function<bool()> unzip;
    std::function<bool()> wget;
    std::function<bool()> requests;
};

// The values for `distribution` from the configuration's tables; the probes run only for
// exactly "Arch Linux". Throws MissingDistribution (text: the name in single quotes) for a
// name the tables do not know, before any probe runs.
InstallScriptValues install_script_values(std::string_view distribution,
                                          const TovuToolsAppConfig& config,
                                          const ArchProbes& probes);

// The values for this host: Detector::get_os(), the run's configuration, the Detector probes.
InstallScriptValues current_install_script_values();

// The script that installs or updates the VPN manager with the shared library.
std::string build_redevo_install_script(const InstallScriptValues& values);

// The script that installs or updates the log viewer, with the theme fallback.
std::string build_skrivo_install_script(const InstallScriptValues& values);

}  // namespace tovu
