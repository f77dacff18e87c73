#pragma once

#include <stdexcept>

namespace tovu::platform {

// Raised where a Ctrl+C from the terminal is noticed: it ends the running work at once.
class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("KeyboardInterrupt") {}
};

// Installs the SIGINT handler; `on_signal` runs inside the handler and must be
// async-signal-safe (the event loop uses it to wake itself up).
void install_interrupt_handler(void (*on_signal)() = nullptr);

// True once SIGINT has arrived and nobody has taken it yet.
bool interrupt_pending();
// Takes a pending interrupt: true when there was one.
bool take_interrupt();
// Throws Interrupted when an interrupt is pending (and takes it).
void throw_if_interrupted();

}  // namespace tovu::platform
