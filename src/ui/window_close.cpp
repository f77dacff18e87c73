// The window manager's close button: at once, or after a question while a root script runs.
#include <memory>

#include "config/locale_strings.h"
#include "engine/script_runner.h"
#include "platform/interrupt.h"
#include "ui/busy_window.h"
#include "ui/main_window.h"
#include "ui/message.h"

namespace tovu {

void TovuToolsGUI::close_requested() {
    if (!root || closing_ || closed_) return;
    const auto running = root_script_running_as_root();
    if (!running) {
        _close_window();
        return;
    }
    // One question at a time; pressing close again brings it back to the front.
    if (!close_question_.empty() && tcl.call({"winfo", "exists", close_question_}) == "1") {
        tcl.call({"raise", close_question_});
        return;
    }
    const auto& o = msgs().MSGO;
    const std::string question = text(o, "close_while_root_script") + "\n" + running->out_path +
                                 "\n" + running->err_path + "\n\n" +
                                 text(o, "close_window_question");
    // The dialog's path is known once it is open; its buttons close it themselves.
    auto dialog_window = std::make_shared<std::string>();
    auto close_dialog = [this, dialog_window] {
        if (!dialog_window->empty() && tcl.call({"winfo", "exists", *dialog_window}) == "1") {
            tcl.call({"destroy", *dialog_window});
        }
    };
    MessageDialogOptions options;
    options.buttons = {text(o, "close_button"), text(o, "keep_open_button")};
    options.commands = {[this, close_dialog] {
                            close_dialog();
                            _close_window();
                        },
                        close_dialog};
    *dialog_window = MessageDialog::open(tcl, "ask", question, std::move(options))->window;
    close_question_ = *dialog_window;
}

void TovuToolsGUI::_close_window() {
    if (closed_) return;
    if (BusyWindow::active()) {
        // The running refresh or action ends where it waits (a root script runs on as root,
        // and the console names its output files as the program ends); then the window goes.
        closing_ = true;
        platform::request_work_stop();
        return;
    }
    closed_ = true;
    tcl.call({"destroy", *root});
}

}  // namespace tovu
