// Builds the installer's main window (inside the sandbox, for the tests) and plays a
// scripted scenario on it, printing what the window shows for the test to check.
//
//   ui_driver STEP...
//
// Steps, run in order after the window is built:
//   wait-refresh      run the event loop until the scheduled first refresh has completed
//   select=KEY        click (Button-1) on the card of project KEY
//   invoke=BUTTON     press the button install, uninstall or refresh (runs to its end)
//   queue=BUTTON      queue a click on the button: it reaches the window at its next turn
//                     (dropped while an action runs)
//   queue-key=KEYSYM  give the card list the keyboard focus and queue a press of the key
//                     there (Up and Down select a card); dropped while an action runs
//   invoke-in=BUTTON  press the button (its command, as a script would) the next time the
//                     progress label is set, that is from inside the next action
//   watch-progress    from now on, print every text the progress label is given
//   clock             print the driver's steady clock
//   wait=MS           run the event loop for MS milliseconds
//   refuse-pkexec     make the stand-in pkexec refuse (as if authentication was dismissed)
//   root-pkexec       find pkexec in /opt/suid first: a set-user-ID root copy of this
//                     driver, which under the name "pkexec" becomes root and runs its
//                     arguments (a root script that the window's user cannot signal)
//   limit=MS          the managers' script time limit
//   ctrl-c-in=COMMAND a Ctrl+C arrives as the Tcl command COMMAND next starts (SIGINT to
//                     the driver, caught by the installer's own handler); COMMAND
//                     "header-status" is the header's status label
//   run-until-ctrl-c=MS  run the event loop as the installer does: until a Ctrl+C is left
//                     pending (which ends the installer) or MS milliseconds have passed
//   close-dialogs     destroy every open dialog
//   dump              print the window's state
// Besides the program's own console lines, the driver prints lines beginning with "@",
// fields separated by tabs, with "\n", "\t" and "\\" escaped:
//   @step STEP                     before each step
//   @dialog-opened                 whenever a dialog window is created
//   @icon IMAGE_KEY TEXT           after every change of the download icon label
//   @card KEY STATUS STATUS_FG VERSION VERSION_FG CARD_BG
//   @header TEXT FG | @system TEXT | @progress TEXT | @selected KEY | @focus WINDOW
//   @dialog TITLE TEXT             one per open dialog, oldest first
//   @log LINE                      one per line of the log tab
//   @progress-set TEXT             with watch-progress, whenever the progress label is set
//   @clock MS                      milliseconds of the steady clock, at the step clock
//   @interrupted BUTTON            when a Ctrl+C ended the action that invoke started
//   @ctrl-c COMMAND                when the Ctrl+C of ctrl-c-in arrives
//   @ctrl-c-pending 0|1            at the end of run-until-ctrl-c: 1 when the loop ended
//                                  because a Ctrl+C was left for it
//   @done                          at the end
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/locale_strings.h"
#include "config/manager.h"
#include "platform/interrupt.h"
#include "platform/tcl.h"
#include "ui/main_window.h"

namespace {

using tovu::TovuToolsGUI;
using tovu::platform::Tcl;

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

void emit(const std::string& tag, std::initializer_list<std::string> fields) {
    std::string line = tag;
    for (const auto& field : fields) line += '\t' + escaped(field);
    std::cout << line << std::endl;
}

class Driver {
  public:
    Driver() {
        gui_.create_gui();
        // The pointer rests on the header: no card is under it, and the window has the
        // focus (without a window manager the focus follows the pointer).
        gui_.tcl.call({"update"});
        gui_.tcl.call({"event", "generate", ".", "<Motion>", "-warp", "1", "-x", "5", "-y", "5"});
        // The trace gets the traced command line first; only "configure" changes the label.
        gui_.tcl.create_command("::driver::icon_changed", [this](const Tcl::Args& args) {
            const auto words = gui_.tcl.split_list(args.at(0));
            if (words.size() > 1 && words[1] == "configure") {
                emit("@icon", {icon_key(), gui_.tcl.cget(*gui_.download_icon_label, "-text")});
            }
            return std::string();
        });
        gui_.tcl.call({"trace", "add", "execution", *gui_.download_icon_label, "leave",
                       Tcl::script({"::driver::icon_changed"})});
        gui_.tcl.create_command("::driver::dialog_opened", [](const Tcl::Args&) {
            emit("@dialog-opened", {});
            return std::string();
        });
        gui_.tcl.call({"trace", "add", "execution", "toplevel", "leave",
                       Tcl::script({"::driver::dialog_opened"})});
    }

