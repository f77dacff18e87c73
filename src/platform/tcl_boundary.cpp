#include "platform/tcl_boundary.h"

#include <exception>
#include <iostream>

#include "platform/interrupt.h"

namespace tovu::platform {
namespace {

int g_depth = 0;
int g_work_depth = 0;  // handlers of work among them
bool g_unwinding = false;

constexpr const char* INTERRUPT_TEXT = "KeyboardInterrupt";

}  // namespace

int handler_depth() { return g_depth; }

bool interrupt_unwinding() { return g_unwinding; }

void rethrow_if_unwinding() {
    if (g_depth == 0) return;
    if (g_unwinding) throw Interrupted();
    // A stop of the work (the window closed) ends it where it waits, not in a handler.
    if (g_work_depth > 0 && take_ctrl_c()) throw Interrupted();
}

int run_at_boundary(Tcl_Interp* interp, const std::function<std::string()>& body,
                    CtrlCEnds ctrl_c) {
    struct Depth {
        explicit Depth(bool work) : work_(work) {
            ++g_depth;
            g_work_depth += work_ ? 1 : 0;
        }
        ~Depth() {
            --g_depth;
            g_work_depth -= work_ ? 1 : 0;
        }
        bool work_;
    } depth(ctrl_c == CtrlCEnds::work);
    try {
        const std::string result = body();
        Tcl_SetObjResult(interp, Tcl_NewStringObj(result.data(), static_cast<int>(result.size())));
        return TCL_OK;
    } catch (const Interrupted&) {
        // Outermost handler: the interrupt ends here and the loop goes on.
        g_unwinding = g_depth > 1;
        Tcl_SetObjResult(interp, Tcl_NewStringObj(INTERRUPT_TEXT, -1));
        return TCL_ERROR;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
        return TCL_ERROR;
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown C++ exception", -1));
        return TCL_ERROR;
    }
}

void report_background_error(const std::string& message) {
    // A Ctrl+C that ended a handler's work is no failure of that handler.
    if (message == INTERRUPT_TEXT) return;
    std::cout.flush();
    std::cerr << "Exception in event handler: " << message << std::endl;
}

}  // namespace tovu::platform
