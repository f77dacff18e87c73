// The main window: its fields, the window build, the reporting callbacks and the loop.
#include "ui/main_window.h"

#include <algorithm>
#include <ctime>
#include <iostream>
#include <utility>

#include "config/locale_strings.h"
#include "platform/interrupt.h"
#include "probe/detector.h"
#include "ui/busy_window.h"
#include "ui/centering.h"
#include "ui/scaling.h"
#include "ui/screen_fit.h"
#include "ui/status_refresh.h"
#include "ui/theme.h"
#include "ui/work_area.h"

namespace tovu {
namespace {

using platform::Tcl;

constexpr const char* HEADER_BG = "#2c3e50";
constexpr int HEADER_PADX = 15;  // at 96 DPI, on either side of the header's content

std::string clock_time() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
    return buffer;
}

}  // namespace

TovuToolsGUI::TovuToolsGUI() : TovuToolsGUI(platform::Tcl(false)) {}

TovuToolsGUI::TovuToolsGUI(platform::Tcl interpreter)
    : TovuToolsGUI(TovuToolsAppConfig::instance().PROJECTS, std::move(interpreter)) {}

TovuToolsGUI::TovuToolsGUI(const ProjectMap& projects)
    : TovuToolsGUI(projects, platform::Tcl(false)) {}

TovuToolsGUI::TovuToolsGUI(const ProjectMap& projects, platform::Tcl interpreter)
    : tcl(std::move(interpreter)),
      app_manager(projects),
      installation_manager(
          app_manager, [this](const std::string& m) { update_progress(m); },
          [this](const std::string& s) { update_download_icon(s); },
          [this](const std::string& m) { log_message(m); }),
      uninstallation_manager(
          app_manager, [this](const std::string& m) { update_progress(m); },
          [this](const std::string& m) { log_message(m); }),
      image_manager(tcl),
      detected_os(Detector::get_os()) {
    installation_manager.live_callback = [this](const std::string& m) { show_live_progress(m); };
    uninstallation_manager.live_callback = [this](const std::string& m) { show_live_progress(m); };
}

void TovuToolsGUI::_register_commands() {
    auto command = [this](void (TovuToolsGUI::*operation)()) {
        return [this, operation](const Tcl::Args&) {
            (this->*operation)();
            return std::string();
        };
    };
    // One action at a time: none starts inside another (from a timer, say). The window goes
    // once the action that ran when it was closed has ended.
    auto action = [this](void (TovuToolsGUI::*operation)()) {
        return [this, operation](const Tcl::Args&) {
            if (BusyWindow::active()) return std::string();
            try {
                (this->*operation)();
            } catch (const platform::Interrupted&) {
                if (!closing_) throw;
            }
            if (closing_) _close_window();
            return std::string();
        };
    };
    // Ctrl+C ends a refresh or an action and the window goes on; in any other handler it
    // ends the program.
    using platform::CtrlCEnds;
    tcl.create_command(CMD_REFRESH, action(&TovuToolsGUI::refresh_status), CtrlCEnds::work);
    tcl.create_command(CMD_INSTALL, action(&TovuToolsGUI::install_selected), CtrlCEnds::work);
    tcl.create_command(CMD_UNINSTALL, action(&TovuToolsGUI::uninstall_selected), CtrlCEnds::work);
    tcl.create_command(CMD_CLEAR_LOG, command(&TovuToolsGUI::clear_log));
    tcl.create_command(CMD_CLOSE, command(&TovuToolsGUI::close_requested));
    tcl.create_command(CMD_SELECT, [this](const Tcl::Args& args) {
        select_project(args.at(0));
        return std::string();
    });
    tcl.create_command(CMD_CARD_ENTER, [this](const Tcl::Args& args) {
        _on_card_enter(args.at(0), args.at(1));
        return std::string();
    });
    tcl.create_command(CMD_CARD_LEAVE, [this](const Tcl::Args& args) {
        _on_card_leave(args.at(0), args.at(1));
        return std::string();
    });
    tcl.create_command(CMD_CARD_STEP, [this](const Tcl::Args& args) {
        _step_selection(args.at(0) == "-1" ? -1 : 1);
        return std::string();
    });
    tcl.create_command(CMD_SCROLL_REGION, [this](const Tcl::Args& args) {
        _update_scroll_region(args.at(0));
        return std::string();
    });
}

