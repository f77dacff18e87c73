/*
 * Picks out of a bash script the lines it will echo word for word, then recognises them in its
 * output, which may arrive cut at any point. A StepFollower compares each finished output line
 * with the set from step_lines_of, and live_progress_text joins a step with the time run so far.
 */
#include "engine/script_steps.h"

#include <cstdio>

#include "config/locale_strings.h"

namespace tovu {

std::set<std::string> step_lines_of(const std::string& script) {
    std::set<std::string> steps;
    std::string_view rest = script;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A blank line gives npos, so the count is capped at the line's size: remove_prefix must
        // not go past the end.
        line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
        constexpr std::string_view ECHO = "echo \"";
        // The size test refuses an echo followed by a single quote mark, which would count as both
        // the opening and the closing one and make the length below wrap around.
        if (!line.starts_with(ECHO) || !line.ends_with('"') || line.size() <= ECHO.size()) {
            continue;
        }
        const std::string_view text = line.substr(ECHO.size(), line.size() - ECHO.size() - 1);
        // Only a text that bash prints as it stands; the "=== ... ===" title is no step.
        if (text.empty() || text.find_first_of("\"$`\\") != std::string_view::npos ||
            text.starts_with("=== ")) {
            continue;
        }
        steps.emplace(text);
    }
    return steps;
}

bool StepFollower::feed(std::string_view piece) {
    bool changed = false;
    while (!piece.empty()) {
        const auto end = piece.find('\n');
        const std::string_view part = piece.substr(0, end);
        // A line longer than any step line is no step: none of it is kept.
        if (!overlong_) partial_.append(part);
        if (partial_.size() > LONGEST_STEP) {
            overlong_ = true;
            partial_.clear();
        }
        // Without a line feed the text waits in partial_: "Removed lo" and then "g file" with its
        // line feed match on the second call.
        if (end == std::string_view::npos) break;
        piece.remove_prefix(end + 1);
        std::string_view line = partial_;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!overlong_ && steps_.contains(std::string(line)) && latest_ != line) {
            latest_ = std::string(line);
            changed = true;
        }
        partial_.clear();
        overlong_ = false;
    }
    return changed;
}

std::string live_progress_text(const std::string& step, std::chrono::seconds elapsed) {
    const long long total = std::max<long long>(0, elapsed.count());
    char clock[32];
    // 3725 seconds become 1:02:05, and 65 seconds 1:05.
    if (total >= 3600) {
        std::snprintf(clock, sizeof clock, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(clock, sizeof clock, "%lld:%02lld", total / 60, total % 60);
    }
    return step + " (" + text(msgs().MSGO, "running_for") + clock + ")";
}

}  // namespace tovu
