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

// Makes a Ctrl+C pending again, as if SIGINT had arrived: for a Ctrl+C that a handler run
// from inside a wait took, so that the work around it ends too.
void request_interrupt();
// Ends the running work where it waits, as a Ctrl+C does, for good: the window was closed
// while the work ran, and the program ends once the work has.
void request_work_stop();

// True once SIGINT has arrived and nobody has taken it yet, or the work is to stop.
bool interrupt_pending();
// Takes a pending interrupt: true when there was one, or when the work is to stop (which
// stays so).
bool take_interrupt();
// Takes a pending Ctrl+C alone: true when there was one.
bool take_ctrl_c();
// Throws Interrupted when an interrupt is pending (and takes it).
void throw_if_interrupted();

}  // namespace tovu::platform
