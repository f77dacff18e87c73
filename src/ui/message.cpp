#include "ui/message.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>

#include "platform/bundle.h"
#include "ui/centering.h"
#include "ui/scaling.h"

namespace tovu {
namespace {

using platform::Tcl;

// Icon files by type, in loading order: below the icon folder, then the working-folder
// copy ("./tovu-icons/<size>/<file>"). Drawn 64 pixels wide at 96 DPI.
struct IconFiles {
    const char* type;
    const char* file;
};
constexpr IconFiles ICON_FILES[] = {
    {"error", "error.png"},
    {"info", "info.png"},
    {"warning", "warning.png"},
    {"ask", "question_mark.png"},
};
constexpr int ICON_SIZE = 64;

constexpr const char* DEFAULT_FONT = "Helvetica 12";
constexpr int DEFAULT_WRAPLENGTH = 300;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool file_exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A themed widget keeps its hover look when the pointer left it while a grab held the
// pointer events elsewhere (the Leave went to the grab window). Clears that look on every
// themed widget below `top` that the pointer is not over.
void clear_stale_hover(Tcl& tcl, const std::string& top) {
    const auto pointer = tcl.split_list(tcl.call({"winfo", "pointerxy", top}));
    const int pointer_x = std::stoi(pointer.at(0));
    const int pointer_y = std::stoi(pointer.at(1));
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string widget = pending.back();
        pending.pop_back();
        for (const auto& child : tcl.split_list(tcl.call({"winfo", "children", widget}))) {
            pending.push_back(child);
        }
        try {
            if (tcl.call({widget, "instate", "hover"}) != "1" &&
                tcl.call({widget, "instate", "active"}) != "1") {
                continue;
            }
        } catch (const platform::TclError&) {
            continue;  // not a themed widget
        }
        const int x = std::stoi(tcl.call({"winfo", "rootx", widget}));
        const int y = std::stoi(tcl.call({"winfo", "rooty", widget}));
        const int width = std::stoi(tcl.call({"winfo", "width", widget}));
        const int height = std::stoi(tcl.call({"winfo", "height", widget}));
        const bool under_pointer =
            pointer_x >= x && pointer_x < x + width && pointer_y >= y && pointer_y < y + height;
        if (!under_pointer) tcl.call({widget, "state", "!active !hover"});
    }
}

// Numbers each dialog's window and the namespace of its Tcl commands.
int next_dialog_number() {
    static int counter = 0;
    return ++counter;
}

}  // namespace

MessageDialog::MessageDialog(platform::Tcl& tcl, std::string message_type_arg, std::string text_arg,
                             MessageDialogOptions options)
    : message_type(message_type_arg.empty() ? "info" : std::move(message_type_arg)),
      text(std::move(text_arg)),
      buttons(options.buttons),
      master(options.master),
      icon(options.icon),
      title(options.title),
      tcl_(tcl),
      options_(std::move(options)) {}

std::shared_ptr<MessageDialog> MessageDialog::open(platform::Tcl& tcl, std::string message_type,
                                                   std::string text, MessageDialogOptions options) {
    auto dialog =
        std::make_shared<MessageDialog>(tcl, std::move(message_type), std::move(text), options);
    dialog->build();
    return dialog;
}

std::string MessageDialog::_get_icon_path() const {
    if (file_exists(DEFAULT_ICON_PATH)) return DEFAULT_ICON_PATH;
    return platform::program_folder().string();
}

std::string MessageDialog::_get_title() const {
    if (message_type == "error") return "Error";
    if (message_type == "ask") return "Question";
    if (message_type == "warning") return "Warning";
    return "Info";
}

