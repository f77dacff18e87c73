// The Install/Update and Uninstall buttons: checks, the manager's work, the outcome dialog.
#include "config/locale_strings.h"
#include "engine/script_runner.h"
#include "platform/interrupt.h"
#include "probe/network.h"
#include "ui/busy_window.h"
#include "ui/main_window.h"
#include "ui/message.h"

namespace tovu {
namespace {

// Dialogs open and return at once; nobody waits for the answer.
void open_error_dialog(platform::Tcl& tcl, const std::string& message) {
    MessageDialog::open(tcl, "error", message);
}

void open_success_dialog(platform::Tcl& tcl, const std::string& message) {
    MessageDialogOptions options;
    options.wraplength = 400;
    MessageDialog::open(tcl, "info", message, std::move(options));
}

// A root script that outlived its time limit is read and reaped from the event loop, a
// look every 200 ms, so that it never dies of a closed pipe half-way and the window stays
// usable; its output goes to the log when it has ended. One chain of looks at a time.
void watch_late_scripts(platform::Tcl& tcl) {
    static const std::string command = "::tovu::gui::watch_late_scripts";
    static const std::string pending = "::tovu::gui::late_watch_pending";
    if (tcl.call({"info", "exists", pending}) == "1") return;
    if (tcl.call({"info", "commands", command}).empty()) {
        tcl.create_command(command, [&tcl](const platform::Tcl::Args&) {
            if (poll_late_scripts()) {
                tcl.call({"after", "200", command});
            } else {
                tcl.call({"unset", pending});
            }
            return std::string();
        });
    }
    if (poll_late_scripts()) {
        tcl.call({"set", pending, "1"});
        tcl.call({"after", "200", command});
    }
}

// Ctrl+C ends the action, but a root script that already ran goes on: it is followed to
// its end like one past its time limit. A second Ctrl+C meanwhile only skips that.
void follow_spared_script(platform::Tcl& tcl) noexcept {
    try {
        watch_late_scripts(tcl);
    } catch (...) {
    }
}

// A failure text ends with the line break that came with the script's standard error;
// the dialog shows it without the trailing white space, inner lines kept.
std::string without_trailing_space(std::string failure) {
    const auto end = failure.find_last_not_of(" \t\n\r\v\f");
    failure.erase(end == std::string::npos ? 0 : end + 1);
    return failure;
}

}  // namespace

void TovuToolsGUI::install_selected() {
    const BusyWindow busy(tcl, root.value_or("."));
    const auto& m = msgs();
    if (!selected_project) {
        open_error_dialog(tcl, text(m.MSGM, "please_select"));
        _focus_root();
        return;
    }
    const std::string project_key = *selected_project;
    if (!NetworkChecker::check_internet_connection()) {
        update_download_icon("error");
        open_error_dialog(tcl, text(m.MSGM, "network_error"));
        _focus_root();
        return;
    }
    if (!NetworkChecker::check_repository_access()) {
        update_download_icon("error");
        open_error_dialog(tcl, text(m.MSGM, "repo_error"));
        _focus_root();
        return;
    }
    _reset_download_icon();
    const ProjectRecord* project_info = app_manager.get_project_info(project_key);

    try {
        update_download_icon("downloading");
        installation_manager.install_project(project_key);
        update_download_icon("success");
        // install_project fails for a key without a record, so the record is there.
        open_success_dialog(tcl, project_info->name + " " + text(m.MSGM, "has_success_update"));
        refresh_status();
    } catch (const platform::Interrupted&) {
        follow_spared_script(tcl);
        throw;
    } catch (const std::exception& e) {
        update_download_icon("error");
        open_error_dialog(tcl, without_trailing_space(e.what()));
    }
    watch_late_scripts(tcl);
    _focus_root();
}

void TovuToolsGUI::uninstall_selected() {
    const BusyWindow busy(tcl, root.value_or("."));
    const auto& m = msgs();
    if (!selected_project) {
        open_error_dialog(tcl, text(m.MSGM, "please_select_uninstall"));
        _focus_root();
        return;
    }
    const std::string project_key = *selected_project;
    const ProjectRecord* project_info = app_manager.get_project_info(project_key);
    if (!app_manager.is_installed(project_key)) {
        const std::string name = project_info != nullptr ? project_info->name : project_key;
        open_error_dialog(tcl, name + text(m.MSGO, "not_install"));
        _focus_root();
        return;
    }

    try {
        uninstallation_manager.uninstall_project(project_key);
        open_success_dialog(tcl, project_info->name + text(m.MSGU, "uninstall_success"));
        refresh_status();
    } catch (const platform::Interrupted&) {
        follow_spared_script(tcl);
        throw;
    } catch (const std::exception& e) {
        open_error_dialog(tcl, without_trailing_space(e.what()));
    }
    watch_late_scripts(tcl);
    _focus_root();
}

}  // namespace tovu
