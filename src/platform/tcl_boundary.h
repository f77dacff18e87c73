#pragma once

#include <tcl.h>

#include <functional>
#include <string>

namespace tovu::platform {

// What a Ctrl+C that arrives while a command runs ends.
enum class CtrlCEnds {
    // The program: the command runs to its end and leaves the interrupt to the event loop.
    // A short handler (a click, a timer's look) is not what the user meant to stop, and
    // one that took the interrupt would leave the program running.
    program,
    // The command's work (an action, a refresh): it ends at once, the event loop goes on.
    work,
};

// Runs `body` as the body of a Tcl command: its text becomes the command's result, and
// any exception becomes a Tcl error, so that nothing unwinds through Tcl's C frames.
// An interrupt (Ctrl+C) inside a handler nested in work makes every enclosing handler end
// too: the outermost one reports it and the event loop goes on.
int run_at_boundary(Tcl_Interp* interp, const std::function<std::string()>& body,
                    CtrlCEnds ctrl_c = CtrlCEnds::program);

// Throws Interrupted when an interrupt is unwinding the handlers, or a Ctrl+C is newly
// pending while work runs; called after every evaluation.
void rethrow_if_unwinding();

// True while an interrupt unwinds the handlers: a handler nested in work took it, and the
// work around that handler has yet to end.
bool interrupt_unwinding();

// Writes the failure of an event handler to stderr; an interrupt that ended its work is none.
void report_background_error(const std::string& message);

// Number of C++ command bodies running right now (0 while the loop is idle).
int handler_depth();

}  // namespace tovu::platform