void MessageDialog::_load_icons() {
    for (const auto& files : ICON_FILES) {
        const std::string type = files.type;
        if (type == message_type && icon && !icon->empty() && file_exists(*icon)) {
            try {
                icons[type] = tcl_.call({"image", "create", "photo", "-file", *icon});
                continue;
            } catch (const platform::TclError& e) {
                std::cout << "Erro on loading individual icon '" << type << "': " << e.what()
                          << std::endl;
                std::cout << " Try to use the default icon" << std::endl;
            }
        }
        // On a denser screen the icon set's larger picture comes first in each place.
        std::vector<std::string> sizes{std::to_string(scale_.icon_size(ICON_SIZE))};
        if (sizes.front() != std::to_string(ICON_SIZE)) sizes.push_back(std::to_string(ICON_SIZE));
        std::vector<std::string> candidates;
        for (const auto& size : sizes) {
            candidates.push_back((std::filesystem::path(icon_path) / size / files.file).string());
        }
        for (const auto& size : sizes) {
            candidates.push_back("./tovu-icons/" + size + "/" + files.file);
        }
        std::string path;
        for (const auto& candidate : candidates) {
            if (file_exists(candidate)) {
                path = candidate;
                break;
            }
        }
        if (!path.empty()) {
            try {
                icons[type] = tcl_.call({"image", "create", "photo", "-file", path});
                continue;
            } catch (const platform::TclError& e) {
                std::cout << "Error on load Icon '" << type << "': " << e.what() << std::endl;
                icons[type] = tcl_.call({"image", "create", "photo"});
                std::cout << "⚠️ No Icon found for '" << type
                          << "'. Using the standard Tk icon." << std::endl;
                continue;
            }
        }
        icons[type] = tcl_.call({"image", "create", "photo"});
    }
}