std::string TovuToolsGUI::create_gui() {
    using Config = TovuToolsAppConfig;
    tcl.init_tk();
    root = ".";
    _register_commands();
    // The window fits the part of its monitor that the window manager leaves to windows,
    // with room for its title bar: on a small screen, or one scaled beyond what it holds, the
    // factor comes down in quarter steps, and at factor 1 the window itself gets shorter.
    const MonitorGeometry monitor = TovuTools::primary_monitor(tcl, *root);
    const MonitorGeometry area = available_area(monitor, read_work_area(tcl, *root));
    scale = screen_ui_scale(tcl, *root);
    scale.factor = fitting_factor(scale.factor, Config::WINDOW_WIDTH, Config::WINDOW_HEIGHT, area);
    apply_ui_scale(tcl, scale);
    image_manager.scale = scale;
    const int title_room = title_bar_room(scale.factor);
    const auto [window_width, window_height] = size_within(
        scale.px(Config::WINDOW_WIDTH), scale.px(Config::WINDOW_HEIGHT), area, title_room);
    const std::string width = std::to_string(window_width);
    const std::string height = std::to_string(window_height);

    tcl.call({"wm", "title", *root,
              std::string(Config::APP_NAME) + " v" + std::string(Config::VERSION)});
    tcl.call({"wm", "geometry", *root, width + "x" + height + "+100+100"});
    TovuTools::place_window(tcl, *root, window_width, window_height, monitor, area, title_room);
    tcl.configure(*root, {"-bg", colors.bg});
    try {
        if (const auto icon = image_manager.load_image("download_icon")) {
            tcl.call({"wm", "iconphoto", *root, *icon});
        }
    } catch (const platform::Interrupted&) {
        throw;
    } catch (...) {
        // The window manager's default icon stays.
    }
    tcl.call({"wm", "minsize", *root, width, height});
    tcl.call({"wm", "protocol", *root, "WM_DELETE_WINDOW", Tcl::script({CMD_CLOSE})});
    Theme::apply_light_theme(tcl, *root);

    _create_header();
    // A header that cannot show its longest line at this width widens the window instead
    // of cutting it: an emoji font with wide glyphs, or a long word of the language.
    // Never wider than the screen's room, though.
    if (const int header_width = std::min(_header_width_needed(), area.width);
        header_width > window_width) {
        TovuTools::place_window(tcl, *root, header_width, window_height, monitor, area, title_room);
        tcl.call({"wm", "minsize", *root, std::to_string(header_width), height});
    }
    notebook = ".notebook";
    tcl.call({"ttk::notebook", *notebook});
    tcl.call({"pack", *notebook, "-fill", "both", "-expand", "1", "-padx", scale.text(15), "-pady",
              scale.text(10, 10)});
    _create_projects_tab();
    _create_log_tab();
    _create_progress_section();
    _create_modern_buttons();

    tcl.call({"after", "100", Tcl::script({CMD_REFRESH})});
    return *root;
}

void TovuToolsGUI::run() {
    // The window is built withdrawn and shown once complete: the log lines' updates would
    // otherwise map it half-built, and it would be drawn again piece by piece.
    tcl.init_tk();
    tcl.call({"wm", "withdraw", "."});
    create_gui();
    tcl.call({"wm", "deiconify", *root});
    tcl.wake_on_interrupt();
    tcl.main_loop([] { return !platform::interrupt_pending(); });
    // Closed while work ran: that work was ended as by a Ctrl+C, but the program ends as
    // after any close.
    if (platform::take_interrupt() && !closed_) {
        try {
            tcl.call({"destroy", *root});
        } catch (const platform::TclError&) {
            // Already gone.
        }
        throw platform::Interrupted();
    }
}

