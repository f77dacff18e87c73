#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovu::platform {

// The program could not be started at all (not found, not executable, ...).
class ProcessStartError : public std::runtime_error {
  public:
    ProcessStartError(int error_number, const std::string& program);
    int error_number() const { return error_number_; }

  private:
    int error_number_;
};

enum class OutputMode {
    capture,  // collected as text into the result
    discard,  // sent to /dev/null
    inherit,  // goes to this process's own stdout and stderr
};

struct ProcessOptions {
    OutputMode output = OutputMode::capture;
    // Wall-clock limit from the start; on expiry the child's process group is ended.
    std::optional<std::chrono::milliseconds> deadline;
    // How long to wait for the group to go after the deadline's signals, since a child
    // running as another user may refuse them; we never hang on it.
    std::chrono::milliseconds kill_grace{2000};
};

struct ProcessResult {
    bool timed_out = false;
    // Exit status; a child ended by a signal gives 128 + signal number, -1 after a time-out.
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Starts `argv[0]` found through PATH with the given arguments, no shell, in a process
// group of its own, and waits for it. Throws ProcessStartError when it cannot start, and
// Interrupted (after ending the child's group) when Ctrl+C arrives while it runs.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace tovu::platform
