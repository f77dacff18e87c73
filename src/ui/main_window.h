#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/manager.h"
#include "engine/installation_manager.h"
#include "engine/uninstallation_manager.h"
#include "platform/tcl.h"
#include "state/app_manager.h"
#include "ui/image.h"
#include "ui/scaling.h"

namespace tovu {

// The window's colours, in the order in which they are declared.
struct Palette {
    std::string bg = "#f8f9fa";
    std::string card_bg = "#ffffff";
    std::string hover_bg = "#e3f2fd";
    std::string selected_bg = "#bbdefb";
    std::string progress_bg = "#f8f9fa";  // declared with the palette; no widget takes it
    std::string text = "#2c3e50";
    std::string accent = "#3498db";  // declared with the palette; no widget takes it
};

// The installer's main window: header, project cards, log, progress and buttons, and the
// actions started from it. Widgets are held by their Tk path names; every path is made
// by this class, never from outside text.
class TovuToolsGUI {
  public:
    // Reads the distribution and makes the registry, both managers and the image cache;
    // creates no window. Throws OsReleaseError when /etc/os-release cannot be read.
    TovuToolsGUI();
    // The same with another catalogue (tests); `projects` must outlive the window object.
    explicit TovuToolsGUI(const ProjectMap& projects);
    // The same with an interpreter made earlier, into which Tk may have been loaded already
    // (its main window withdrawn), so that the toolkit's start overlaps other start-up work.
    explicit TovuToolsGUI(platform::Tcl interpreter);
    TovuToolsGUI(const ProjectMap& projects, platform::Tcl interpreter);
    TovuToolsGUI(const TovuToolsGUI&) = delete;
    TovuToolsGUI& operator=(const TovuToolsGUI&) = delete;

    // Builds the whole window and schedules the first refresh; returns `root`.
    std::string create_gui();
    // Builds the window and runs the event loop until the window is destroyed. A Ctrl+C
    // while the loop is idle destroys the window and throws platform::Interrupted.
    void run();

    void update_header_status(const std::string& message = "",
                              const std::string& color = "#1abc9c");
    // Progress callback: the progress label (with a forced update) and the console.
    void update_progress(const std::string& message);
    // Live callback of the managers: what the root script is doing, on the progress label
    // alone (no console line); an empty text brings the last progress line back.
    void show_live_progress(const std::string& message);
    // Log callback: a time-stamped line in the log tab (with a forced update) and the console.
    void log_message(const std::string& message);
    void clear_log();
    // Icon callback: "downloading", "error" or "success"; any other word changes nothing.
    void update_download_icon(const std::string& status);
    void _reset_download_icon();

    // Project cards and selection.
    void _create_projects_tab();
    void _create_project_card(const std::string& parent, const std::string& project_key,
                              const ProjectRecord& project_info);
    void _make_clickable(const std::string& widget, const std::string& frame,
                         const std::string& project_key);
    void _update_frame_children_bg(const std::string& frame, const std::string& color);
    void select_project(const std::string& project_key);

    // Status refresh and the header's readiness verdict.
    void refresh_status();
    void check_ready_status();

    // Button commands that change the system.
    void install_selected();
    void uninstall_selected();

    // The window manager's close button: closes the window at once, unless a root script
    // runs as root; then it first asks, saying that the script goes on and where its output
    // goes. Work that runs when the window closes ends as a Ctrl+C ends it.
    void close_requested();

    // The interpreter; Tk is loaded into it by create_gui unless it came with Tk loaded.
    platform::Tcl tcl;

    std::optional<std::string> root;
    std::optional<std::string> notebook;
    std::optional<std::string> progress_label;
    std::optional<std::string> download_icon_label;
    std::optional<std::string> log_text;
    std::optional<std::string> selected_project;
    std::map<std::string, std::string> project_frames;  // project key -> card frame
    std::map<std::string, std::string> status_labels;   // project key -> status label
    std::map<std::string, std::string> version_labels;  // project key -> version label
    AppManager app_manager;
    InstallationManager installation_manager;
    UninstallationManager uninstallation_manager;
    Image image_manager;
    std::string detected_os;
    Palette colors;
    std::optional<std::string> header_status_label;
    // The screen's scale for every pixel size of the window; set by create_gui.
    UiScale scale;

  private:
    // Tcl commands through which Tk calls back into this object.
    static constexpr const char* CMD_REFRESH = "::tovu::gui::refresh_status";
    static constexpr const char* CMD_INSTALL = "::tovu::gui::install_selected";
    static constexpr const char* CMD_UNINSTALL = "::tovu::gui::uninstall_selected";
    static constexpr const char* CMD_CLEAR_LOG = "::tovu::gui::clear_log";
    static constexpr const char* CMD_SELECT = "::tovu::gui::select_project";
    static constexpr const char* CMD_CARD_ENTER = "::tovu::gui::card_enter";
    static constexpr const char* CMD_CARD_LEAVE = "::tovu::gui::card_leave";
    static constexpr const char* CMD_SCROLL_REGION = "::tovu::gui::update_scroll_region";
    static constexpr const char* CMD_CARD_STEP = "::tovu::gui::step_selection";
    static constexpr const char* CMD_CLOSE = "::tovu::gui::close_requested";

    void _register_commands();
    void _create_header();
    // The width that shows the header whole with its longest readiness verdict.
    int _header_width_needed();
    void _create_log_tab();
    void _create_progress_section();
    void _create_modern_buttons();
    void _show_download_icon(const std::string& image_key, const std::string& fallback_text);
    // Sets the content frame's background and that of everything inside it.
    void _color_card(const std::string& content_frame, const std::string& color);
    void _on_card_enter(const std::string& content_frame, const std::string& project_key);
    void _on_card_leave(const std::string& content_frame, const std::string& project_key);
    void _update_scroll_region(const std::string& canvas);
    // Up (-1) and Down (+1) on the card list: selects the neighbouring card.
    void _step_selection(int step);
    void _focus_root();
    // Destroys the window; while an action runs, it ends that action where it waits first
    // (as a Ctrl+C does) and the window goes once the action has.
    void _close_window();

    // The text of the last progress line, shown again once a root script's live text ends.
    std::string progress_text_;
    // The open question about closing while a root script runs (its Tk path), if any.
    std::string close_question_;
    bool closing_ = false;  // closed while an action ran
    bool closed_ = false;
};

// A script for `bind` that runs the command made of `words`: quoted as a Tcl list, with
// every "%" doubled so that bind's substitution leaves the words as they are.
std::string bind_script(std::initializer_list<std::string_view> words);

}  // namespace tovu