void TovuToolsGUI::_create_header() {
    const auto& m = msgs();
    const std::string header = ".header";
    tcl.call({"frame", header, "-bg", HEADER_BG, "-height", scale.text(70)});
    tcl.call({"pack", header, "-fill", "x", "-pady", "0 0"});
    // It keeps its height (70 pixels at 96 DPI) whatever its content asks for.
    tcl.call({"pack", "propagate", header, "0"});

    const std::string body = header + ".body";
    tcl.call({"frame", body, "-bg", HEADER_BG});
    tcl.call({"pack", body, "-fill", "both", "-expand", "1", "-padx", scale.text(HEADER_PADX),
              "-pady", scale.text(12)});

    const std::string left = body + ".left";
    tcl.call({"frame", left, "-bg", HEADER_BG});
    tcl.call({"pack", left, "-side", "left", "-anchor", "w"});
    const std::string title_row = left + ".title_row";
    tcl.call({"frame", title_row, "-bg", HEADER_BG});
    tcl.call({"pack", title_row, "-anchor", "w"});
    const std::string icon = title_row + ".icon";
    tcl.call(
        {"label", icon, "-text", "🔧", "-font", "Helvetica 18", "-bg", HEADER_BG, "-fg", "white"});
    tcl.call({"pack", icon, "-side", "left", "-padx", scale.text(0, 8)});
    const std::string titles = title_row + ".titles";
    tcl.call({"frame", titles, "-bg", HEADER_BG});
    tcl.call({"pack", titles, "-side", "left"});
    const std::string title = titles + ".title";
    // The two title lines draw no border (their relief is flat anyway): its two pixels
    // a side would leave them less than the 70 pixel header holds on a 100 DPI screen.
    tcl.call({"label", title, "-text", "Tovu Tools Installer", "-font", "Helvetica 14 bold", "-bg",
              HEADER_BG, "-fg", "white", "-pady", scale.text(4), "-bd", "0"});
    tcl.call({"pack", title, "-anchor", "w"});
    const std::string subtitle = titles + ".subtitle";
    tcl.call(
        {"label", subtitle, "-text",
         "v " + std::string(TovuToolsAppConfig::VERSION) + " • " + text(m.MSGO, "head_string3"),
         "-font", "Helvetica 9", "-bg", HEADER_BG, "-fg", "#bdc3c7", "-bd", "0"});
    tcl.call({"pack", subtitle, "-anchor", "w"});

    const std::string right = body + ".right";
    tcl.call({"frame", right, "-bg", HEADER_BG});
    tcl.call({"pack", right, "-side", "right", "-anchor", "e"});
    const std::string system = right + ".system";
    tcl.call({"label", system, "-text", text(m.MSGO, "head_string2") + detected_os, "-font",
              "Helvetica 11", "-bg", HEADER_BG, "-fg", "#ecf0f1"});
    tcl.call({"pack", system, "-anchor", "e"});
    const std::string status = right + ".status";
    tcl.call({"label", status, "-text", "", "-font", "Helvetica 10", "-bg", HEADER_BG});
    tcl.call({"pack", status, "-anchor", "e", "-pady", scale.text(2, 0)});
    header_status_label = status;

    const std::string separator = ".separator";
    tcl.call({"frame", separator, "-height", scale.text(1), "-bg", "#34495e"});
    tcl.call({"pack", separator, "-fill", "x", "-pady", "0"});
}

int TovuToolsGUI::_header_width_needed() {
    const std::string body = ".header.body";
    const std::string status = *header_status_label;
    tcl.call({"update", "idletasks"});
    // A label's requested size follows its text at once; the frames' at the next idle time.
    // Room for the line of every distribution the detection knows, so that the window has
    // the same width on each of them.
    const std::string system = body + ".right.system";
    const std::string system_line = tcl.call({system, "cget", "-text"});
    int right = std::stoi(tcl.call({"winfo", "reqwidth", system}));
    for (const auto& entry : TovuToolsAppConfig::OS_DETECTION()) {
        tcl.configure(
            system, {"-text", text(msgs().MSGO, "head_string2") + std::string(entry.distribution)});
        right = std::max(right, std::stoi(tcl.call({"winfo", "reqwidth", system})));
    }
    tcl.configure(system, {"-text", system_line});
    const std::string shown = tcl.call({status, "cget", "-text"});
    for (const bool internet : {false, true}) {
        for (const bool repository : {false, true}) {
            for (const bool python : {false, true}) {
                tcl.configure(status,
                              {"-text", readiness_verdict(internet, repository, python).text});
                right = std::max(right, std::stoi(tcl.call({"winfo", "reqwidth", status})));
            }
        }
    }
    tcl.configure(status, {"-text", shown});
    const int left = std::stoi(tcl.call({"winfo", "reqwidth", body + ".left"}));
    return left + right + 2 * scale.px(HEADER_PADX);
}

