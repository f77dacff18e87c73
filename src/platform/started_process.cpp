/*
 * Starts a child with its standard output in a pipe and collects that output and the exit status
 * later. The constructor leaves the pid and the pipe's read end in the object; finish() drains the
 * pipe before it waits, since a child blocked on a full pipe would never end. A pid of -1 marks an
 * object with nothing left to wait for, whether finished or moved from.
 */
#include "platform/started_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace tovu::platform {

StartedProcess::StartedProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) throw ProcessStartError(ENOENT, "");
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Must come after the dup2: the actions run in the order added, and closing first would take
    // away the pipe's write end before it is copied to descriptor 1.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    // The default signal handling and an empty mask, whatever this process has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw ProcessStartError(rc, argv[0]);
    }
    out_ = out[0];
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept
    : pid_(other.pid_), out_(other.out_) {
    other.pid_ = -1;
    other.out_ = -1;
}

StartedProcess::~StartedProcess() {
    if (pid_ >= 0) finish();
}

ProcessResult StartedProcess::finish() {
    ProcessResult result;
    if (pid_ < 0) return result;
    // The output ends only when no process holds the write end, so a grandchild that inherited it
    // prolongs this loop.
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out_);
    out_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Keeps the destructor from waiting again for a pid that the kernel may have reused.
    pid_ = -1;
    // Exit code 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace tovu::platform
