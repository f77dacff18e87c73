#pragma once

#include <string>

#include "platform/tcl.h"
#include "platform/waiting.h"

namespace tovu {

// The main window while an action (a status refresh, an install, an uninstall) runs. It stays
// alive: wherever the action waits (a child process, the network, another user's root script),
// it draws, answers the window manager (its "are you alive?" ping, moves, resizes) and runs
// its timers. It takes no input: the pointer shows a busy cursor over it, and clicks and keys
// meant for it are dropped, not queued; dialogs, their own toplevels, still take theirs.
// Scopes nest; the outermost one holds the window.
class BusyWindow {
  public:
    BusyWindow(platform::Tcl& tcl, std::string window);
    ~BusyWindow();
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;

    // Whether an action runs now.
    static bool active();

    // Handles what is pending for the window without waiting: drawing, the window manager's
    // messages, timers; input for the main window is dropped while an action runs.
    static void process_window_events();

  private:
    platform::Tcl& tcl_;
    std::string window_;
    bool outermost_;
    platform::WaitHook hook_;
};

}  // namespace tovu
