#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/interrupt.h"
#include "platform/waiting.h"

extern char** environ;

namespace tovu::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait, so a Ctrl+C is seen soon and the window stays alive meanwhile.
constexpr int SLICE_MS = WAIT_SLICE_MS;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    return {Fd(fds[0]), Fd(fds[1])};
}

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        posix_spawnattr_init(&attr_);
        // A group of its own, so a deadline can end the child's children too; the
        // default signal handling, so the child does not inherit our SIGINT handler's mask.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &all);
        posix_spawnattr_setpgroup(&attr_, 0);
        posix_spawnattr_setflags(
            &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
};

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Fd();
#endif
}

int remaining_ms(const std::optional<Clock::time_point>& until) {
    if (!until) return SLICE_MS;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), SLICE_MS));
}

// Ends the child's group and reaps the child if it goes within `grace`; false when it is
// still there (it may run as another user and refuse signals).
bool end_group(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + grace;
    int status = 0;
    bool killed = false;
    while (Clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        if (!killed && Clock::now() + grace / 2 > until) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while_waiting();
    }
    return false;
}

// Whether the child still runs the program it was started as: its command name (the first
// 15 bytes of the program file's name, kept by the kernel until the next exec) is unchanged.
// Without /proc it cannot be told, and counts as unchanged.
bool runs_started_program(pid_t pid, const std::string& program) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return true;
    const std::string base = program.substr(program.rfind('/') + 1);
    return line.substr(open + 1, close - open - 1) == base.substr(0, 15);
}

}  // namespace

ProcessStartError::ProcessStartError(int error_number, const std::string& program)
    : std::runtime_error("[Errno " + std::to_string(error_number) + "] " +
                         std::strerror(error_number) + ": '" + program + "'"),
      error_number_(error_number) {}

LateChild::LateChild(int pid, int out_fd, int err_fd, std::string out, std::string err)
    : pid_(pid), fds_{out_fd, err_fd}, out_(std::move(out)), err_(std::move(err)) {
    for (const int fd : fds_) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

LateChild::~LateChild() {
    for (const int fd : fds_) {
        if (fd >= 0) ::close(fd);
    }
}

bool LateChild::poll() {
    // Reap first: once the child has gone, all it wrote is already in the pipes. Output
    // that something it left behind writes later is not waited for.
    if (!reaped_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            reaped_ = true;
            exit_status_ = decode_status(raw);
        }
    }
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        while (fds_[i] >= 0) {
            const ssize_t n = ::read(fds_[i], buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN && !reaped_) {
                break;
            } else {
                ::close(std::exchange(fds_[i], -1));
            }
        }
    }
    return reaped_;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) throw ProcessStartError(ENOENT, "");

    SpawnActions actions;
    if (options.output != OutputMode::inherit) {
        // Never the terminal: a child that asks a question would wait for an answer
        // that nobody sees.
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    Pipe out_pipe, err_pipe;
    if (options.output == OutputMode::capture) {
        out_pipe = make_pipe();
        err_pipe = make_pipe();
        posix_spawn_file_actions_adddup2(actions.get(), out_pipe.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), err_pipe.write.get(), STDERR_FILENO);
    } else if (options.output == OutputMode::files) {
        if (options.out_fd < 0 || options.err_fd < 0) throw ProcessStartError(EBADF, argv[0]);
        posix_spawn_file_actions_adddup2(actions.get(), options.out_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), options.err_fd, STDERR_FILENO);
    } else if (options.output == OutputMode::discard) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // Only 0 to 2 reach the child: no descriptor that a library opened without
    // close-on-exec (a wake-up socket pair, say) may end up in a root script.
    posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    SpawnAttributes attributes;

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc =
        ::posix_spawnp(&pid, args[0], actions.get(), attributes.get(), args.data(), environ);
    if (rc != 0) throw ProcessStartError(rc, argv[0]);
    out_pipe.write.reset();
    err_pipe.write.reset();

    std::optional<Clock::time_point> until;
    if (options.deadline) until = Clock::now() + *options.deadline;

    ProcessResult result;
    // A child left running is handed over with its pipes and what it printed so far.
    const auto keep_following = [&] {
        result.still_running =
            std::make_shared<LateChild>(pid, out_pipe.read.release(), err_pipe.read.release(),
                                        std::move(result.out), std::move(result.err));
        result.out.clear();
        result.err.clear();
    };
    Fd pidfd = open_pidfd(pid);
    std::optional<int> status;
    char buffer[65536];
    while (true) {
        // Reap the child as soon as it is gone; its last output may still be in the pipes.
        if (!status) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) status = raw;
        }
        if (!status && options.while_running) options.while_running(pid);
        const bool pipes_open = out_pipe.read.get() >= 0 || err_pipe.read.get() >= 0;
        if (status && !pipes_open) break;
        if (until && Clock::now() >= *until) {
            result.timed_out = true;
            if (status) {
                ::kill(-pid, SIGKILL);  // what it left behind still holds the pipes
            } else if (!end_group(pid, options.kill_grace)) {
                keep_following();
            }
            return result;
        }

        pollfd fds[3];
        Fd* sources[3] = {};
        std::string* sinks[3] = {};
        nfds_t count = 0;
        for (auto [pipe, sink] :
             {std::pair{&out_pipe.read, &result.out}, {&err_pipe.read, &result.err}}) {
            if (pipe->get() < 0) continue;
            fds[count] = {pipe->get(), POLLIN, 0};
            sources[count] = pipe;
            sinks[count++] = sink;
        }
        // With the pipes closed, wait for the child's end itself (a pidfd turns readable),
        // or without a pidfd look again shortly.
        if (!pipes_open && pidfd.get() >= 0) fds[count++] = {pidfd.get(), POLLIN, 0};
        const int wait_ms = count == 0 ? std::min(remaining_ms(until), 10) : remaining_ms(until);
        if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        while_waiting();
        if (interrupt_pending()) {
            if (options.on_interrupt == OnInterrupt::end_child) {
                end_group(pid, options.kill_grace);
                throw_if_interrupted();
            }
            take_interrupt();
            result.interrupted = true;
            if (!status &&
                (!runs_started_program(pid, argv[0]) || !end_group(pid, options.kill_grace))) {
                keep_following();
            }
            return result;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (sources[i] == nullptr || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                sources[i]->reset();  // end of output (or a broken pipe)
            }
        }
    }
    result.exit_status = decode_status(*status);
    return result;
}

}  // namespace tovu::platform
