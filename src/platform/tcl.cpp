/*
 * Runs a Tcl interpreter, with Tk on request, behind a C++ class. The first object starts the Tcl
 * library for the whole process and settles the script folder, which later objects share. Calls go
 * in as separate words through Tcl_EvalObjv, and a failure comes back as TclError, or as false
 * from try_call. C++ functions registered as commands are reached the other way, through
 * trampoline. A process-wide pipe lets a signal handler wake the event loop.
 */
#include "platform/tcl.h"

#include <fcntl.h>
#include <tk.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "platform/bundle.h"
#include "platform/interrupt.h"
#include "platform/tcl_boundary.h"

namespace tovu::platform {
namespace {

// What Tcl keeps for a registered command. The interpreter owns it from create_command until
// delete_command frees it.
struct CommandData {
    Tcl::Command command;
    CtrlCEnds ctrl_c;
};

// Passes the words after the command name to the C++ function: for "cmd a b", objc is 3 and args
// holds "a" and "b".
int trampoline(ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* data = static_cast<CommandData*>(client_data);
    Tcl::Args args;
    args.reserve(objc > 0 ? objc - 1 : 0);
    for (int i = 1; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
    // A C++ exception must never unwind through Tcl's C frames: it stops here.
    return run_at_boundary(
        interp, [&] { return data->command(args); }, data->ctrl_c);
}

// Tcl calls this when the command is deleted or replaced by one of the same name, and when the
// interpreter goes.
void delete_command(ClientData client_data) { delete static_cast<CommandData*>(client_data); }

std::vector<TclObj> to_objs(const auto& words) {
    std::vector<TclObj> objs;
    objs.reserve(words.size());
    for (std::string_view w : words) {
        objs.emplace_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
    }
    return objs;
}

// Joins the words into one string with Tcl's own list quoting, so that each stays one word when
// evaluated: "puts" and "a b" give "puts {a b}".
std::string list_of(const auto& words) {
    TclObj list(Tcl_NewListObj(0, nullptr));
    for (std::string_view w : words) {
        Tcl_ListObjAppendElement(nullptr, list.get(),
                                 Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
    }
    return list.str();
}

std::filesystem::path g_library_fallback;

// The folder holding tcl8.6/ and tk8.6/, or nothing to leave the search to Tcl and Tk.
std::optional<std::filesystem::path> script_library_folder() {
    // The bundle's folder goes before the fallback. A folder without tcl8.6/init.tcl is passed
    // over, as Tcl_Init could not start from it.
    for (const auto& folder : {bundle_data_dir().value_or(""), g_library_fallback}) {
        if (!folder.empty() && std::filesystem::is_regular_file(folder / "tcl8.6" / "init.tcl")) {
            return folder;
        }
    }
    return std::nullopt;
}

// Tcl reads its encodings from the library folder, which it has guessed by the time it
// knows the executable: the system encoding is set again once the folder is known.
void use_encodings_of(const std::filesystem::path& library) {
    TclObj path(Tcl_NewListObj(0, nullptr));
    const std::string folder = (library / "tcl8.6" / "encoding").string();
    Tcl_ListObjAppendElement(nullptr, path.get(),
                             Tcl_NewStringObj(folder.data(), static_cast<int>(folder.size())));
    Tcl_SetEncodingSearchPath(path.get());
    Tcl_DString name;
    Tcl_GetEncodingNameFromEnvironment(&name);
    // Tcl loads the encoding from the new search path only if the environment names another than
    // the one in use.
    if (std::string_view(Tcl_DStringValue(&name)) != Tcl_GetEncodingName(nullptr)) {
        Tcl_SetSystemEncoding(nullptr, Tcl_DStringValue(&name));
    }
    Tcl_DStringFree(&name);
}

// The static makes this run once per process. Tcl_FindExecutable has to come before other Tcl
// calls, including the object creation in use_encodings_of.
const std::optional<std::filesystem::path>& start_tcl() {
    static const std::optional<std::filesystem::path> library = [] {
        Tcl_FindExecutable(nullptr);
        auto folder = script_library_folder();
        if (folder) use_encodings_of(*folder);
        return folder;
    }();
    return library;
}

void set_global(Tcl_Interp* interp, const char* name, const std::string& value) {
    Tcl_SetVar2Ex(interp, name, nullptr,
                  Tcl_NewStringObj(value.data(), static_cast<int>(value.size())), TCL_GLOBAL_ONLY);
}

}  // namespace

// Has an effect only before the first Tcl object is made, because start_tcl keeps the folder it
// found then.
void set_script_library_fallback(const std::filesystem::path& folder) {
    g_library_fallback = folder;
}

Tcl::Tcl(bool with_tk) {
    const auto& library = start_tcl();
    interp_ = Tcl_CreateInterp();
    // Set before Tcl_Init and Tk_Init, these are the only folders they look in; the
    // TCL_LIBRARY and TK_LIBRARY variables of the environment are not consulted.
    if (library) {
        set_global(interp_, "tcl_library", (*library / "tcl8.6").string());
        set_global(interp_, "tk_library", (*library / "tk8.6").string());
    }
    if (Tcl_Init(interp_) != TCL_OK) {
        // Copied first, since the text belongs to the interpreter deleted next. The destructor
        // does not run when a constructor throws, so the interpreter is deleted here by hand.
        std::string reason = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw TclError(reason);
    }
    if (library) {
        // Procedures and packages come from these libraries alone, never from folders of
        // the machine (or of TCLLIBPATH) that belong to another build of Tcl.
        set_global(interp_, "auto_path",
                   list_of(std::vector<std::string>{(*library / "tcl8.6").string(),
                                                    (*library / "tk8.6").string()}));
        const auto no_search = to_objs(std::vector<std::string_view>{"package", "unknown", ""});
        // These pointers are borrowed: no_search has to outlive the evaluation.
        Tcl_Obj* words[] = {no_search[0].get(), no_search[1].get(), no_search[2].get()};
        Tcl_EvalObjv(interp_, 3, words, TCL_EVAL_GLOBAL);
    }
    if (with_tk) {
        try {
            init_tk();
        } catch (...) {
            Tcl_DeleteInterp(interp_);
            throw;
        }
    }
    // Errors of event handlers go to stderr and the loop goes on (no Tk error dialog).
    create_command("::tovu::background_error", [](const Args& args) {
        // Tcl adds the error message and a dictionary of return options to the handler's words;
        // only the message is reported.
        report_background_error(args.empty() ? std::string() : args[0]);
        return std::string();
    });
    call({"interp", "bgerror", "", "::tovu::background_error"});
}

// The source is left with a null interpreter, so its destructor deletes nothing. Registered
// commands stay valid, as their data hangs on the interpreter and not on this object.
Tcl::Tcl(Tcl&& other) noexcept
    : interp_(std::exchange(other.interp_, nullptr)),
      has_tk_(std::exchange(other.has_tk_, false)),
      tk_failure_(std::move(other.tk_failure_)) {}

// May be called repeatedly: after a success it does nothing, and after a failure it throws the
// first message again.
void Tcl::init_tk() {
    if (has_tk_) return;
    // A half-done Tk_Init is not tried again: the interpreter may hold part of it.
    if (tk_failure_) throw TclError(*tk_failure_);
    if (Tk_Init(interp_) != TCL_OK) {
        tk_failure_ = Tcl_GetStringResult(interp_);
        throw TclError(*tk_failure_);
    }
    has_tk_ = true;
}

namespace {
// Shared by all Tcl objects of the process, since a signal handler has no object to reach; -1
// means not made yet.
int g_wake_pipe[2] = {-1, -1};

void write_wake_byte() {
    if (g_wake_pipe[1] >= 0) {
        const char byte = 1;
        // Async-signal-safe; a full pipe already wakes the loop.
        [[maybe_unused]] const ssize_t n = ::write(g_wake_pipe[1], &byte, 1);
    }
}

// The bytes carry no meaning, as waking the loop was their whole purpose. They are read until the
// non-blocking pipe is empty, or the handler would fire again at once: 100 bytes take reads of 64
// and 36, then one that fails and ends the loop.
void drain_wake_pipe(ClientData, int) {
    char buffer[64];
    while (::read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
}
}  // namespace

// The pipe and its file handler are in place before the signal handler that writes to it. Later
// calls reuse the pipe. If it cannot be made, no handler is installed.
void Tcl::wake_on_interrupt() {
    if (g_wake_pipe[0] < 0) {
        if (::pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        Tcl_CreateFileHandler(g_wake_pipe[0], TCL_READABLE, drain_wake_pipe, nullptr);
    }
    install_interrupt_handler(write_wake_byte);
}

Tcl::~Tcl() {
    if (interp_ != nullptr) {
        // Holds the interpreter's memory until the release, so that it is not freed in the middle
        // of the deletion.
        Tcl_Preserve(interp_);
        Tcl_DeleteInterp(interp_);
        Tcl_Release(interp_);
    }
}

TclObj Tcl::call_obj(const std::vector<TclObj>& words) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(words.size());
    for (const auto& w : words) raw.push_back(w.get());
    const int code =
        Tcl_EvalObjv(interp_, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL);
    // Comes before the code is checked, so whatever it throws takes precedence over a TclError.
    rethrow_if_unwinding();
    if (code != TCL_OK) throw TclError(Tcl_GetStringResult(interp_));
    return TclObj(Tcl_GetObjResult(interp_));
}

// For calls whose failure does not matter: an error gives false, and its message is cleared from
// the interpreter. Unlike call_obj, it does not call rethrow_if_unwinding.
bool Tcl::try_call(std::initializer_list<std::string_view> words) noexcept {
    std::vector<Tcl_Obj*> objs;
    objs.reserve(words.size());
    for (const std::string_view word : words) {
        objs.push_back(Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
        // Tcl_EvalObjv needs words that already have a reference: a new object has none, and would
        // be freed as soon as the evaluation took and dropped one.
        Tcl_IncrRefCount(objs.back());
    }
    const int code =
        Tcl_EvalObjv(interp_, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* obj : objs) Tcl_DecrRefCount(obj);
    Tcl_ResetResult(interp_);
    return code == TCL_OK;
}

std::string Tcl::call(const std::vector<std::string>& words) {
    return call_obj(to_objs(words)).str();
}

std::string Tcl::call(std::initializer_list<std::string_view> words) {
    return call_obj(to_objs(words)).str();
}

void Tcl::create_command(const std::string& name, Command command, CtrlCEnds ctrl_c) {
    auto data = std::make_unique<CommandData>(CommandData{std::move(command), ctrl_c});
    // Ownership passes to the interpreter here, and delete_command gives the memory back.
    Tcl_CreateObjCommand(interp_, name.c_str(), trampoline, data.release(), delete_command);
}

std::string Tcl::script(std::initializer_list<std::string_view> words) { return list_of(words); }

std::string Tcl::script(const std::vector<std::string>& words) { return list_of(words); }

// The reverse of script(): "a {b c}" gives "a" and "b c". Text that is not a well-formed list,
// such as one with an unclosed brace, throws TclError.
std::vector<std::string> Tcl::split_list(const std::string& list) {
    TclObj obj(Tcl_NewStringObj(list.data(), static_cast<int>(list.size())));
    int count = 0;
    Tcl_Obj** elements = nullptr;
    if (Tcl_ListObjGetElements(interp_, obj.get(), &count, &elements) != TCL_OK) {
        throw TclError(Tcl_GetStringResult(interp_));
    }
    std::vector<std::string> out;
    // The elements belong to obj, so their text is copied before it goes.
    for (int i = 0; i < count; ++i) out.emplace_back(Tcl_GetString(elements[i]));
    return out;
}

// The options are alternating names and values: ".b" with "-text", "OK" runs ".b configure -text
// OK".
void Tcl::configure(const std::string& widget, std::initializer_list<std::string_view> options) {
    std::vector<std::string> words{widget, "configure"};
    words.insert(words.end(), options.begin(), options.end());
    call(words);
}

// keep_going is asked before each event, but Tcl_DoOneEvent(0) sleeps until one comes. A change
// made outside the loop is therefore noticed only after something wakes it, as the pipe of
// wake_on_interrupt does.
void Tcl::main_loop(const std::function<bool()>& keep_going) {
    while (Tk_GetNumMainWindows() > 0 && keep_going()) Tcl_DoOneEvent(0);
}

}  // namespace tovu::platform