    void run_step(const std::string& step) {
        emit("@step", {step});
        const auto equals = step.find('=');
        const std::string name = step.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : step.substr(equals + 1);
        if (name == "wait-refresh") {
            wait_for_first_refresh();
        } else if (name == "select") {
            gui_.tcl.call({"event", "generate", gui_.status_labels.at(value), "<Button-1>"});
        } else if (name == "invoke") {
            try {
                gui_.tcl.call({button(value), "invoke"});
            } catch (const tovu::platform::TclError& e) {
                // A Ctrl+C ended the action: what a click's handler reports, the driver says.
                if (std::string(e.what()) != "KeyboardInterrupt") throw;
                emit("@interrupted", {value});
            }
        } else if (name == "queue") {
            gui_.tcl.call({"event", "generate", button(value), "<ButtonPress-1>", "-when", "tail"});
            gui_.tcl.call(
                {"event", "generate", button(value), "<ButtonRelease-1>", "-when", "tail"});
        } else if (name == "queue-key") {
            const std::string canvas = ".notebook.projects.canvas";
            gui_.tcl.call({"focus", canvas});
            gui_.tcl.call(
                {"event", "generate", canvas, "<KeyPress-" + value + ">", "-when", "tail"});
        } else if (name == "wait") {
            run_loop_for(std::chrono::milliseconds(std::stoi(value)));
        } else if (name == "root-pkexec") {
            const char* path = std::getenv("PATH");
            ::setenv("PATH", ("/opt/suid:" + std::string(path ? path : "")).c_str(), 1);
        } else if (name == "limit") {
            gui_.installation_manager.script_time_limit =
                std::chrono::milliseconds(std::stoi(value));
            gui_.uninstallation_manager.script_time_limit =
                gui_.installation_manager.script_time_limit;
        } else if (name == "refuse-pkexec") {
            std::ofstream("/run/tovu-sandbox/pkexec-refuse").put('\n');
        } else if (name == "close-dialogs") {
            for (const auto& dialog : dialogs()) gui_.tcl.call({"destroy", dialog});
        } else if (name == "ctrl-c-in") {
            ctrl_c_in(value);
        } else if (name == "run-until-ctrl-c") {
            run_until_ctrl_c(std::chrono::milliseconds(std::stoi(value)));
        } else if (name == "invoke-in") {
            invoke_in_next_action(value);
        } else if (name == "clock") {
            emit("@clock", {std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count())});
        } else if (name == "watch-progress") {
            watch_progress();
        } else if (name == "dump") {
            dump();
        } else {
            throw std::runtime_error("unknown step: " + step);
        }
    }

    void close() { gui_.tcl.call({"destroy", "."}); }

  private:
    static std::string button(const std::string& name) {
        if (name != "install" && name != "uninstall" && name != "refresh") {
            throw std::runtime_error("unknown button: " + name);
        }
        return ".buttons." + name;
    }

    std::string icon_key() {
        const std::string image = gui_.tcl.cget(*gui_.download_icon_label, "-image");
        for (const auto& [key, name] : gui_.image_manager.images) {
            if (name == image) return key;
        }
        return image;
    }

    std::vector<std::string> dialogs() {
        std::vector<std::string> found;
        for (const auto& child : gui_.tcl.split_list(gui_.tcl.call({"winfo", "children", "."}))) {
            if (gui_.tcl.call({"winfo", "class", child}) == "Toplevel") found.push_back(child);
        }
        return found;
    }

    // The dialog's message is its only classic label.
    std::string dialog_text(const std::string& window) {
        std::vector<std::string> pending{window};
        while (!pending.empty()) {
            const std::string widget = pending.back();
            pending.pop_back();
            if (gui_.tcl.call({"winfo", "class", widget}) == "Label") {
                return gui_.tcl.cget(widget, "-text");
            }
            for (const auto& child :
                 gui_.tcl.split_list(gui_.tcl.call({"winfo", "children", widget}))) {
                pending.push_back(child);
            }
        }
        return "";
    }