void TovuToolsGUI::_create_log_tab() {
    const auto& m = msgs();
    const auto& config = TovuToolsAppConfig::instance();
    const std::string tab = *notebook + ".log";
    tcl.call({"ttk::frame", tab});
    tcl.call({*notebook, "add", tab, "-text", text(m.MSGL, "log_name")});

    // The container's size comes from the tab, not from the text widget.
    const std::string container = tab + ".container";
    tcl.call({"frame", container});
    tcl.call({"pack", container, "-fill", "both", "-expand", "1", "-padx", scale.text(10), "-pady",
              scale.text(10)});
    tcl.call({"pack", "propagate", container, "0"});

    const std::string text_widget = container + ".text";
    tcl.call({"text", text_widget, "-wrap", "word", "-font", "Consolas 9", "-bg", "#1e1e1e", "-fg",
              "#d4d4d4", "-insertbackground", "white", "-selectbackground", "#264f78"});
    log_text = text_widget;
    const std::string scrollbar = container + ".scrollbar";
    tcl.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
              Tcl::script({text_widget, "yview"})});
    tcl.configure(text_widget, {"-yscrollcommand", Tcl::script({scrollbar, "set"})});
    // The scrollbar is packed first: the text asks for 80 columns, more than the tab has
    // at the default size, and would otherwise leave the scrollbar no room.
    tcl.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    tcl.call({"pack", text_widget, "-side", "left", "-fill", "both", "-expand", "1"});

    const std::string controls = tab + ".controls";
    tcl.call({"frame", controls});
    tcl.call({"pack", controls, "-fill", "x", "-padx", scale.text(10), "-pady", scale.text(5, 0)});
    const std::string clear = controls + ".clear";
    tcl.call({"ttk::button", clear, "-text", text(m.MSGB, "clear_log"), "-command",
              Tcl::script({CMD_CLEAR_LOG})});
    tcl.call({"pack", clear, "-side", "right", "-pady", scale.text(0, 10)});

    log_message("=== " + std::string(TovuToolsAppConfig::APP_NAME) + " v " +
                std::string(TovuToolsAppConfig::VERSION) + " ===");
    log_message(text(m.MSGL, "work_dir") + config.WORK_DIR);
    log_message(text(m.MSGL, "icons_dir") + config.ICONS_DIR);
    log_message(text(m.MSGL, "detected_os") + detected_os);
    log_message(text(m.MSGO, "ready") + "...");
}

void TovuToolsGUI::_create_progress_section() {
    const auto& m = msgs();
    const std::string section = ".progress";
    tcl.call({"ttk::labelframe", section, "-text", text(m.MSGO, "progress"), "-padding",
              scale.text(10)});
    // The progress section and the button row are laid out from the bottom edge, ahead of the
    // notebook: on a window shorter than all of it asks for (a small screen, a tiling window
    // manager) the card list gives up its height and scrolls, and they stay whole.
    tcl.call({"pack", section, "-side", "bottom", "-before", *notebook, "-fill", "x", "-padx",
              scale.text(15), "-pady", scale.text(10)});
    const std::string container = section + ".row";
    tcl.call({"frame", container});
    tcl.call({"pack", container, "-fill", "x"});

    // -width counts pixels while an image shows and characters while text shows.
    const std::string icon = container + ".icon";
    tcl.call({"label", icon, "-text", "", "-width", scale.text(50)});
    tcl.call({"pack", icon, "-side", "left", "-padx", scale.text(0, 10)});
    download_icon_label = icon;

    const std::string label = container + ".label";
    tcl.call({"label", label, "-text", text(m.MSGO, "ready") + "...", "-font", "Helvetica 10",
              "-fg", "blue", "-anchor", "w"});
    tcl.call({"pack", label, "-side", "left", "-fill", "x", "-expand", "1"});
    progress_label = label;
    progress_text_ = text(m.MSGO, "ready") + "...";

    _reset_download_icon();
}

