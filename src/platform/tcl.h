#pragma once

#include <tcl.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tcl_boundary.h"

namespace tovu::platform {

// A Tcl command failed; what() is the interpreter's result text.
class TclError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Owns one reference to a Tcl_Obj.
class TclObj {
  public:
    TclObj() = default;
    explicit TclObj(Tcl_Obj* obj) : obj_(obj) {
        if (obj_ != nullptr) Tcl_IncrRefCount(obj_);
    }
    TclObj(const TclObj& other) : TclObj(other.obj_) {}
    TclObj& operator=(TclObj other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~TclObj() {
        if (obj_ != nullptr) Tcl_DecrRefCount(obj_);
    }
    Tcl_Obj* get() const { return obj_; }
    std::string str() const { return obj_ == nullptr ? std::string() : Tcl_GetString(obj_); }

  private:
    Tcl_Obj* obj_ = nullptr;
};

// Tcl's and Tk's script libraries (init.tcl and encoding/ in tcl8.6/, tk.tcl and ttk/ in
// tk8.6/) are taken from the bundle's data folder when the program runs from the bundle,
// else from the folder named here (the build tree's copy, for the tests). With neither, Tcl
// and Tk look in their own places (the system's libraries). Call before the first Tcl.
void set_script_library_fallback(const std::filesystem::path& folder);

// A Tcl interpreter with Tk loaded. Every call goes through an argument vector, so a
// text holding braces, brackets or dollars stays a text.
class Tcl {
  public:
    // Arguments as Tcl passes them to a command (without the command's own name).
    using Args = std::vector<std::string>;
    // A C++ command; its result becomes the Tcl result. An exception becomes a Tcl error.
    using Command = std::function<std::string(const Args&)>;

    // Creates the interpreter and, when `with_tk`, loads Tk (needs a display).
    // Throws TclError with Tk's reason when that fails.
    explicit Tcl(bool with_tk = true);
    ~Tcl();
    Tcl(const Tcl&) = delete;
    Tcl& operator=(const Tcl&) = delete;
    // Hands the interpreter over; commands registered so far go with it.
    Tcl(Tcl&& other) noexcept;
    Tcl& operator=(Tcl&&) = delete;

    Tcl_Interp* interp() const { return interp_; }

    // Loads Tk into an interpreter made without it, which creates the main window ".".
    // Throws TclError with Tk's reason (no display, say). Tk is tried once: after a failure,
    // every later call throws the same reason.
    void init_tk();
    bool has_tk() const { return has_tk_; }

    // Makes a Ctrl+C wake the event loop, so an idle Tcl_DoOneEvent returns at once.
    void wake_on_interrupt();

    // Runs the command made of `words`; returns its result or throws TclError.
    std::string call(std::initializer_list<std::string_view> words);
    std::string call(const std::vector<std::string>& words);
    TclObj call_obj(const std::vector<TclObj>& words);
    // Runs the command for its effect alone: never throws and never looks at an interrupt,
    // for the places that must not end half-way (a wait's callback, a destructor). False
    // when it failed.
    bool try_call(std::initializer_list<std::string_view> words) noexcept;

    // Registers `command` under `name` (replacing one of that name). A Ctrl+C while it runs
    // ends the program once it has returned, or, for work, the command alone.
    void create_command(const std::string& name, Command command,
                        CtrlCEnds ctrl_c = CtrlCEnds::program);

    // A script that runs the command made of `words`, quoted as a Tcl list, for the
    // places where Tk stores a script (bind, after, -command).
    static std::string script(std::initializer_list<std::string_view> words);
    static std::string script(const std::vector<std::string>& words);

    // Splits a Tcl list into its elements.
    std::vector<std::string> split_list(const std::string& list);

    // Option value of a widget (`$widget cget $option`).
    std::string cget(const std::string& widget, const std::string& option) {
        return call({widget, "cget", option});
    }
    void configure(const std::string& widget, std::initializer_list<std::string_view> options);

    // Runs the event loop until no main window is left or `keep_going` says stop.
    void main_loop(const std::function<bool()>& keep_going);

    // Called by the trampoline with the text of an exception that left a command.
    static std::string describe_current_exception();

  private:
    Tcl_Interp* interp_ = nullptr;
    bool has_tk_ = false;
    std::optional<std::string> tk_failure_;
};

}  // namespace tovu::platform
