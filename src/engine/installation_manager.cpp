/*
 * Carries out the installation of one project: it looks the project up, generates its script, has
 * it run as root and reports the result. Progress, icon and log messages go through callbacks,
 * each of which may be empty. install_project wraps the work in run_action, so a failure while the
 * script is made is reported in the same way as one while it runs. The latest progress line is
 * kept in last_progress and handed to the script runner.
 */
#include "engine/installation_manager.h"

#include <utility>

#include "config/locale_strings.h"
#include "engine/action_error.h"
#include "engine/install_scripts.h"
#include "engine/script_runner.h"
#include "platform/interrupt.h"

namespace tovu {

void run_action(const std::function<void()>& work, const std::string& failed_text,
                const TextCallback& log, const std::function<void()>& on_failure) {
    try {
        work();
    } catch (const platform::Interrupted&) {
        // This handler must stay ahead of the general one, so that an interrupt is neither logged
        // as an error nor turned into an ActionError.
        throw;
    } catch (const std::exception& e) {
        const std::string failure = failed_text + e.what();
        if (log) log("ERROR: " + failure);
        // Runs before the throw, so the error icon is set by the time the caller sees the
        // exception.
        if (on_failure) on_failure();
        throw ActionError(failure);
    }
}

InstallationManager::InstallationManager(AppManager& app_manager, TextCallback progress_callback,
                                         TextCallback icon_callback, TextCallback log_callback)
    : app_manager(app_manager),
      progress_callback(std::move(progress_callback)),
      icon_callback(std::move(icon_callback)),
      log_callback(std::move(log_callback)) {}

void InstallationManager::install_project(const std::string& project_key) {
    const LocaleStrings& m = msgs();
    const ProjectRecord* record = app_manager.get_project_info(project_key);
    // Thrown outside run_action: an unknown key reaches the caller without a log line or an error
    // icon.
    if (record == nullptr) throw ActionError(text(m.MSGO, "unknown_project") + project_key);
    const std::string name = record->name;

    update_progress(text(m.MSGI, "start_install") + name + "...");
    log("=== " + text(m.MSGI, "install") + name + " ===");
    run_action(
        [&] {
            // The script is generated inside the guarded work, so a distribution missing from the
            // tables also ends as a logged ActionError.
            _execute_install_script(_create_install_script(project_key));
            const std::string success = name + text(m.MSGI, "install_success");
            update_progress(success);
            log("=== " + success + " ===");
            update_icon("success");
        },
        text(m.MSGI, "install_failed"), [this](const std::string& line) { log(line); },
        [this] { update_icon("error"); });
}

std::string InstallationManager::_create_install_script(const std::string& project_key) {
    if (project_key == "redevo") return _create_redevo_install_script();
    if (project_key == "skrivo") return _create_skrivo_install_script();
    // A project can be known to the AppManager and still have no script; it ends here.
    throw ActionError(text(msgs().MSGO, "unknown_project") + project_key);
}

std::string InstallationManager::_create_redevo_install_script() {
    return build_redevo_install_script(current_install_script_values());
}

std::string InstallationManager::_create_skrivo_install_script() {
    return build_skrivo_install_script(current_install_script_values());
}

void InstallationManager::_execute_install_script(const std::string& script_content) {
    const LocaleStrings& m = msgs();
    // last_progress must be current at this point, which is why install_project calls
    // update_progress first.
    run_script_as_root(script_content,
                       {text(m.MSGI, "install_create"), text(m.MSGI, "install_script_failed"),
                        text(m.MSGI, "install_timeout")},
                       script_time_limit, log_callback, install_room_needs(), live_callback,
                       last_progress);
}

void InstallationManager::update_progress(const std::string& message) {
    // Stored even without a callback, because the script runner reads it too.
    last_progress = message;
    if (progress_callback) progress_callback(message);
}

void InstallationManager::update_icon(const std::string& status) {
    if (icon_callback) icon_callback(status);
}

void InstallationManager::log(const std::string& message) {
    if (log_callback) log_callback(message);
}

}  // namespace tovu
