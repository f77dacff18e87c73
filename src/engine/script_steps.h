#pragma once
// What a running root script is doing, for the progress line: the step lines it announces
// with a plain `echo "..."`, the latest of them in its output, and how long it has run.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovu {

// The texts of the script's plain `echo "TEXT"` lines (no expansion in TEXT), in any
// indentation, but for its "=== ... ===" title: the step lines it writes as it goes
// ("Downloading Tarn-Ix...").
std::set<std::string> step_lines_of(const std::string& script);

// Follows the script's standard output piece by piece and keeps the latest complete line
// that is one of its step lines; other lines (a package manager's) are passed over.
class StepFollower {
  public:
    explicit StepFollower(std::set<std::string> steps) : steps_(std::move(steps)) {}
    // True when `piece` brought a new latest step.
    bool feed(std::string_view piece);
    const std::optional<std::string>& latest() const { return latest_; }

  private:
    static constexpr std::size_t LONGEST_STEP = 4096;
    std::set<std::string> steps_;
    std::string partial_;  // the line so far, while it is no longer than LONGEST_STEP
    bool overlong_ = false;
    std::optional<std::string> latest_;
};

// "STEP (running for M:SS)", with the words of the catalogue; hours once it has run an hour.
std::string live_progress_text(const std::string& step, std::chrono::seconds elapsed);

}  // namespace tovu
