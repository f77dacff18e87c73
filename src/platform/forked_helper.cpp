#include "platform/forked_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/file_descriptor.h"

namespace tovu::platform {
namespace {

// An answer on the pipe is its size, then its bytes. Larger sizes can only come from a
// broken pipe's leftovers.
using AnswerSize = std::uint64_t;
constexpr AnswerSize MAX_ANSWER = AnswerSize{256} << 20;

bool read_all(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The helper's life: every job, each answer written as the job ends, then out. It never
// returns into the caller's code and never runs this process's exit handlers.
[[noreturn]] void run_helper(int answers, const std::vector<ForkedHelper::Job>& jobs) {
    // This process's signal handlers (the removal of its bundle folder) are not the helper's.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int out = ::fcntl(answers, F_DUPFD_CLOEXEC, 3);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || null < 0 || ::dup2(null, STDIN_FILENO) < 0) ::_exit(127);
    if (out > 3) ::close_range(3, static_cast<unsigned>(out) - 1, 0);
    ::close_range(static_cast<unsigned>(out) + 1, ~0U, 0);

    try {
        for (const auto& job : jobs) {
            const std::string answer = job();
            const AnswerSize size = answer.size();
            if (!write_fully(out, reinterpret_cast<const char*>(&size), sizeof size) ||
                !write_fully(out, answer.data(), answer.size())) {
                ::_exit(1);
            }
        }
    } catch (...) {
        ::_exit(1);
    }
    ::_exit(0);
}

}  // namespace

ForkedHelper::ForkedHelper(std::vector<Job> jobs) {
    if (jobs.empty()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        run_helper(fds[1], jobs);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    helper_ = pid;
    answers_ = fds[0];
    jobs_ = jobs.size();
}

ForkedHelper::~ForkedHelper() { end_helper(next_ < jobs_); }

void ForkedHelper::end_helper(bool kill) {
    if (answers_ >= 0) ::close(std::exchange(answers_, -1));
    if (helper_ >= 0) {
        if (kill) ::kill(helper_, SIGKILL);
        while (::waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
        }
        helper_ = -1;
    }
    next_ = jobs_;
}

std::optional<std::string> ForkedHelper::take(std::size_t job) {
    while (next_ <= job && next_ < jobs_) {
        AnswerSize size = 0;
        std::string answer;
        bool whole = read_all(answers_, &size, sizeof size) && size <= MAX_ANSWER;
        if (whole) {
            answer.resize(size);
            whole = read_all(answers_, answer.data(), answer.size());
        }
        if (!whole) {
            // The helper has gone (a job threw, or it was ended): the rest is done here.
            end_helper(true);
            return std::nullopt;
        }
        if (++next_ == jobs_) end_helper(false);
        if (next_ - 1 == job) return answer;
    }
    return std::nullopt;
}

}  // namespace tovu::platform
