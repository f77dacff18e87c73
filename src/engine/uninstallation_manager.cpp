/*
 * Takes a project key, checks that the project is known and installed, builds its uninstall script
 * from this host's values and runs that script as root. Progress and log lines go out through the
 * callbacks, which may be empty. update_progress also stores its line in last_progress, which
 * run_script_as_root shows until the script announces a step, so it has to be called before the
 * script starts.
 */
#include "engine/uninstallation_manager.h"

#include <utility>

#include "config/locale_strings.h"
#include "engine/action_error.h"
#include "engine/script_runner.h"
#include "engine/uninstall_scripts.h"

namespace tovu {

UninstallationManager::UninstallationManager(AppManager& app_manager,
                                             TextCallback progress_callback,
                                             TextCallback log_callback)
    : app_manager(app_manager),
      progress_callback(std::move(progress_callback)),
      log_callback(std::move(log_callback)) {}

void UninstallationManager::uninstall_project(const std::string& project_key) {
    const LocaleStrings& m = msgs();
    const ProjectRecord* record = app_manager.get_project_info(project_key);
    // This and the next check throw before run_action is entered, so their texts do not pass
    // through it.
    if (record == nullptr) throw ActionError(text(m.MSGO, "unknown_project") + project_key);
    // A copy, so the messages below do not depend on the record staying where it is.
    const std::string name = record->name;
    if (!app_manager.is_installed(project_key)) {
        throw ActionError(name + text(m.MSGO, "not_install"));
    }

    update_progress(text(m.MSGU, "uninstall") + name + "...");
    log("=== " + text(m.MSGU, "uninstall") + name + " ===");
    run_action(
        [&] {
            // The script text is complete before anything runs: a missing user name or an unknown
            // distribution throws while nothing has been removed yet.
            _execute_uninstall_script(_create_uninstall_script(project_key));
            const std::string success = name + text(m.MSGU, "uninstall_success");
            update_progress(success);
            log("=== " + success + " ===");
        },
        text(m.MSGU, "uninstall_failed"), [this](const std::string& line) { log(line); });
}

std::string UninstallationManager::_create_uninstall_script(const std::string& project_key) {
    if (project_key == "redevo") return _create_redevo_uninstall_script();
    if (project_key == "skrivo") return _create_skrivo_uninstall_script();
    // Reached for a project that app_manager knows but that has no uninstall script here.
    throw ActionError(text(msgs().MSGO, "unknown_project") + project_key);
}

std::string UninstallationManager::_create_redevo_uninstall_script() {
    return build_redevo_uninstall_script(current_uninstall_script_values());
}

std::string UninstallationManager::_create_skrivo_uninstall_script() {
    return build_skrivo_uninstall_script(current_uninstall_script_values());
}

void UninstallationManager::_execute_uninstall_script(const std::string& script_content) {
    const LocaleStrings& m = msgs();
    // The empty braces are the room needs: removing files asks for no free space of its own.
    // last_progress serves as the first step.
    run_script_as_root(script_content,
                       {text(m.MSGU, "uninstall_create"), text(m.MSGU, "uninstall_script_failed"),
                        text(m.MSGU, "uninstall_timeout")},
                       script_time_limit, log_callback, {}, live_callback, last_progress);
}

void UninstallationManager::update_progress(const std::string& message) {
    // Stored even without a callback, because the live line needs it as well.
    last_progress = message;
    if (progress_callback) progress_callback(message);
}

void UninstallationManager::log(const std::string& message) {
    if (log_callback) log_callback(message);
}

}  // namespace tovu
