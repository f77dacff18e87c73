/*
 * Asks the local machine about its distribution, its python3, its user folders and a few installed
 * tools, by reading files or running short commands. Text handling is kept apart from reading and
 * running: get_os passes the os-release text to detect_distribution, and the Python check passes
 * its finished run through python_version_answer to parse_python_version. No state is kept between
 * calls. A missing os-release file or python3 becomes an ordinary answer, while an os-release file
 * that cannot be read or decoded raises OsReleaseError.
 */
#include "probe/detector.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "config/manager.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "probe/utf8.h"

namespace tovu {
namespace {

constexpr const char* OS_RELEASE = "/etc/os-release";

// The whole file, or nothing when it does not exist; every other failure is thrown.
std::optional<std::string> read_os_release() {
    try {
        return platform::read_whole_file(OS_RELEASE);
    } catch (const platform::FileReadError& e) {
        if (e.error_number() == ENOENT) return std::nullopt;
        throw OsReleaseError(e.what());
    }
}

bool command_succeeds(const std::vector<std::string>& argv) {
    platform::ProcessOptions options;
    options.output = platform::OutputMode::discard;
    return platform::run_process(argv, options).exit_status == 0;
}

}  // namespace

std::string detect_distribution(std::string_view os_release_text) {
    std::string lower(os_release_text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The first entry whose keyword occurs anywhere in the text wins, so the table's order decides
    // when several match, as when an ID_LIKE line names a parent distribution.
    for (const auto& entry : TovuToolsAppConfig::OS_DETECTION()) {
        if (lower.find(entry.keyword) != std::string::npos) return std::string(entry.distribution);
    }
    return "Unknown System";
}

std::string Detector::get_os() {
    const std::optional<std::string> text = read_os_release();
    if (!text) return "File not found";
    if (!is_valid_utf8(*text)) {
        throw OsReleaseError(std::string("cannot decode ") + OS_RELEASE + " as UTF-8");
    }
    return detect_distribution(*text);
}

// For example, "Python 3.11.4" with a line end is trimmed, loses its prefix to give "3.11.4", and
// is cut at the second dot to "3.11". With one dot or none, nothing is cut.
std::optional<std::string> parse_python_version(std::string_view output) {
    std::string text(output);
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    for (std::size_t at; (at = text.find("Python ")) != std::string::npos;) text.erase(at, 7);

    // major.minor: the text up to its second dot.
    const std::size_t first = text.find('.');
    const std::size_t second = first == std::string::npos ? first : text.find('.', first + 1);
    if (second != std::string::npos) text.erase(second);
    if (!std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
        })) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> Detector::get_host_python_version() {
    try {
        return python_version_answer(platform::run_process(PYTHON_VERSION_COMMAND));
    } catch (const platform::ProcessStartError&) {
        return python_version_answer(std::nullopt);
    }
}

std::optional<std::string> python_version_answer(
    const std::optional<platform::ProcessResult>& run) {
    if (run && run->exit_status == 0) {
        if (auto version = parse_python_version(run->out)) return version;
    }
    std::cout << "Python not found" << std::endl;
    return std::nullopt;
}

bool Detector::get_user_gt_1() {
    namespace fs = std::filesystem;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/home")) {
        const std::string name = entry.path().filename().string();
        // lost+found is made by the file system when /home is a partition of its own, so it is no
        // user's folder.
        if (name == "root" || name == "lost+found") continue;
        std::error_code ec;
        // With the error code given, an entry that cannot be examined is left uncounted instead of
        // ending the check with an exception.
        if (fs::is_directory(entry.path(), ec)) ++count;
    }
    return count <= 1;
}

bool Detector::get_wget() { return command_succeeds({"which", "wget"}); }

bool Detector::get_unzip() { return command_succeeds({"which", "unzip"}); }

bool Detector::get_requests() { return command_succeeds({"pacman", "-Qs", "python-requests"}); }

}  // namespace tovu
