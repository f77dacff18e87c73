// The status refresh of the cards and the readiness verdict in the header.
#include "ui/status_refresh.h"

#include "config/locale_strings.h"
#include "platform/interrupt.h"
#include "probe/detector.h"
#include "probe/network.h"
#include "ui/busy_window.h"
#include "ui/main_window.h"

namespace tovu {
namespace {

// The version text that stands for no known latest version. It is an ordinary return value,
// handled apart from a lookup that throws.
constexpr const char* UNKNOWN = "Unknown";

const std::string& msgc(std::string_view key) { return text(msgs().MSGC, key); }

}  // namespace

// The version is inserted as it comes, including the "v. " that installed_version_line expects at
// its start.
StatusLine installed_status_line(const std::string& name, const std::string& installed_version) {
    const std::string installed = text(msgs().MSGI, "installed") + "(" + installed_version + ")";
    return {"✅ " + installed, "green", name + ": " + installed};
}

StatusLine installed_version_line(const std::string& name, const std::string& installed_version,
                                  const std::string& latest_version) {
    if (latest_version == UNKNOWN) {
        return {msgc("latest_unknown"), "gray", name + ": " + msgc("could_not_check")};
    }
    // Plain text comparison: any difference, older or newer, counts as an update.
    const std::string latest = msgc("latest") + "(v. " + latest_version + ") ";
    // The installed version carries the prefix "v. " and the latest one doesn't, so it is added
    // before comparing: "v. 1.2" matches a latest "1.2". An installed version without that exact
    // prefix would always be reported as having an update.
    if (installed_version != "v. " + latest_version) {
        return {latest + msgc("update_available"), "orange",
                name + ": " + msgc("update_available") + "(v. " + latest_version + ")"};
    }
    return {latest + msgc("up_to_date"), "green", name + ": " + msgc("up_to_date")};
}

StatusLine installed_check_failed_line(const std::string& name, const std::string& failure) {
    return {msgc("check_last_failed"), "gray",
            name + ": " + msgc("version_check_failed") + ": " + failure};
}

StatusLine not_installed_status_line(const std::string& name) {
    return {"❌ " + msgc("not_installed"), "red", name + ": " + msgc("not_installed")};
}

StatusLine available_version_line(const std::string& name, const std::string& latest_version) {
    // An unknown version changes the label only; the empty log line keeps it out of the log.
    if (latest_version == UNKNOWN) return {msgc("available_unknown"), "gray", std::nullopt};
    const std::string available = name + " " + msgc("available") + ": v " + latest_version;
    return {available, "blue", available};
}

StatusLine available_check_failed_line(const std::string& name, const std::string& failure) {
    return {msgc("available_ckeck_failed"), "gray",
            " " + name + ": " + msgc("version_check_failed") + ": " + failure};
}

// Only one problem is named at a time. With internet but neither repository nor Python, the
// verdict is the repository's, and Python is named once the repository answers. The last return is
// reached only when Python alone is missing.
StatusLine readiness_verdict(bool internet, bool repository, bool python) {
    const auto& o = msgs().MSGO;
    if (internet && repository && python) return {text(o, "ready"), "#1abc9c", std::nullopt};
    if (!internet) return {text(o, "no_internet"), "#e74c3c", std::nullopt};
    if (!repository) return {text(o, "repo_unavailable"), "#f39c12", std::nullopt};
    return {text(o, "python_check"), "#e74c3c", std::nullopt};
}

void TovuToolsGUI::refresh_status() {
    // Declared first so that it lasts until the function is left, by an exception too. While a
    // BusyWindow is active, _close_window asks the work to stop and doesn't destroy the window
    // under it.
    const BusyWindow busy(tcl, root.value_or("."));
    const auto& m = msgs();
    // Card labels change without an update of their own; the next log line shows them.
    auto show = [this](const std::string& label, const StatusLine& line) {
        tcl.configure(label, {"-text", line.text, "-fg", line.color});
        if (line.log_line) log_message(*line.log_line);
    };

    update_progress(text(m.MSGI, "refresh_and_check"));
    _reset_download_icon();
    log_message("=== " + text(m.MSGB, "refresh") + " ===");
    _focus_root();

    for (const auto& [project_key, project_info] : app_manager.get_all_projects()) {
        const std::string& name = project_info.name;
        // at() throws for a project without labels, so the projects tab must have been built from
        // the same catalogue before a refresh.
        const std::string& status_label = status_labels.at(project_key);
        const std::string& version_label = version_labels.at(project_key);
        log_message(msgc("checking") + " " + name);

        // A failure of the latest-version step stays with this project.
        if (app_manager.is_installed(project_key)) {
            // This call and is_installed stand outside the try blocks, so an exception from either
            // ends the whole refresh and not just this project's part.
            const std::string installed_version = app_manager.get_installed_version(project_key);
            show(status_label, installed_status_line(name, installed_version));
            try {
                const std::string latest = app_manager.get_latest_version(project_key);
                show(version_label, installed_version_line(name, installed_version, latest));
            } catch (const platform::Interrupted&) {
                // An interruption has to leave the loop. If it reached the general handler below,
                // it would be shown as a failed version check and the next project would be
                // started.
                throw;
            } catch (const std::exception& e) {
                show(version_label, installed_check_failed_line(name, e.what()));
            }
        } else {
            show(status_label, not_installed_status_line(name));
            try {
                const std::string latest = app_manager.get_latest_version(project_key);
                show(version_label, available_version_line(name, latest));
            } catch (const platform::Interrupted&) {
                throw;
            } catch (const std::exception& e) {
                show(version_label, available_check_failed_line(name, e.what()));
            }
        }
    }

    update_progress(text(m.MSGO, "refresh2"));
    log_message("=== " + text(m.MSGO, "refresh2") + " ===");
    check_ready_status();
}

void TovuToolsGUI::check_ready_status() {
    // All three probes run, in this order, whatever the first ones answer.
    const bool internet = NetworkChecker::check_internet_connection();
    const bool repository = NetworkChecker::check_repository_access();
    // Any version found counts as Python being present; the number itself isn't compared with a
    // minimum.
    const bool python = Detector::get_host_python_version().has_value();
    // The answers are gathered in variables first, because a single && chain would skip the later
    // probes after the first failure.
    const StatusLine verdict = readiness_verdict(internet, repository, python);
    update_header_status(verdict.text, verdict.color);
}

}  // namespace tovu
