#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace tovu::platform {

// A child started now and waited for later, so that it runs while this process goes on with
// other work. It starts `argv[0]` found through PATH, no shell, in a process group of its
// own, with /dev/null as input and as error output, its standard output into a pipe, and no
// descriptor of ours but 0-2.
class StartedProcess {
  public:
    // Throws ProcessStartError when the program cannot be started.
    explicit StartedProcess(const std::vector<std::string>& argv);
    // Waits for a child that was never finished, so that none is left behind.
    ~StartedProcess();
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&&) = delete;

    // Reads the child's output to its end and waits for it: exit status (128 + the signal's
    // number when a signal ended it) and standard output. Once only.
    ProcessResult finish();

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

}  // namespace tovu::platform
