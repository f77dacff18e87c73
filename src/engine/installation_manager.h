#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "engine/download_manager.h"
#include "engine/system.h"
#include "state/app_manager.h"

namespace tovu {

using TextCallback = std::function<void(const std::string&)>;

// Runs the work of one install or uninstall. A Ctrl+C passes through unchanged; any other
// failure is logged as "ERROR: " + `failed_text` + its text, `on_failure` runs, and it is
// raised again as an ActionError with that text.
void run_action(const std::function<void()>& work, const std::string& failed_text,
                const TextCallback& log, const std::function<void()>& on_failure = {});

// Installs or updates one project through its generated script, run as root.
class InstallationManager {
  public:
    InstallationManager(AppManager& app_manager, TextCallback progress_callback = {},
                        TextCallback icon_callback = {}, TextCallback log_callback = {});

    AppManager& app_manager;
    TextCallback progress_callback;
    TextCallback icon_callback;
    TextCallback log_callback;
    // Gets what the root script is doing while it runs (see run_script_as_root's `live`);
    // the window shows it on its progress label alone.
    TextCallback live_callback;
    System system_manager;
    DownloadManager download_manager;

    // Throws ActionError with the finished text.
    void install_project(const std::string& project_key);

    std::string _create_install_script(const std::string& project_key);
    std::string _create_redevo_install_script();
    std::string _create_skrivo_install_script();
    void _execute_install_script(const std::string& script_content);

    void update_progress(const std::string& message);
    void update_icon(const std::string& status);
    void log(const std::string& message);

    // The last progress line, shown beside the running time until the script writes a step.
    std::string last_progress;

    // How long the script may run; tests shorten it.
    std::chrono::milliseconds script_time_limit{std::chrono::seconds(300)};
};

}  // namespace tovu
