/*
 * Keeps two atomic flags that the SIGINT handler or ordinary code sets and running work polls. A
 * pending Ctrl+C is cleared by whoever takes it, while a stop request is never cleared; setting
 * either also calls the installed callback, if there is one.
 */
#include "platform/interrupt.h"

#include <atomic>
#include <csignal>

namespace tovu::platform {
namespace {

std::atomic<bool> g_pending{false};
std::atomic<bool> g_stop{false};
void (*g_on_signal)() = nullptr;

void handle_sigint(int) {
    g_pending.store(true);
    if (g_on_signal != nullptr) g_on_signal();
}

}  // namespace

void install_interrupt_handler(void (*on_signal)()) {
    // Set before sigaction, so that the first signal already finds the callback.
    g_on_signal = on_signal;
    struct sigaction action {};
    action.sa_handler = handle_sigint;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait returns EINTR and the waiter looks at the flag.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

void request_interrupt() {
    g_pending.store(true);
    if (g_on_signal != nullptr) g_on_signal();
}

void request_work_stop() {
    g_stop.store(true);
    if (g_on_signal != nullptr) g_on_signal();
}

bool interrupt_pending() { return g_pending.load() || g_stop.load(); }

bool take_interrupt() { return g_pending.exchange(false) || g_stop.load(); }

bool take_ctrl_c() { return g_pending.exchange(false); }

void throw_if_interrupted() {
    if (take_interrupt()) throw Interrupted();
}

}  // namespace tovu::platform
