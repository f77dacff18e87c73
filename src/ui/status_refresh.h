#pragma once

#include <optional>
#include <string>

namespace tovu {

// One line of a card or of the header as the status refresh writes it: the label's text
// and foreground colour, and the log line that goes with it, if any.
struct StatusLine {
    std::string text;
    std::string color;
    std::optional<std::string> log_line;
};

// The card lines of an installed application.
StatusLine installed_status_line(const std::string& name, const std::string& installed_version);
StatusLine installed_version_line(const std::string& name, const std::string& installed_version,
                                  const std::string& latest_version);
StatusLine installed_check_failed_line(const std::string& name, const std::string& failure);

// The card lines of an application that is not installed.
StatusLine not_installed_status_line(const std::string& name);
StatusLine available_version_line(const std::string& name, const std::string& latest_version);
StatusLine available_check_failed_line(const std::string& name, const std::string& failure);

// The header's verdict: the first condition that applies, internet before repository
// before Python. No log line.
StatusLine readiness_verdict(bool internet, bool repository, bool python);

}  // namespace tovu
