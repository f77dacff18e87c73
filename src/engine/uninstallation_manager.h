#pragma once

#include <chrono>
#include <string>

#include "engine/installation_manager.h"
#include "state/app_manager.h"

namespace tovu {

// Removes one project through its generated script, run as root.
class UninstallationManager {
  public:
    UninstallationManager(AppManager& app_manager, TextCallback progress_callback = {},
                          TextCallback log_callback = {});

    AppManager& app_manager;
    TextCallback progress_callback;
    TextCallback log_callback;
    // Gets what the root script is doing while it runs (see run_script_as_root's `live`);
    // the window shows it on its progress label alone.
    TextCallback live_callback;

    // Throws ActionError with the finished text.
    void uninstall_project(const std::string& project_key);

    std::string _create_uninstall_script(const std::string& project_key);
    std::string _create_redevo_uninstall_script();
    std::string _create_skrivo_uninstall_script();
    void _execute_uninstall_script(const std::string& script_content);

    void update_progress(const std::string& message);
    void log(const std::string& message);

    // The last progress line, shown beside the running time until the script writes a step.
    std::string last_progress;

    // How long the script may run; tests shorten it.
    std::chrono::milliseconds script_time_limit{std::chrono::seconds(120)};
};

}  // namespace tovu
