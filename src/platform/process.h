#pragma once

#include <chrono>
#include <functional>
#include <memory>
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
    files,    // written to the caller's open files (ProcessOptions::out_fd and err_fd)
};

// What a Ctrl+C does to the child.
enum class OnInterrupt {
    // Its group is ended, then Interrupted is thrown.
    end_child,
    // It is ended only while it still runs the program started (a pkexec still asking for
    // the password); once that program has made way for another (pkexec's command, running
    // as root), it runs on. Either way the result comes back with `interrupted` set, and
    // `still_running` while the child lives.
    spare_started_command,
};

struct ProcessOptions {
    OutputMode output = OutputMode::capture;
    // The child's standard output and error with OutputMode::files; they stay the caller's.
    int out_fd = -1;
    int err_fd = -1;
    OnInterrupt on_interrupt = OnInterrupt::end_child;
    // Wall-clock limit from the start; on expiry the child's process group is ended.
    std::optional<std::chrono::milliseconds> deadline;
    // How long to wait for the group to go after the deadline's signals, since a child
    // running as another user may refuse them; we never hang on it.
    std::chrono::milliseconds kill_grace{2000};
    // Called with the child's pid at every turn of the wait while the child has not been
    // reaped (at least every 100 ms), to watch what it becomes.
    std::function<void(int pid)> while_running;
};

// A child that outlived its deadline or an interrupt because it refused our signals (it runs
// as another user) or was spared: its captured output is still drained and it is reaped
// later, so that it never dies of a closed pipe half-way and never stays a zombie. Owns the
// child's pipes (-1 where its output does not go to a pipe).
class LateChild {
  public:
    LateChild(int pid, int out_fd, int err_fd, std::string out, std::string err);
    ~LateChild();
    LateChild(const LateChild&) = delete;
    LateChild& operator=(const LateChild&) = delete;

    // Reaps the child when it has gone and reads whatever output is ready, without
    // blocking; true once it has gone (its pipes then read to their end and closed).
    bool poll();
    // All the child printed, from its start; the exit status once poll() gave true.
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    int exit_status() const { return exit_status_; }

  private:
    int pid_;
    int fds_[2];
    std::string out_, err_;
    bool reaped_ = false;
    int exit_status_ = -1;
};

struct ProcessResult {
    bool timed_out = false;
    // A Ctrl+C arrived (only with OnInterrupt::spare_started_command).
    bool interrupted = false;
    // Set after a time-out or an interrupt when the child could not be ended or was spared.
    std::shared_ptr<LateChild> still_running;
    // Exit status; a child ended by a signal gives 128 + signal number, -1 after a time-out.
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Starts `argv[0]` found through PATH with the given arguments, no shell, in a process
// group of its own, and waits for it. The child gets only descriptors 0 to 2, with
// /dev/null as standard input unless its output is inherited. Throws ProcessStartError
// when it cannot start; when Ctrl+C arrives while it runs, see OnInterrupt.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace tovu::platform