void TovuToolsGUI::_create_modern_buttons() {
    const auto& m = msgs();
    const std::string row = ".buttons";
    tcl.call({"frame", row, "-bg", colors.bg});
    tcl.call({"pack", row, "-side", "bottom", "-before", ".progress", "-fill", "x", "-padx",
              scale.text(15), "-pady", scale.text(5, 10)});

    // ttk takes the first matching entry of a state map, so "active" comes first.
    struct ButtonStyle {
        const char* name;
        const char* foreground;
        const char* state_map;
    };
    for (const ButtonStyle& style : {
             ButtonStyle{"Install.TButton", "#27ae60", "active #14542f pressed #1e8449"},
             ButtonStyle{"Uninstall.TButton", "#e74c3c", "active #7d3b34 pressed #c0392b"},
             ButtonStyle{"Refresh.TButton", "#3498db", "active #1e3747 pressed #2980b9"},
         }) {
        tcl.call({"ttk::style", "configure", style.name, "-foreground", style.foreground, "-font",
                  "Helvetica 11"});
        tcl.call({"ttk::style", "map", style.name, "-foreground", style.state_map});
    }

    const std::string install = row + ".install";
    tcl.call({"ttk::button", install, "-text", text(m.MSGB, "install"), "-command",
              Tcl::script({CMD_INSTALL}), "-style", "Install.TButton", "-padding", scale.text(8)});
    tcl.call({"pack", install, "-side", "left", "-padx", scale.text(0, 10)});
    const std::string uninstall = row + ".uninstall";
    tcl.call({"ttk::button", uninstall, "-text", text(m.MSGB, "uninstall"), "-command",
              Tcl::script({CMD_UNINSTALL}), "-style", "Uninstall.TButton", "-padding",
              scale.text(8)});
    tcl.call({"pack", uninstall, "-side", "left", "-padx", scale.text(0, 10)});
    const std::string refresh = row + ".refresh";
    tcl.call({"ttk::button", refresh, "-text", text(m.MSGB, "refresh"), "-command",
              Tcl::script({CMD_REFRESH}), "-style", "Refresh.TButton", "-padding", scale.text(8)});
    tcl.call({"pack", refresh, "-side", "right"});
}

void TovuToolsGUI::update_header_status(const std::string& message, const std::string& color) {
    if (!header_status_label) return;
    tcl.configure(*header_status_label, {"-text", message, "-fg", color});
}

void TovuToolsGUI::update_progress(const std::string& message) {
    progress_text_ = message;
    if (progress_label) {
        tcl.configure(*progress_label, {"-text", message});
        tcl.call({"update"});
    }
    std::cout << text(msgs().MSGO, "progress") << ": " << message << std::endl;
}

void TovuToolsGUI::show_live_progress(const std::string& message) {
    // Drawn by the window's next turn: the action waits on the script meanwhile, and nothing
    // here may end that wait.
    if (progress_label) {
        tcl.try_call(
            {*progress_label, "configure", "-text", message.empty() ? progress_text_ : message});
    }
}

void TovuToolsGUI::log_message(const std::string& message) {
    if (log_text) {
        tcl.call({*log_text, "insert", "end", "[" + clock_time() + "] " + message + "\n"});
        tcl.call({*log_text, "see", "end"});
        tcl.call({"update"});
    }
    std::cout << "Log: " << message << std::endl;
}

void TovuToolsGUI::clear_log() {
    if (!log_text) return;
    tcl.call({*log_text, "delete", "1.0", "end"});
    log_message(text(msgs().MSGL, "log_cleared"));
}

void TovuToolsGUI::_show_download_icon(const std::string& image_key,
                                       const std::string& fallback_text) {
    if (const auto image = image_manager.load_image(image_key)) {
        tcl.configure(*download_icon_label, {"-image", *image, "-text", ""});
    } else {
        // -image stays as it was.
        tcl.configure(*download_icon_label, {"-text", fallback_text, "-font", "Helvetica 16"});
    }
}

void TovuToolsGUI::update_download_icon(const std::string& status) {
    if (!download_icon_label) return;
    if (status == "downloading") {
        _show_download_icon("download_icon", "⬇️");
    } else if (status == "error") {
        _show_download_icon("download_error_icon", "❌");
    } else if (status == "success") {
        _show_download_icon("success_icon", "✅");
    }
    tcl.call({"update"});
}

void TovuToolsGUI::_reset_download_icon() {
    if (!download_icon_label) return;
    _show_download_icon("download_icon", "📥");
}

void TovuToolsGUI::_focus_root() {
    // While a dialog holds the grab the keyboard stays with it; it hands the focus back
    // to the main window when it closes.
    if (root && tcl.call({"grab", "current"}).empty()) tcl.call({"focus", *root});
}

}  // namespace tovu
