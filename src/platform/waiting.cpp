#include "platform/waiting.h"

#include <utility>

namespace tovu::platform {
namespace {

std::function<void()>& current_hook() {
    static std::function<void()> hook;
    return hook;
}

bool g_running = false;

}  // namespace

WaitHook::WaitHook(std::function<void()> hook)
    : previous_(std::exchange(current_hook(), std::move(hook))) {}

WaitHook::~WaitHook() { current_hook() = std::move(previous_); }

void while_waiting() {
    if (g_running || !current_hook()) return;
    struct Running {
        Running() { g_running = true; }
        ~Running() { g_running = false; }
    } running;
    // A copy: the hook may end the scope that set it.
    const std::function<void()> hook = current_hook();
    hook();
}

}  // namespace tovu::platform
