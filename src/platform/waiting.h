#pragma once

#include <functional>

namespace tovu::platform {

// The longest single wait of the program's waiting loops (a child process, a network
// exchange, another user's root script) between two calls of while_waiting(): the window
// answers the desktop's "are you alive?" well within its 200 ms.
inline constexpr int WAIT_SLICE_MS = 50;

// While it lives, while_waiting() runs `hook`: the window draws and answers its window
// manager there while an action waits. Hooks nest; the innermost one runs.
class WaitHook {
  public:
    explicit WaitHook(std::function<void()> hook);
    ~WaitHook();
    WaitHook(const WaitHook&) = delete;
    WaitHook& operator=(const WaitHook&) = delete;

  private:
    std::function<void()> previous_;
};

// Called by every waiting loop at each slice. Runs the hook, if one is set and is not
// already running (what it runs may wait too); may throw what the hook throws.
void while_waiting();

}  // namespace tovu::platform
