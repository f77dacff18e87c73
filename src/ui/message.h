#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcl.h"
#include "ui/scaling.h"

namespace tovu {

struct MessageDialogOptions {
    std::vector<std::string> buttons{"OK"};
    std::optional<std::string> master;                // Tk path of the parent; "." when empty
    std::vector<std::function<void()>> commands{{}};  // an own command per button, by position
    std::optional<std::string> icon;                  // custom picture for the dialog's own type
    std::optional<std::string> title;
    std::optional<std::string> font;
    std::optional<int> wraplength;
};

// The program's message box. Opening it shows it at once with a local grab and returns;
// only show() waits for it to close.
class MessageDialog : public std::enable_shared_from_this<MessageDialog> {
  public:
    static constexpr const char* DEFAULT_ICON_PATH = "/usr/share/icons/tovu-icons";

    // Builds and shows the dialog; it lives until its window is destroyed.
    static std::shared_ptr<MessageDialog> open(platform::Tcl& tcl,
                                               std::string message_type = "info",
                                               std::string text = "",
                                               MessageDialogOptions options = {});

    // Waits until the window is gone; true, false or nothing, by the button pressed.
    std::optional<bool> show();

    std::string message_type;
    std::string text;
    std::vector<std::string> buttons;
    std::optional<std::string> master;
    std::optional<bool> result = false;
    std::string icon_path;
    std::optional<std::string> icon;
    std::optional<std::string> title;
    std::string window;
    std::vector<std::string> buttons_widgets;
    int current_button_index = 0;
    std::map<std::string, std::string> icons;  // message type -> photo image name
    std::string button_frame;

    // Internal operations, public for tests.
    std::string _get_icon_path() const;
    void _load_icons();
    std::string _get_title() const;
    void _navigate_left();
    void _navigate_right();
    void _on_enter_pressed();
    void _on_button_click(const std::string& label);

    MessageDialog(platform::Tcl& tcl, std::string message_type, std::string text,
                  MessageDialogOptions options);

  private:
    void build();
    platform::Tcl& tcl_;
    MessageDialogOptions options_;
    UiScale scale_;  // of the screen that shows the dialog
};

}  // namespace tovu
