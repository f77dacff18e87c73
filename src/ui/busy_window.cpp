#include "ui/busy_window.h"

#include <tk.h>

#include <chrono>
#include <string_view>

#include "platform/interrupt.h"
#include "platform/tcl_boundary.h"

namespace tovu {
namespace {

int g_depth = 0;
Tcl_Interp* g_interp = nullptr;

// The toplevel that a window of this application belongs to, or nothing.
Tk_Window toplevel_of(Tk_Window window) {
    while (window != nullptr && !Tk_IsTopLevel(window)) window = Tk_Parent(window);
    return window;
}

// The window that keys go to: Tk's focus window of the application.
Tk_Window key_target(Tcl_Interp* interp) {
    Tcl_Obj* word = Tcl_NewStringObj("focus", -1);
    Tcl_IncrRefCount(word);
    Tk_Window target = nullptr;
    if (Tcl_EvalObjv(interp, 1, &word, TCL_EVAL_GLOBAL) == TCL_OK) {
        const char* path = Tcl_GetStringResult(interp);
        if (*path != '\0') target = Tk_NameToWindow(interp, path, Tk_MainWindow(interp));
    }
    Tcl_DecrRefCount(word);
    Tcl_ResetResult(interp);
    return target;
}

// Drops the user's input for the main window while an action runs (1 drops the event).
int drop_input(ClientData, XEvent* event) {
    if (g_depth == 0 || g_interp == nullptr || Tk_GetNumMainWindows() == 0) return 0;
    Tk_Window main = Tk_MainWindow(g_interp);
    if (main == nullptr) return 0;
    Tk_Window target = nullptr;
    switch (event->type) {
        case KeyPress:
        case KeyRelease:
            target = key_target(g_interp);
            break;
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
            target = Tk_IdToWindow(event->xany.display, event->xany.window);
            break;
        default:
            return 0;
    }
    return target != nullptr && toplevel_of(target) == main ? 1 : 0;
}

}  // namespace

bool BusyWindow::active() { return g_depth > 0; }

void BusyWindow::process_window_events() {
    // Bounded, so that a timer that keeps rescheduling itself cannot keep the action waiting.
    const bool unwinding = platform::interrupt_unwinding();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
    for (int events = 0; events < 200 && std::chrono::steady_clock::now() < until; ++events) {
        if (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) == 0) break;
    }
    // A handler run here (a timer) that met a Ctrl+C took it: the action that waits gets it
    // back, so that it ends too.
    if (!unwinding && platform::interrupt_unwinding()) platform::request_interrupt();
}

BusyWindow::BusyWindow(platform::Tcl& tcl, std::string window)
    : tcl_(tcl),
      window_(std::move(window)),
      outermost_(g_depth == 0),
      hook_([] { process_window_events(); }) {
    ++g_depth;
    if (!outermost_) return;
    g_interp = tcl_.interp();
    Tk_CreateGenericHandler(drop_input, nullptr);
    tcl_.try_call({"tk", "busy", "hold", window_, "-cursor", "watch"});
}

BusyWindow::~BusyWindow() {
    --g_depth;
    if (!outermost_) return;
    Tk_DeleteGenericHandler(drop_input, nullptr);
    // Gone already when the window was closed while the action ran.
    if (Tk_GetNumMainWindows() > 0) tcl_.try_call({"tk", "busy", "forget", window_});
}

}  // namespace tovu
