/*
 * Turns the built-in English texts into keyed message tables, passing each one through a
 * caller-supplied lookup, and keeps one finished set for the whole process. build() fills a fresh
 * LocaleStrings table by table through translate(), and the result is stored in the pointer held
 * by current(). create() always replaces that stored set, while instance() returns it and builds a
 * plain English one only when none exists yet. The lookup runs only while a set is being built, so
 * switching language later takes another create().
 */
#include "config/locale_strings.h"

#include <initializer_list>
#include <memory>
#include <utility>

namespace tovu {
namespace {

using Pairs = std::initializer_list<std::pair<const char*, const char*>>;

// The lookup gets the English text and never the key, so the English wording is itself what a
// translation is found by. For {"installed", "Installed "} it is asked for "Installed " with the
// trailing space, and the answer is stored under "installed". Rewording an English text here
// therefore changes what the lookup must recognise, while renaming a key affects only the code
// that reads the table.
LocaleStrings::Table translate(const LocaleStrings::Lookup& lookup, Pairs pairs) {
    LocaleStrings::Table table;
    for (const auto& [key, english] : pairs) table.emplace(key, lookup(english));
    return table;
}

}  // namespace

// Works on a local object and touches no shared state, so a lookup that throws leaves the stored
// set as it was. The same key may stand in two tables with different texts: "install" is
// "Installing " in MSGI but "Install/Update" in MSGB.
LocaleStrings LocaleStrings::build(const Lookup& lookup) {
    LocaleStrings s;
    // Several texts are fragments that a value is joined to. A space at the start or end, as in
    // "Installing " or " installation successfully!", keeps the words apart and must survive
    // translation.
    s.MSGI =
        translate(lookup, {
                              {"refresh_and_check", "Refreshing status and checking versions..."},
                              {"start_install", "Starting installation of "},
                              {"install", "Installing "},
                              {"install_success", " installation successfully!"},
                              {"install_failed", "Installation failed: "},
                              {"install_create", "Created install script: "},
                              {"install_script_failed", "Installation script failed: "},
                              {"install_timeout", "Installation timed out"},
                              {"installed", "Installed "},
                          });
    s.MSGU = translate(lookup, {
                                   {"uninstall", "Uninstalling "},
                                   {"uninstall_success", " uninstalled successfully!"},
                                   {"uninstall_failed", "Uninstallation failed: "},
                                   {"uninstall_create", "Created uninstall script: "},
                                   {"uninstall_script_failed", "Uninstallation script failed: "},
                                   {"uninstall_timeout", "Uninstallation timed out"},
                               });
    // Adjacent literals are joined by the compiler, so a text split over lines reaches the lookup
    // as one string. Each piece needs its own space at the break: "still running " followed by "as
    // root." gives "still running as root."
    s.MSGO = translate(
        lookup, {
                    {"unknown_project", "Unknown project: "},
                    {"not_install", " is not installed."},
                    {"download_from", "Downloading from "},
                    {"extract_files", "Extracting files..."},
                    {"download_failed", "Download failed: "},
                    {"head_string2", "System: "},
                    {"head_string3", "Linux App Installer"},
                    {"ready", "Ready for installation"},
                    {"no_internet", "No internet connection"},
                    {"repo_unavailable", "Repository unavailable"},
                    {"applications", "Applications"},
                    {"progress", "Progress"},
                    {"refresh2", "Status refresh completed"},
                    {"python_check", "Python not installed"},
                    {"root_script_running",
                     "An earlier installation or uninstallation is still running "
                     "as root. Please wait until it has ended."},
                    {"root_script_goes_on",
                     "The installation or uninstallation goes on as root. Its "
                     "output goes to:"},
                    {"no_room", "Not enough free space in "},
                    {"room_needed", " needed"},
                    {"room_free", " free"},
                    {"bytes", " bytes"},
                    {"free_room", "Please free some space there."},
                    {"move_state_folder", "Or set XDG_STATE_HOME to a folder on a disk with room."},
                    {"script_exit_status", "exit status "},
                    {"script_error_lost", "Its error output could not be written: "},
                    {"script_last_output", "The last lines of its output:"},
                    {"waiting_for_other",
                     "Waiting for another installation or uninstallation to end, "
                     "started by "},
                    {"other_still_running",
                     "Another installation or uninstallation is still running as "
                     "root, started by "},
                    {"started_at", " at "},
                    {"unknown_user", "an unknown user"},
                    {"running_for", "running for "},
                    {"close_while_root_script",
                     "An installation or uninstallation is running as root. It goes on to its "
                     "end when this window closes. Its output goes to:"},
                    {"close_window_question", "Close the window?"},
                    {"close_button", "Close"},
                    {"keep_open_button", "Keep open"},
                });
    // Texts ending in a space, such as "Latest: ", take a value after them. The failure texts,
    // such as "Latest: Check failed", are complete and take none.
    s.MSGC = translate(lookup, {
                                   {"checking", "Checking..."},
                                   {"version_check", "Version: Checking..."},
                                   {"latest", "Latest: "},
                                   {"update_available", "Update available "},
                                   {"up_to_date", "Up to date"},
                                   {"latest_unknown", "Latest unknown"},
                                   {"could_not_check", "Could not check latest version"},
                                   {"check_last_failed", "Latest: Check failed"},
                                   {"version_check_failed", "Version check failed"},
                                   {"not_installed", "Not installed"},
                                   {"available", "Available "},
                                   {"available_unknown", "Available unknown"},
                                   {"available_ckeck_failed", "Available: Check failed"},
                               });
    // "work_dir" and "working_dir" have the same English text, so the lookup is asked for it twice
    // and one translation normally serves both. The newline that opens "user_interuppt" is part of
    // the text looked up.
    s.MSGL = translate(lookup, {
                                   {"selected_app", "Selected project: "},
                                   {"log_name", "Installation Log"},
                                   {"work_dir", "Working directory: "},
                                   {"icons_dir", "Icons directory: "},
                                   {"detected_os", "Detected OS: "},
                                   {"log_cleared", "Log cleared"},
                                   {"working_dir", "Working directory: "},
                                   {"user_interuppt", "\nApplication interrupted by user."},
                                   {"fatal_error", "Fatal error: "},
                                   {"fatal_app_error", "Fatal Error Application failed to start: "},
                               });
    s.MSGB = translate(lookup, {
                                   {"clear_log", "Clear Log"},
                                   {"install", "Install/Update"},
                                   {"uninstall", "Uninstall"},
                                   {"refresh", "Refresh Status"},
                               });
    // The line breaks inside two of these texts are part of the looked-up string, so a translation
    // has to match both lines as one entry. "has_success_update" has no leading space, unlike "
    // uninstalled successfully!" in MSGU, so whatever precedes it must supply one.
    s.MSGM = translate(
        lookup, {
                    {"please_select", "Please select a project to install."},
                    {"network_error",
                     "No internet connection available.\nPlease check your network connection."},
                    {"repo_error", "Cannot access repository.\nPlease try again later."},
                    {"has_success_update", "has been successfully installed/updated."},
                    {"please_select_uninstall", "Please select a project to uninstall."},
                });
    // The two leading spaces indent the detail lines under the "Skrivo installation check:"
    // heading and belong to the texts passed to the lookup.
    s.MSGP = translate(lookup, {
                                   {"fail_load_image", "Failed to load image from "},
                                   {"skrivo_check", "Skrivo installation check:"},
                                   {"symlink_exist", "  Symlink exists: "},
                                   {"executable_exist", "  Executable exists: "},
                                   {"is_executable", "  Is executable: "},
                                   {"final_result", "  Final result: "},
                                   {"get_version_error", "Error getting version for "},
                               });
    return s;
}

namespace {
// Returns the pointer by reference so that callers can replace the set as well as read it. It is
// null until the first instance() or create(). Being local to the function, it is initialised on
// first use and so is ready even for code running during static initialisation.
std::unique_ptr<LocaleStrings>& current() {
    static std::unique_ptr<LocaleStrings> strings;
    return strings;
}
}  // namespace

// Without an earlier create(), the lookup used here hands each text back unchanged, which gives
// English. That set then stays until create() is called, so a translated start has to call
// create() before the first text is read.
const LocaleStrings& LocaleStrings::instance() {
    if (!current())
        current() = std::make_unique<LocaleStrings>(
            build([](std::string_view t) { return std::string(t); }));
    return *current();
}

// The new set is built completely before the old one is destroyed. References obtained earlier
// from instance() or create(), and references into their tables, dangle after this call and must
// be fetched again.
const LocaleStrings& LocaleStrings::create(const Lookup& lookup) {
    current() = std::make_unique<LocaleStrings>(build(lookup));
    return *current();
}

}  // namespace tovu
