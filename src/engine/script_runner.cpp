#include "engine/script_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "config/locale_strings.h"
#include "engine/action_error.h"
#include "engine/root_script_lock.h"
#include "engine/root_script_proc.h"
#include "engine/script_failure.h"
#include "engine/script_output.h"
#include "engine/script_steps.h"
#include "engine/temp_file.h"
#include "platform/file_descriptor.h"
#include "platform/interrupt.h"
#include "platform/process.h"

namespace tovu {
namespace {

// Writes all of `text`; a short write (a full disk) is an error, never a partial script.
void write_all(int fd, const std::string& text, const std::string& path) {
    if (!platform::write_fully(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        throw ActionError(platform_error_text(errno, path));
    }
}

// A root script that outlived its time limit or an interrupt, with its output files (whose
// lock it keeps) and the log that its output goes to.
struct LateScript {
    std::shared_ptr<platform::LateChild> child;
    std::shared_ptr<ScriptOutputFiles> output;
    std::function<void(const std::string&)> log;
};

std::vector<LateScript>& late_scripts() {
    static std::vector<LateScript> scripts;
    return scripts;
}

// The console lines that name the output files of the root script that runs, prepared
// when it starts, so that a signal handler can write them as they are.
char g_notice[8192];
std::size_t g_notice_size = 0;
volatile sig_atomic_t g_script_runs = 0;
// The output files of the script that has started, and whether pkexec has let it run as
// root yet (a script that outlived its limit or an interrupt does).
RootScriptOutput g_running_output;
bool g_runs_as_root = false;
pid_t g_running_pid = 0;  // pkexec's, which becomes the script's; 0 before it is known

void script_started(const ScriptOutputFiles& files) {
    const std::string notice = "\n" + text(msgs().MSGO, "root_script_goes_on") + "\n  " +
                               files.out_path + "\n  " + files.err_path + "\n";
    g_notice_size = std::min(notice.size(), sizeof g_notice);
    std::memcpy(g_notice, notice.data(), g_notice_size);
    g_running_output = {files.out_path, files.err_path};
    g_runs_as_root = false;
    g_running_pid = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_script_runs = 1;
}

void script_ended() {
    g_script_runs = 0;
    g_runs_as_root = false;
    g_running_pid = 0;
}

// What the running script is doing, for the progress line: the latest step line of its
// output and how long it has run as root, at most once a second unless the step changes.
class LiveProgress {
  public:
    LiveProgress(const std::string& script, const std::function<void(const std::string&)>& show)
        : show_(show), follower_(step_lines_of(script)) {}
    // Once shown, the caller's own progress line comes back when the run is over.
    ~LiveProgress() {
        if (shown_ && show_) show_({});
    }

    void look(int output_fd, const std::string& first_step) {
        if (!show_) return;
        const auto now = Clock::now();
        if (!since_) since_ = now;
        bool changed = false;
        char buffer[16384];
        for (ssize_t n; (n = ::pread(output_fd, buffer, sizeof buffer, read_at_)) > 0;) {
            read_at_ += n;
            changed |= follower_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *since_);
        if (!changed && shown_ && seconds == shown_seconds_) return;
        shown_seconds_ = seconds;
        shown_ = true;
        show_(live_progress_text(follower_.latest().value_or(first_step), seconds));
    }

  private:
    using Clock = std::chrono::steady_clock;
    const std::function<void(const std::string&)>& show_;
    StepFollower follower_;
    off_t read_at_ = 0;
    std::optional<Clock::time_point> since_;
    std::chrono::seconds shown_seconds_{-1};
    bool shown_ = false;
};

void log_output(const std::function<void(const std::string&)>& log, const std::string& out,
                const std::string& err) {
    if (!log) return;
    if (!out.empty()) log("STDOUT: " + out);
    if (!err.empty()) log("STDERR: " + err);
}

}  // namespace

bool poll_late_scripts() {
    auto& scripts = late_scripts();
    for (auto it = scripts.begin(); it != scripts.end();) {
        if (it->child->poll()) {
            const LateScript ended = std::move(*it);
            it = scripts.erase(it);
            script_ended();
            release_output_room(*ended.output);
            std::string out, err;
            try {
                out = read_script_output(ended.output->out.get(), ended.output->out_path);
                err = read_script_output(ended.output->err.get(), ended.output->err_path);
            } catch (const ActionError& e) {
                err = e.what();
            }
            log_output(ended.log, out, err);
        } else {
            ++it;
        }
    }
    return !scripts.empty();
}

std::optional<RootScriptOutput> root_script_running_as_root() {
    // Looked at now: pkexec may have let the script through since the wait's last look.
    if (!g_runs_as_root && g_running_pid > 0) g_runs_as_root = runs_bash_as_root(g_running_pid);
    if (g_script_runs == 0 || (!g_runs_as_root && late_scripts().empty())) return std::nullopt;
    return g_running_output;
}

void announce_unfinished_root_script() noexcept {
    // Once: the program's last moments may come by several ways (the end of main, exit()).
    static volatile sig_atomic_t announced = 0;
    if (g_script_runs == 0 || announced != 0) return;
    announced = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, g_notice, g_notice_size);
}

void run_script_as_root(const std::string& script_content, const ScriptRunnerTexts& texts,
                        std::chrono::milliseconds time_limit,
                        const std::function<void(const std::string&)>& log,
                        const std::vector<RoomNeed>& room,
                        const std::function<void(const std::string&)>& live,
                        const std::string& first_step) {
    // Two root scripts side by side would each see the other's half-done changes; the lock
    // also stands for a script that an earlier instance left running.
    const std::string running = text(msgs().MSGO, "root_script_running");
    if (poll_late_scripts()) throw ActionError(running);
    auto claimed = claim_script_output(state_folder());
    if (!claimed) throw ActionError(running);
    auto output = std::make_shared<ScriptOutputFiles>(std::move(*claimed));
    // A script that has started must never stop for lack of room for its own output.
    reserve_output_room(*output);
    struct KeptRoom {
        std::shared_ptr<ScriptOutputFiles> output;
        ~KeptRoom() {
            if (output) release_output_room(*output);
        }
    } kept_room{output};

    // Other users' root scripts: one at a time on the machine.
    MachineLock machine;
    wait_for_the_machine(machine, time_limit, log);
    check_room(room);

    std::string path;
    platform::FileDescriptor file(
        create_temporary_file(ROOT_SCRIPT_SUFFIX, path, ROOT_SCRIPT_PREFIX));
    write_all(file.get(), script_content, path);
    if (file.close() != 0) throw ActionError(platform_error_text(errno, path));
    if (::chmod(path.c_str(), 0755) != 0) throw ActionError(platform_error_text(errno, path));
    if (log) log(texts.created + path);

    platform::ProcessOptions options;
    options.output = platform::OutputMode::files;
    options.out_fd = output->out.get();
    options.err_fd = output->err.get();
    options.deadline = time_limit;
    // Ctrl+C ends a password request, never a script that already runs as root.
    options.on_interrupt = platform::OnInterrupt::spare_started_command;
    LiveProgress progress(script_content, live);
    options.while_running = [&](int pid) {
        // Once the script runs as root, /proc shows it to every other installer.
        if (machine.held() && runs_bash_as_root_or_gone(pid)) machine.release();
        g_running_pid = pid;
        if (!g_runs_as_root) g_runs_as_root = runs_bash_as_root(pid);
        if (g_runs_as_root) progress.look(output->out.get(), first_step);
    };
    platform::ProcessResult result;
    script_started(*output);
    try {
        result = platform::run_process({"pkexec", "bash", path}, options);
    } catch (const platform::ProcessStartError& e) {
        script_ended();
        throw ActionError(e.what());
    } catch (...) {
        script_ended();
        throw;
    }
    machine.release();
    // A script that still runs as root after a time-out or an interrupt is left to run to
    // its end: its file stays, and its output is logged once it has ended.
    if (result.still_running) {
        late_scripts().push_back({result.still_running, output, log});
        kept_room.output.reset();
    } else {
        script_ended();
    }
    if (result.interrupted) throw platform::Interrupted();
    if (result.timed_out) throw ActionError(texts.timed_out);

    release_output_room(*output);
    ScriptEnd end;
    end.exit_status = result.exit_status;
    end.out = read_script_output(output->out.get(), output->out_path);
    try {
        end.err = read_script_output(output->err.get(), output->err_path);
    } catch (const ActionError& e) {
        end.err_lost = e.what();
    }
    struct statvfs fs {};
    if (end.err.empty() && end.err_lost.empty() && ::fstatvfs(output->err.get(), &fs) == 0 &&
        fs.f_bavail == 0) {
        end.err_lost = platform_error_text(ENOSPC, output->err_path);
    }
    log_output(log, end.out, end.err);
    const bool removed = ::unlink(path.c_str()) == 0;
    const int unlink_error = errno;
    // The script's own failure matters more than a file left behind.
    if (result.exit_status != 0) throw ActionError(script_failure_text(texts.failed, end));
    if (!removed) throw ActionError(platform_error_text(unlink_error, path));
}

}  // namespace tovu
