#pragma once

#include <tcl.h>

#include <functional>
#include <string>

namespace tovu::platform {

// Runs `body` as the body of a Tcl command: its text becomes the command's result, and
// any exception becomes a Tcl error, so that nothing unwinds through Tcl's C frames.
// An interrupt (Ctrl+C) inside a nested handler makes every enclosing handler end too:
// the outermost one reports it and the event loop goes on.
int run_at_boundary(Tcl_Interp* interp, const std::function<std::string()>& body);

// Throws Interrupted when an interrupt is unwinding the handlers or newly pending
// while a handler runs; called after every evaluation.
void rethrow_if_unwinding();

// Writes the failure of an event handler to stderr.
void report_background_error(const std::string& message);

// Number of C++ command bodies running right now (0 while the loop is idle).
int handler_depth();

}  // namespace tovu::platform
