#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovu::platform {

// Jobs started now and carried out one after another by a helper process (a fork of this
// one) while this process goes on with its own work; each job's answer is taken here by its
// number. One job at a time keeps the helper on one core, beside this process on another:
// the python3 probes started side by side took every core from the window's start.
//
// The helper holds only descriptors 0 to 2 (input from /dev/null) and the pipe of its
// answers, has the default signal handling and leaves by _exit, after the last job or when
// a job throws. Make one while this process has a single thread, so that the fork holds no
// lock of another thread.
class ForkedHelper {
  public:
    using Job = std::function<std::string()>;

    // Starts the helper. When it cannot be started, every take() gives nothing.
    explicit ForkedHelper(std::vector<Job> jobs);
    // Ends the helper with any jobs not yet taken, and reaps it.
    ~ForkedHelper();
    ForkedHelper(const ForkedHelper&) = delete;
    ForkedHelper& operator=(const ForkedHelper&) = delete;

    // The answer of job number `job`, waiting for it; answers of earlier jobs not taken are
    // dropped. Nothing when the helper is gone or never started, or when that job's answer
    // was taken or dropped already: the caller then does the job itself.
    std::optional<std::string> take(std::size_t job);

    // The helper's process id; -1 once it has been reaped, or when it never started.
    pid_t pid() const { return helper_; }

  private:
    void end_helper(bool kill);

    std::size_t jobs_ = 0;
    std::size_t next_ = 0;  // number of the next answer on the pipe
    pid_t helper_ = -1;
    int answers_ = -1;  // read end of the helper's answers
};

}  // namespace tovu::platform
