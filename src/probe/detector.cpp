#include "probe/detector.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "config/manager.h"
#include "platform/process.h"

namespace tovu {
namespace {

constexpr const char* OS_RELEASE = "/etc/os-release";

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        if (i + extra >= s.size() && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += extra + 1;
    }
    return true;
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
    for (const auto& entry : TovuToolsAppConfig::OS_DETECTION()) {
        if (lower.find(entry.keyword) != std::string::npos) return std::string(entry.distribution);
    }
    return "Unknown System";
}

std::string Detector::get_os() {
    struct stat st;
    if (::stat(OS_RELEASE, &st) != 0 && errno == ENOENT) return "File not found";
    std::ifstream in(OS_RELEASE, std::ios::binary);
    if (!in) {
        throw OsReleaseError(std::string("cannot open ") + OS_RELEASE + ": " +
                             std::strerror(errno));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad() || S_ISDIR(st.st_mode)) {
        throw OsReleaseError(std::string("cannot read ") + OS_RELEASE + ": Is a directory");
    }
    const std::string text = content.str();
    if (!valid_utf8(text))
        throw OsReleaseError(std::string("cannot decode ") + OS_RELEASE + " as UTF-8");
    return detect_distribution(text);
}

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
        const auto result = platform::run_process({"python3", "--version"});
        if (result.exit_status == 0) {
            if (auto version = parse_python_version(result.out)) return version;
        }
    } catch (const platform::ProcessStartError&) {
    }
    std::cout << "Python not found" << std::endl;
    return std::nullopt;
}

bool Detector::get_user_gt_1() {
    namespace fs = std::filesystem;
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/home")) {
        const std::string name = entry.path().filename().string();
        if (name == "root" || name == "lost+found") continue;
        std::error_code ec;
        if (fs::is_directory(entry.path(), ec)) ++count;
    }
    return count <= 1;
}

bool Detector::get_wget() { return command_succeeds({"which", "wget"}); }

bool Detector::get_unzip() { return command_succeeds({"which", "unzip"}); }

bool Detector::get_requests() { return command_succeeds({"pacman", "-Qs", "python-requests"}); }

}  // namespace tovu
