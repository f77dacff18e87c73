/*
 * Words the reason for a failed script from what it left behind. Standard error with any visible
 * text is used whole; failing that, the reason is built up from the exit status, with the cause of
 * the loss and the tail of the output added where there are any.
 */
#include "engine/script_failure.h"

#include <sstream>
#include <vector>

#include "config/locale_strings.h"

namespace tovu {
namespace {

// The last `count` lines of `text`, blank lines at its end left out, joined by line breaks.
std::string last_lines(const std::string& text, int count) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Blank lines go before the counting, or they would use up places among the last lines.
    while (!lines.empty() && lines.back().find_first_not_of(" \t\r") == std::string::npos) {
        lines.pop_back();
    }
    std::string joined;
    // Seven lines with a count of 5 start at index 2; the comparison comes first because 3 - 5
    // would wrap around.
    const std::size_t first = lines.size() > std::size_t(count) ? lines.size() - count : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        joined += (i == first ? "" : "\n") + lines[i];
    }
    return joined;
}

}  // namespace

std::string script_failure_text(const std::string& failed, const ScriptEnd& end) {
    if (end.err.find_first_not_of(" \t\r\n") != std::string::npos) return failed + end.err;
    std::string reason =
        failed + text(msgs().MSGO, "script_exit_status") + std::to_string(end.exit_status) + ".";
    if (!end.err_lost.empty()) {
        reason += " " + text(msgs().MSGO, "script_error_lost") + end.err_lost;
    }
    const std::string lines = last_lines(end.out, FAILURE_OUTPUT_LINES);
    if (!lines.empty()) reason += "\n" + text(msgs().MSGO, "script_last_output") + "\n" + lines;
    return reason;
}

}  // namespace tovu
