#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace tovu {

// Answers questions about the local machine, looking anew at every call.
class Detector {
  public:
    // Distribution name from /etc/os-release: one of the OS_DETECTION names, "Unknown System"
    // or "File not found". Throws OsReleaseError when the file exists but cannot be read.
    static std::string get_os();
    // Major.minor of the host's python3, or nothing (with "Python not found" on the console).
    static std::optional<std::string> get_host_python_version();
    // True when /home holds at most one user folder.
    static bool get_user_gt_1();
    static bool get_wget();
    static bool get_unzip();
    static bool get_requests();
};

// Raised when /etc/os-release exists but cannot be read or decoded.
class OsReleaseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The distribution named by the text of an os-release file (pure part of get_os).
std::string detect_distribution(std::string_view os_release_text);

// The major.minor version from the output of `python3 --version`, or nothing when the
// output is not a version: only digits and dots are accepted (the empty text included),
// since the version becomes part of root-owned folder paths.
std::optional<std::string> parse_python_version(std::string_view output);

// The command whose output gives the host Python version.
inline const std::vector<std::string> PYTHON_VERSION_COMMAND = {"python3", "--version"};

// get_host_python_version's answer for one run of PYTHON_VERSION_COMMAND (nothing when it
// could not be started), with its console line when there is no version.
std::optional<std::string> python_version_answer(const std::optional<platform::ProcessResult>& run);

}  // namespace tovu
