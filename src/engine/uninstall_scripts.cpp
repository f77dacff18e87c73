/*
 * Writes the bash scripts that uninstall Tarn-Ix and Skrivo; nothing is removed here, the
 * functions only return text. Both builders take the same two values, the library folder and the
 * user name, and put them into the paths while the script is being written. Each script first
 * removes its own application's files, link included, and then ends with shared_resources_step,
 * which tests the link of the other application. So the application uninstalled last takes the
 * shared files with it.
 */
#include "engine/uninstall_scripts.h"

#include <functional>
#include <utility>

#include "engine/script_text.h"
#include "engine/user_name.h"
#include "probe/detector.h"

namespace tovu {
namespace {

// rmdir refuses a folder that still holds something, which is what spares files other than ours.
// That refusal is expected, and without "|| true" it would end the script under "set -e".
std::string remove_dest_if_empty(const std::string& dest) {
    return "rmdir " + dest + " 2>/dev/null || true";
}

// The last step of both scripts: the shared resources go unless the other application is
// still installed, which its link pointing to a regular file tells. `remove_libraries`
// writes the removal of the shared library's files, `keep` what runs when they stay.
void shared_resources_step(ScriptText& s, const std::string& other_name,
                           const std::string& other_link, const std::string& dest,
                           const std::function<void()>& remove_libraries,
                           const std::function<void()>& keep = {}) {
    s.line("# Check if " + other_name + " is still installed before removing shared resources");
    // Both tests are needed: -f follows a link, so a dangling one fails it, and a plain file of
    // that name fails -L. In either case the other application counts as not installed.
    s.line("if [ ! -f " + other_link + " ] || [ ! -L " + other_link + " ]; then");
    s.line(1, "echo \"No other TOVU apps found, removing shared resources...\"");
    s.line(1, "rm -rf /usr/share/icons/tovu-icons");
    s.line(1, "rm -rf /usr/share/TK-Themes");
    s.blank_line();
    // The callback appends to the same `s` at this point, so its lines land inside the "then"
    // branch and need nesting level 1 or deeper. They must come before the rmdir below, which can
    // only succeed once the files are gone.
    remove_libraries();
    s.blank_line();
    s.line(1, "# Try to remove shared_libs directory if empty");
    s.line(1, remove_dest_if_empty(dest));
    s.line("else");
    s.line(1, "echo \"" + other_name + " still installed, keeping shared resources\"");
    // An empty std::function throws when called, and the Tarn-Ix script passes none.
    if (keep) keep();
    s.line("fi");
    s.empty_line();
}

}  // namespace

// The user name is taken over unchecked, so the caller must pass a portable one;
// current_uninstall_script_values gets its name already checked.
UninstallScriptValues uninstall_script_values(std::string_view distribution,
                                              const TovuToolsAppConfig& config,
                                              std::string user_name) {
    return {config.SHARED_LIBS_DESTINATION.at(distribution), std::move(user_name)};
}

UninstallScriptValues current_uninstall_script_values() {
    const std::string distribution = Detector::get_os();
    // Looked up before the user name, so an unknown distribution is the error reported when both
    // would fail.
    const std::string& dest =
        TovuToolsAppConfig::instance().SHARED_LIBS_DESTINATION.at(distribution);
    return {dest, current_user_name()};
}

std::string build_redevo_uninstall_script(const UninstallScriptValues& v) {
    const std::string& dest = v.shared_libs_destination;
    // Put together here because the script runs as root, where "~" would mean root's home folder.
    const std::string home = "/home/" + v.user_name;
    ScriptText s;
    // With "set -e" the first failing command ends the script with a non-zero status. "rm -f"
    // succeeds on a missing file, so a script that stopped halfway can be run again.
    s.line("#!/bin/bash").line("set -e");
    s.empty_line();

    s.line("echo \"=== Tarn-Ix Uninstallation ===\"");
    s.empty_line();

    s.line("# Remove Tarn-Ix executables");
    s.line("echo \"Removing Tarn-Ix executables...\"");
    s.line(
        "for file in redevo.py start_tun.py crypt_enc.py crypt_dec.py match_hit.py tun_ctl.py; "
        "do");
    s.line(1, "rm -f /usr/local/bin/$file");
    // bash expands $file, not this code. Because of the "$" step_lines_of leaves this line out, so
    // the progress line stays at "Removing Tarn-Ix executables..." during the loop.
    s.line(1, "echo \"Removed $file\"");
    s.line("done");
    s.empty_line();

    s.line("# Remove symlink");
    // This is the link the Skrivo script looks for: once it is gone, a later Skrivo uninstall
    // removes the shared resources too.
    s.line("rm -f /usr/local/bin/redevo");
    s.line("echo \"Removed redevo symlink\"");
    s.empty_line();

    s.line("# Remove config");
    // Has to go before the last step, whose rmdir would otherwise find the folder not empty. The
    // path stands unquoted in the script, so `dest` must hold no blanks.
    s.line("rm -f " + dest + "/ti_app_config.py");
    s.line("echo \"Removed ti_app_config.py\"");
    s.empty_line();

    s.line("# Remove desktop file");
    s.line("rm -f /usr/share/applications/Tarn-Ix.desktop");
    s.line("echo \"Removed desktop file\"");
    s.empty_line();

    s.line("# Remove policy file");
    s.line("rm -f /usr/share/polkit-1/actions/org.keyseal.policy");
    s.line("echo \"Removed policy file\"");
    s.empty_line();

    s.line("# Remove language files");
    s.line("rm -f /usr/share/locale/de/LC_MESSAGES/redevo.mo");
    s.line("echo \"Removed language files\"");
    s.empty_line();

    s.line("# Remove user config directory");
    // For the user name "anna" this is /home/anna/.config/rede_vo. An empty name or ".." would
    // point the rm -rf outside a user's home.
    s.line("if [ -d " + home + "/.config/rede_vo ]; then");
    s.line(1, "rm -rf " + home + "/.config/rede_vo");
    s.line(1, "echo \"Removed user config directory\"");
    s.line("fi");
    s.line("# Remove ssl private key");
    s.line("rm -f /usr/local/etc/ssl/tkey.pem");
    // Goes only when no other file is left in it.
    s.line("rmdir /usr/local/etc/ssl 2>/dev/null || true");
    s.line("echo \"Removed ssl private key\"");
    s.empty_line();

    s.line("# Remove log file");
    s.line("rm -f " + home + "/.local/share/tovulogs/redevo.log");
    s.line("echo \"Removed log file\"");
    s.empty_line();

    // Skrivo's own two files are in the list as well, since this branch runs only when its link is
    // missing.
    shared_resources_step(s, "Skrivo", "/usr/local/bin/skrivo", dest, [&] {
        s.line(1, "# Remove shared libs");
        s.line(1,
               "for file in base_tools.py path_guard.py forge_api.py __init__.py "
               "skriv_app_config.py skrivo.py; do");
        s.line(2, "rm -f " + dest + "/$file");
        s.line(1, "done");
    });

    s.line("echo \"Tarn-Ix uninstallation completed!\"");
    return s.str();
}

std::string build_skrivo_uninstall_script(const UninstallScriptValues& v) {
    const std::string& dest = v.shared_libs_destination;
    const std::string home = "/home/" + v.user_name;
    ScriptText s;
    s.line("#!/bin/bash").line("set -e");
    s.empty_line();

    s.line("echo \"=== Skrivo Uninstallation ===\"");
    s.empty_line();

    s.line("# Remove Skrivo symlink");
    // Removed first of all; the Tarn-Ix script reads a missing link here as Skrivo being gone.
    s.line("rm -f /usr/local/bin/skrivo");
    s.line("echo \"Removed skrivo symlink\"");
    s.empty_line();

    s.line("# Remove language files");
    s.line("rm -f /usr/share/locale/de/LC_MESSAGES/skrivo.mo");
    s.line("echo \"Removed language files\"");
    s.empty_line();

    s.line("# Remove user config directory");
    s.line("if [ -d " + home + "/.config/skrivo ]; then");
    s.line(1, "rm -rf " + home + "/.config/skrivo");
    s.line(1, "echo \"Removed user config directory\"");
    s.line("fi");
    s.empty_line();

    s.line("# Remove log file");
    s.line("rm -f " + home + "/.local/share/tovulogs/skrivo.log");
    s.line("echo \"Removed log file\"");
    s.empty_line();

    // skriv_app_config.py and skrivo.py go in both branches. The other four library files go only
    // when the Tarn-Ix link is missing, so a change to one list may need the same change in the
    // other.
    shared_resources_step(
        s, "Tarn-Ix", "/usr/local/bin/redevo", dest,
        [&] {
            s.line(1,
                   "# Remove shared libs (but keep skrivo.py if we're only uninstalling skrivo)");
            s.line(1,
                   "for file in base_tools.py path_guard.py forge_api.py __init__.py "
                   "skriv_app_config.py; do");
            s.line(2, "rm -f " + dest + "/$file");
            s.line(1, "done");
            s.blank_line();
            s.line(1, "# Remove skrivo.py last");
            s.line(1, "rm -f " + dest + "/skrivo.py");
        },
        [&] {
            // Runs while Tarn-Ix is installed: base_tools.py, path_guard.py, forge_api.py and
            // __init__.py stay in the folder.
            s.line(1, "# Only remove skrivo-specific files");
            s.line(1, "rm -f " + dest + "/skriv_app_config.py");
            s.line(1, "rm -f " + dest + "/skrivo.py");
        });

    s.line("echo \"Skrivo uninstallation completed!\"");
    return s.str();
}

}  // namespace tovu