void MessageDialog::build() {
    const std::string number = std::to_string(next_dialog_number());
    const std::string ns = "::tovu::dialog" + number;
    // Every command holds the dialog, so it lives while its window does even when the
    // caller drops its pointer; the commands go (and with them the dialog) once the
    // window is destroyed.
    auto self = shared_from_this();
    auto command = [&](const std::string& name, std::function<void(const Tcl::Args&)> body) {
        tcl_.create_command(ns + "::" + name, [self, body](const Tcl::Args& args) {
            body(args);
            return std::string();
        });
        return ns + "::" + name;
    };

    // 1-2: the window, grabbed at once; not transient for its parent.
    result = false;
    icon_path = _get_icon_path();
    const std::string parent = master && !master->empty() ? *master : ".";
    // The fonts follow the factor the main window fitted to its screen, once set; the
    // dialog's boxes grow by the same. A dialog shown without the main window sets it.
    const auto applied = applied_ui_scale(tcl_);
    scale_ = applied ? *applied : screen_ui_scale(tcl_, parent);
    apply_ui_scale(tcl_, scale_);
    window = (parent == "." ? "" : parent) + ".tovu_dialog" + number;
    tcl_.call({"toplevel", window});
    tcl_.call({"grab", "set", window});
    tcl_.call({"wm", "resizable", window, "0", "0"});

    // 3: every plain themed button of the application from now on.
    tcl_.call({"ttk::style", "configure", "TButton", "-font", "Helvetica 11", "-padding",
               scale_.text(5)});

    // 4-7
    buttons_widgets.clear();
    current_button_index = 0;
    _load_icons();
    tcl_.call({"wm", "title", window, title && !title->empty() ? *title : _get_title()});
    // Only the four types have icons; anything else would be a caller's mistake.
    const std::string type_icon = icons.count(message_type) ? icons[message_type] : icons["info"];
    tcl_.call({"wm", "iconphoto", window, type_icon});

    // 8-11: body with the icon, the text and the button row.
    const bool custom_icon = icon && !icon->empty();
    const std::string body = window + ".body";
    tcl_.call({"ttk::frame", body});
    tcl_.call({"pack", body, "-expand", "1", "-fill", "both"});
    tcl_.call({"grid", "rowconfigure", body, "0", "-weight", "1"});
    tcl_.call({"grid", "columnconfigure", body, "0", "-weight", "1"});
    tcl_.call({"grid", "columnconfigure", body, "1", "-weight", "3"});

    const std::string icon_label = body + ".icon";
    tcl_.call({"ttk::label", icon_label, "-image", type_icon});
    tcl_.call({"grid", icon_label, "-row", "0", "-column", "0", "-padx", scale_.text(20, 10),
               "-pady", scale_.text(custom_icon ? 5 : 15, 15), "-sticky", "nsew"});

    const std::string text_label = body + ".text";
    const int wraplength =
        options_.wraplength.value_or(0) != 0 ? *options_.wraplength : DEFAULT_WRAPLENGTH;
    const std::string font =
        options_.font && !options_.font->empty() ? *options_.font : DEFAULT_FONT;
    tcl_.call({"label", text_label, "-text", text, "-wraplength", scale_.text(wraplength),
               "-justify", "left", "-anchor", "center", "-font", font, "-pady", scale_.text(20)});
    tcl_.call({"grid", text_label, "-row", "0", "-column", "1", "-padx", scale_.text(10, 20),
               "-pady", scale_.text(8, 20), "-sticky", "nsew"});

    button_frame = body + ".buttons";
    tcl_.call({"ttk::frame", button_frame});
    tcl_.call({"grid", button_frame, "-row", "1", "-column", "0", "-columnspan", "2", "-pady",
               scale_.text(15, 10)});

    // 12: the buttons; the second stands at the right edge, later ones to its left.
    const std::string click = command("click", [this](const Tcl::Args& args) {
        _on_button_click(args.empty() ? std::string() : args[0]);
    });
    const std::string spacing = scale_.text(custom_icon && buttons.size() == 2 ? 50 : 10);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        std::string script;
        if (i < options_.commands.size() && options_.commands[i]) {
            auto own = options_.commands[i];
            script = Tcl::script(
                {command("command" + std::to_string(i), [own](const Tcl::Args&) { own(); })});
        } else {
            script = Tcl::script({click, buttons[i]});
        }
        const std::string button = button_frame + ".b" + std::to_string(i);
        tcl_.call({"ttk::button", button, "-text", buttons[i], "-command", script});
        tcl_.call({"pack", button, "-side", i == 0 ? "left" : "right", "-padx", spacing, "-pady",
                   scale_.text(15)});
        if (i == 0) tcl_.call({"focus", button});
        buttons_widgets.push_back(button);
    }

    // 13: keys anywhere in the dialog.
    const std::string enter = command("enter", [this](const Tcl::Args&) { _on_enter_pressed(); });
    const std::string left = command("left", [this](const Tcl::Args&) { _navigate_left(); });
    const std::string right = command("right", [this](const Tcl::Args&) { _navigate_right(); });
    tcl_.call({"bind", window, "<Return>", Tcl::script({enter})});
    tcl_.call({"bind", window, "<Left>", Tcl::script({left})});
    tcl_.call({"bind", window, "<Right>", Tcl::script({right})});
    // Escape does what the window manager's close button does.
    tcl_.call({"bind", window, "<Escape>", Tcl::script({click, "Cancel"})});

    // When the window goes: cancel a pending fade-in and let the commands go. They are
    // deleted from an idle callback, since a command must not delete itself while it runs.
    auto fade_timer = std::make_shared<std::string>();
    const std::string window_path = window;
    const std::string owner = tcl_.call({"winfo", "toplevel", parent});
    const std::string destroyed =
        command("destroyed", [this, fade_timer, ns, window_path, owner](const Tcl::Args& args) {
            if (args.empty() || args[0] != window_path) return;  // a child went
            if (!fade_timer->empty()) tcl_.call({"after", "cancel", *fade_timer});
            // The keyboard goes back to the window the dialog belongs to, unless that is
            // going too or another dialog holds the grab; stale hover looks go with it.
            tcl_.call({"grab", "release", window_path});
            if (tcl_.call({"winfo", "exists", owner}) == "1" &&
                tcl_.call({"grab", "current"}).empty()) {
                clear_stale_hover(tcl_, owner);
                if (tcl_.call({"winfo", "ismapped", owner}) == "1") {
                    tcl_.call({"focus", "-force", tcl_.call({"focus", "-lastfor", owner})});
                }
            }
            std::vector<std::string> delete_images{"image", "delete"};
            for (const auto& [type, image] : icons) delete_images.push_back(image);
            tcl_.call({"after", "idle", Tcl::script(delete_images)});
            tcl_.call({"after", "idle", Tcl::script({"namespace", "delete", ns})});
        });
    tcl_.call({"bind", window, "<Destroy>", Tcl::script({destroyed, "%W"})});

    // 14: fade in; the timer does nothing once the window is gone.
    const std::string fade = command("fade_in", [this, fade_timer](const Tcl::Args&) {
        fade_timer->clear();
        if (tcl_.call({"winfo", "exists", window}) != "1") return;
        tcl_.call({"wm", "attributes", window, "-alpha", "1.0"});
    });
    tcl_.call({"update", "idletasks"});
    tcl_.call({"wm", "attributes", window, "-alpha", "0.0"});
    *fade_timer = tcl_.call({"after", "200", Tcl::script({fade})});
    tcl_.call({"update"});
    // A handler run by `update` may already have closed the dialog.
    if (tcl_.call({"winfo", "exists", window}) != "1") return;
    // Keys reach the dialog alone: the X focus moves to it once it is on the screen (a
    // window manager maps it later than `update` returns), and the main window's actions
    // leave the focus alone while a dialog holds the grab.
    const std::string take_focus = command("take_focus", [this](const Tcl::Args& args) {
        if (!args.empty() && args[0] != window) return;  // a child was mapped
        if (tcl_.call({"winfo", "viewable", window}) != "1") return;
        tcl_.call({"focus", "-force", tcl_.call({"focus", "-lastfor", window})});
    });
    tcl_.call({"bind", window, "<Map>", Tcl::script({take_focus, "%W"})});
    tcl_.call({take_focus});

    // 15-16
    const int width = std::stoi(tcl_.call({"winfo", "width", window}));
    const int height = std::stoi(tcl_.call({"winfo", "height", window}));
    TovuTools::center_window_cross_platform(tcl_, window, width, height);
    tcl_.call({"wm", "protocol", window, "WM_DELETE_WINDOW", Tcl::script({click, "Cancel"})});
}