    void run_loop_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        gui_.tcl.call({"after", std::to_string(duration.count()),
                       Tcl::script({"set", "::driver::tick", "1"})});
        gui_.tcl.main_loop([&] { return std::chrono::steady_clock::now() < end; });
    }

    void invoke_in_next_action(const std::string& name) {
        const std::string label = *gui_.progress_label;
        const std::string command = "::driver::invoke_" + name;
        gui_.tcl.create_command(command, [this, label, command, name](const Tcl::Args&) {
            gui_.tcl.call({"trace", "remove", "execution", label, "enter", Tcl::script({command})});
            gui_.tcl.call({button(name), "invoke"});
            return std::string();
        });
        gui_.tcl.call({"trace", "add", "execution", label, "enter", Tcl::script({command})});
    }

    void watch_progress() {
        gui_.tcl.create_command("::driver::progress_set", [this](const Tcl::Args& args) {
            const auto words = gui_.tcl.split_list(args.at(0));
            if (words.size() > 1 && words[1] == "configure") {
                emit("@progress-set", {gui_.tcl.cget(*gui_.progress_label, "-text")});
            }
            return std::string();
        });
        gui_.tcl.call({"trace", "add", "execution", *gui_.progress_label, "leave",
                       Tcl::script({"::driver::progress_set"})});
    }

    // The trace runs before the command's body, so the Ctrl+C is pending from its first
    // step on; it fires once.
    void ctrl_c_in(const std::string& name) {
        const std::string command = name == "header-status" ? *gui_.header_status_label : name;
        gui_.tcl.wake_on_interrupt();
        gui_.tcl.create_command("::driver::ctrl_c", [this, command](const Tcl::Args&) {
            gui_.tcl.call({"trace", "remove", "execution", command, "enter",
                           Tcl::script({"::driver::ctrl_c"})});
            emit("@ctrl-c", {command});
            ::raise(SIGINT);
            return std::string();
        });
        gui_.tcl.call(
            {"trace", "add", "execution", command, "enter", Tcl::script({"::driver::ctrl_c"})});
    }

    void run_until_ctrl_c(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        gui_.tcl.call({"after", std::to_string(duration.count()),
                       Tcl::script({"set", "::driver::tick", "1"})});
        gui_.tcl.main_loop([&] {
            return !tovu::platform::interrupt_pending() && std::chrono::steady_clock::now() < end;
        });
        emit("@ctrl-c-pending", {tovu::platform::take_interrupt() ? "1" : "0"});
    }

    // The refresh is scheduled 100 ms after the build and runs inside one event.
    void wait_for_first_refresh() {
        const std::string completed = tovu::text(tovu::msgs().MSGO, "refresh2");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        gui_.tcl.call({"after", "120000", Tcl::script({"set", "::driver::tick", "1"})});
        gui_.tcl.main_loop([&] {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("the first refresh did not complete");
            }
            return gui_.tcl.cget(*gui_.progress_label, "-text") != completed;
        });
    }

    void dump() {
        auto& tcl = gui_.tcl;
        for (const auto& [key, frame] : gui_.project_frames) {
            const std::string content =
                tcl.split_list(tcl.call({"winfo", "children", frame})).at(0);
            const std::string& status = gui_.status_labels.at(key);
            const std::string& version = gui_.version_labels.at(key);
            emit("@card",
                 {key, tcl.cget(status, "-text"), tcl.cget(status, "-fg"),
                  tcl.cget(version, "-text"), tcl.cget(version, "-fg"), tcl.cget(content, "-bg")});
        }
        emit("@header", {tcl.cget(*gui_.header_status_label, "-text"),
                         tcl.cget(*gui_.header_status_label, "-fg")});
        // The system line stands above the verdict, in the same frame.
        const std::string& verdict = *gui_.header_status_label;
        emit("@system", {tcl.cget(verdict.substr(0, verdict.rfind('.')) + ".system", "-text")});
        emit("@progress", {tcl.cget(*gui_.progress_label, "-text")});
        emit("@icon", {icon_key(), tcl.cget(*gui_.download_icon_label, "-text")});
        emit("@selected", {gui_.selected_project.value_or("")});
        emit("@focus", {tcl.call({"focus"})});
        for (const auto& dialog : dialogs()) {
            emit("@dialog", {tcl.call({"wm", "title", dialog}), dialog_text(dialog)});
        }
        std::string log = tcl.call({*gui_.log_text, "get", "1.0", "end-1c"});
        std::size_t start = 0;
        while (start < log.size()) {
            std::size_t end = log.find('\n', start);
            if (end == std::string::npos) end = log.size();
            emit("@log", {log.substr(start, end - start)});
            start = end + 1;
        }
    }

    TovuToolsGUI gui_;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argv[0];
    if (program == "pkexec" || program.ends_with("/pkexec")) {
        if (argc < 2 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
        ::execvp(argv[1], argv + 1);
        return 127;
    }
    try {
        tovu::platform::set_script_library_fallback(TOVU_BUILD_DIR "/script-library");
        tovu::TovuToolsAppConfig::create();
        Driver driver;
        for (int i = 1; i < argc; ++i) driver.run_step(argv[i]);
        driver.close();
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "ui_driver: " << e.what() << std::endl;
        return 1;
    }
    emit("@done", {});
    return 0;
}
