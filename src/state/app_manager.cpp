/*
 * Works out whether the applications redevo and skrivo are installed, and which version is on disk
 * or newest, from links, file modes, a version line in a module file and the releases query. The
 * folder to look in comes from the configuration table, looked up by the distribution that
 * Detector::get_os names. A version that cannot be found becomes the text "Unknown", with a
 * console line when the cause is an unlisted distribution or an unreadable file.
 */
#include "state/app_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "config/locale_strings.h"
#include "platform/text_file.h"
#include "probe/detector.h"
#include "probe/network.h"
#include "probe/utf8.h"

namespace tovu {
namespace {

constexpr const char* REDEVO_LINK = "/usr/local/bin/redevo";
constexpr const char* SKRIVO_LINK = "/usr/local/bin/skrivo";

// stat resolves links, so a link whose target is gone gives false, as does any other failure, such
// as a folder that may not be searched.
bool exists_following_links(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// lstat looks at the link itself, so a dangling link still counts here; is_installed pairs this
// with exists_following_links to rule that out.
bool is_symlink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Tests the owner's execute bit only, after following links; it does not tell whether the current
// user may run the file.
bool owner_may_execute(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

const char* word(bool value) { return value ? "True" : "False"; }

// The shared-library folder of the distribution that the host runs now, or nothing for a
// distribution outside the table.
const std::string* shared_libs_destination() {
    return TovuToolsAppConfig::instance().SHARED_LIBS_DESTINATION.find(Detector::get_os());
}

// Prints the outcome of each condition on every call, so merely asking has a console side effect.
bool skrivo_installed(const std::string* destination) {
    const bool link_present = exists_following_links(SKRIVO_LINK);
    // Without a shared-library folder for this distribution there is no executable to
    // look at: the application counts as not installed.
    const std::string executable = destination ? *destination + "/skrivo.py" : std::string();
    const bool executable_present = destination && exists_following_links(executable);
    const bool executable_flag = executable_present && owner_may_execute(executable);
    const bool installed = link_present && executable_present && executable_flag;

    const auto& p = msgs().MSGP;
    std::cout << text(p, "skrivo_check") << '\n'
              << text(p, "symlink_exist") << word(link_present) << '\n'
              << text(p, "executable_exist") << word(executable_present) << '\n'
              << text(p, "is_executable") << word(executable_flag) << '\n'
              << text(p, "final_result") << word(installed) << std::endl;
    return installed;
}

// Covers both a file that cannot be read and bytes that are not UTF-8, so that
// get_installed_version handles these two and lets unrelated exceptions pass.
class VersionFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string read_text_file(const std::string& path) {
    std::string content;
    try {
        content = platform::read_whole_file(path);
    } catch (const platform::FileReadError& e) {
        throw VersionFileError(e.what());
    }
    if (!is_valid_utf8(content)) throw VersionFileError("cannot decode " + path + " as UTF-8");
    return content;
}

// The result is a view into the given text, whose buffer must outlive it. A text made up only of
// the given characters gives an empty view.
std::string_view trim(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

void report_version_error(std::string_view project_key, std::string_view description) {
    std::cout << text(msgs().MSGP, "get_version_error") << project_key << ": " << description
              << std::endl;
}

}  // namespace

// The member is a reference bound to the argument, so the map has to outlive the manager.
AppManager::AppManager(const ProjectMap& projects) : projects(projects) {}

AppManager::AppManager() : AppManager(TovuToolsAppConfig::instance().PROJECTS) {}

const ProjectRecord* AppManager::get_project_info(std::string_view project_key) const {
    return projects.find(project_key);
}

bool AppManager::is_installed(std::string_view project_key) const {
    const std::string* destination = shared_libs_destination();
    if (project_key == "redevo") {
        // Only a link counts, and only one whose target exists.
        return exists_following_links(REDEVO_LINK) && is_symlink(REDEVO_LINK);
    }
    if (project_key == "skrivo") return skrivo_installed(destination);
    return false;
}

// The first line that holds both VERSION and an "=" decides, even when its value is empty: that
// gives an empty string, not "Unknown". For example, APP_VERSION = "1.2" is cut to the part after
// "=", loses its outer blanks, then its quotes, and gives 1.2.
std::string read_version_line(std::string_view content) {
    std::size_t start = 0;
    while (start <= content.size()) {
        // The last line may lack a line break; find then gives npos, and min turns that into the
        // end of the content. The next start lies past the end and stops the loop.
        const std::size_t end = std::min(content.find('\n', start), content.size());
        const std::string_view line = content.substr(start, end - start);
        start = end + 1;
        if (line.find("VERSION") == std::string_view::npos) continue;
        const std::size_t first = line.find('=');
        if (first == std::string_view::npos) continue;
        // From the first "=" to the second one, or to the end of the line.
        std::string_view value = line.substr(first + 1);
        value = value.substr(0, value.find('='));
        // Blanks must go first, since the quotes are outermost only afterwards; the "\r" also
        // takes care of Windows line ends.
        value = trim(value, " \t\n\r\f\v");
        return std::string(trim(value, "\"'"));
    }
    return "Unknown";
}

std::string AppManager::get_installed_version(std::string_view project_key) const {
    const std::string distribution = Detector::get_os();
    const char* file_name = project_key == "redevo"   ? "/ti_app_config.py"
                            : project_key == "skrivo" ? "/skriv_app_config.py"
                                                      : nullptr;
    if (file_name == nullptr) return "Unknown";
    try {
        const auto& destinations = TovuToolsAppConfig::instance().SHARED_LIBS_DESTINATION;
        const std::string path = destinations.at(distribution) + file_name;
        // A missing file is an ordinary "Unknown" without a console line; one that exists but
        // cannot be read is reported below.
        if (!exists_following_links(path)) return "Unknown";
        return read_version_line(read_text_file(path));
    } catch (const MissingDistribution& e) {
        report_version_error(project_key, e.what());
    } catch (const VersionFileError& e) {
        report_version_error(project_key, e.what());
    }
    return "Unknown";
}

std::string AppManager::get_latest_version(std::string_view project_key) const {
    const ProjectRecord* record = get_project_info(project_key);
    if (record == nullptr) return "Unknown";
    return GiteaUpdate::api_down(record->api_url);
}

// Stops at the first other application found. Asking about skrivo prints its check report, so the
// console output depends on the order of the map.
bool AppManager::check_other_apps_installed(std::string_view exclude_key) const {
    for (const auto& entry : projects) {
        if (entry.first != exclude_key && is_installed(entry.first)) return true;
    }
    return false;
}

}  // namespace tovu