std::optional<bool> MessageDialog::show() {
    if (tcl_.call({"winfo", "exists", window}) == "1") tcl_.call({"tkwait", "window", window});
    return result;
}

void MessageDialog::_navigate_left() {
    if (buttons_widgets.empty()) return;
    const int count = static_cast<int>(buttons_widgets.size());
    current_button_index = (current_button_index - 1 + count) % count;
    tcl_.call({"focus", buttons_widgets[current_button_index]});
}

void MessageDialog::_navigate_right() {
    if (buttons_widgets.empty()) return;
    const int count = static_cast<int>(buttons_widgets.size());
    current_button_index = (current_button_index + 1) % count;
    tcl_.call({"focus", buttons_widgets[current_button_index]});
}

void MessageDialog::_on_enter_pressed() {
    const std::string focused = tcl_.call({"focus"});
    if (focused.empty()) return;
    if (tcl_.call({"winfo", "class", focused}) == "TButton") tcl_.call({focused, "invoke"});
}

void MessageDialog::_on_button_click(const std::string& label) {
    const std::string word = lower(label);
    if (buttons.size() >= 3 && (word == "cancel" || word == "abort" || word == "exit")) {
        result = std::nullopt;
    } else {
        result = word == "yes" || word == "ok" || word == "continue" || word == "next" ||
                 word == "start";
    }
    tcl_.call({"destroy", window});
}

}  // namespace tovu
