// The projects tab: one card per catalogue entry, hover and selection colours.
#include <algorithm>
#include <string>
#include <vector>

#include "config/locale_strings.h"
#include "ui/main_window.h"

namespace tovu {
namespace {

using platform::Tcl;

// Shown in place of the card's picture when none loads.
std::string fallback_card_icon(const std::string& project_key) {
    if (project_key == "redevo") return "🔒";
    if (project_key == "skrivo") return "📋";
    return "📦";
}

}  // namespace

// Tk scans a binding's script for percent sequences and replaces them before running it. Doubling
// each percent sign makes it come out single again: a key "a%x" is bound as "a%%x" and reaches the
// command as "a%x", where an undoubled "%x" would turn into the pointer's x coordinate.
std::string bind_script(std::initializer_list<std::string_view> words) {
    const std::string script = Tcl::script(words);
    std::string escaped;
    escaped.reserve(script.size());
    for (const char c : script) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

void TovuToolsGUI::_create_projects_tab() {
    // The notebook must exist before this runs, as its path is the prefix of the widgets made
    // here.
    const std::string tab = *notebook + ".projects";
    tcl.call({"ttk::frame", tab});
    tcl.call({*notebook, "add", tab, "-text", text(msgs().MSGO, "applications")});

    const std::string canvas = tab + ".canvas";
    // The card list takes the keyboard focus in the Tab order; Up and Down select.
    tcl.call({"canvas", canvas, "-bg", colors.bg, "-takefocus", "1"});
    tcl.call({"bind", canvas, "<Up>", bind_script({CMD_CARD_STEP, "-1"})});
    tcl.call({"bind", canvas, "<Down>", bind_script({CMD_CARD_STEP, "1"})});
    const std::string scrollbar = tab + ".scrollbar";
    tcl.call({"ttk::scrollbar", scrollbar, "-orient", "vertical", "-command",
              Tcl::script({canvas, "yview"})});

    // The scroll range follows the size of the card list.
    const std::string cards = canvas + ".cards";
    tcl.call({"frame", cards, "-bg", colors.bg});
    tcl.call({"bind", cards, "<Configure>", bind_script({CMD_SCROLL_REGION, canvas})});
    // The cards keep the width they ask for; they are not stretched across the tab.
    tcl.call({canvas, "create", "window", "0", "0", "-window", cards, "-anchor", "nw"});
    // This is the second half of the link between the two widgets: the scrollbar moves the canvas
    // through yview, and the canvas reports its visible part back through the scrollbar's set.
    tcl.configure(canvas, {"-yscrollcommand", Tcl::script({scrollbar, "set"})});
    tcl.call({"pack", canvas, "-side", "left", "-fill", "both", "-expand", "1"});
    tcl.call({"pack", scrollbar, "-side", "right", "-fill", "y"});

    for (const auto& [project_key, project_info] : app_manager.get_all_projects()) {
        _create_project_card(cards, project_key, project_info);
    }
}

// The box around all canvas items, here the window item that holds the card list, becomes the
// scroll range. It has to be taken again when the list changes size, since a canvas doesn't adjust
// its range by itself.
void TovuToolsGUI::_update_scroll_region(const std::string& canvas) {
    tcl.configure(canvas, {"-scrollregion", tcl.call({canvas, "bbox", "all"})});
}

// Builds one card as nested frames and records its paths by project key. select_project and
// _step_selection look the card up in project_frames, while refresh_status writes to the two
// labels kept in status_labels and version_labels.
void TovuToolsGUI::_create_project_card(const std::string& parent, const std::string& project_key,
                                        const ProjectRecord& project_info) {
    const auto& m = msgs();
    const std::string& card_bg = colors.card_bg;
    // The number is the count of cards before this one is recorded, so the first is ".card0" and
    // the second ".card1". Paths stay distinct as long as each call brings a new key. The key
    // itself stays out of the path, where a dot in it would be read as a separator.
    const std::string card = parent + ".card" + std::to_string(project_frames.size());
    tcl.call({"frame", card, "-bg", colors.bg});
    tcl.call({"pack", card, "-fill", "x", "-padx", scale.text(10), "-pady", scale.text(5)});
    project_frames[project_key] = card;

    // The content frame must stay the card's first child, because select_project finds the part to
    // colour by taking the first entry of the card's children.
    const std::string content = card + ".content";
    tcl.call({"frame", content, "-bg", card_bg, "-relief", "solid", "-bd", "1"});
    tcl.call({"pack", content, "-fill", "x", "-padx", scale.text(5), "-pady", scale.text(2)});
    _make_clickable(content, content, project_key);

    const std::string header = content + ".header";
    tcl.call({"frame", header, "-bg", card_bg});
    // Two values give different room above and below. At a factor of 1.5 they are 22.5 and 7.5,
    // rounded to "23 8".
    tcl.call({"pack", header, "-fill", "x", "-padx", scale.text(15), "-pady", scale.text(15, 5)});

    const std::string icon = header + ".icon";
    tcl.call({"label", icon, "-bg", card_bg});
    tcl.call({"pack", icon, "-side", "left", "-padx", scale.text(0, 10)});
    // An entry without an icon key asks for "default_icon". If no image comes back, the same label
    // shows a large emoji as text.
    if (const auto image =
            image_manager.load_image(project_info.icon_key.value_or("default_icon"))) {
        tcl.configure(icon, {"-image", *image});
    } else {
        tcl.configure(icon, {"-text", fallback_card_icon(project_key), "-font", "Helvetica 24"});
    }

    const std::string titles = header + ".titles";
    tcl.call({"frame", titles, "-bg", card_bg});
    tcl.call({"pack", titles, "-side", "left", "-fill", "x", "-expand", "1"});
    const std::string title = titles + ".title";
    tcl.call({"label", title, "-text", project_info.name, "-font", "Helvetica 14 bold", "-bg",
              card_bg, "-fg", colors.text, "-anchor", "w"});
    tcl.call({"pack", title, "-fill", "x"});
    const std::string description = titles + ".description";
    tcl.call({"label", description, "-text", project_info.description, "-font", "Helvetica 10",
              "-bg", card_bg, "-fg", "#7f8c8d", "-anchor", "w", "-wraplength", scale.text(300)});
    tcl.call({"pack", description, "-fill", "x"});

    const std::string status_frame = content + ".status";
    tcl.call({"frame", status_frame, "-bg", card_bg});
    tcl.call(
        {"pack", status_frame, "-fill", "x", "-padx", scale.text(15), "-pady", scale.text(5, 15)});
    const std::string status = status_frame + ".status";
    // Both labels start with a provisional text in grey, which stays until refresh_status replaces
    // text and colour.
    tcl.call({"label", status, "-text", "❓ " + text(m.MSGC, "checking"), "-font", "Helvetica 10",
              "-bg", card_bg, "-fg", "#95a5a6", "-anchor", "w"});
    tcl.call({"pack", status, "-fill", "x"});
    status_labels[project_key] = status;
    const std::string version = status_frame + ".version";
    tcl.call({"label", version, "-text", text(m.MSGC, "version_check"), "-font", "Helvetica 9",
              "-bg", card_bg, "-fg", "#95a5a6", "-anchor", "w"});
    tcl.call({"pack", version, "-fill", "x"});
    version_labels[project_key] = version;

    // Every widget of the card but the card frame itself reacts to the pointer.
    for (const std::string& widget :
         {header, titles, title, description, status_frame, status, version, icon}) {
        _make_clickable(widget, content, project_key);
    }
}

// Tk delivers pointer events to the widget under the pointer and not to the frame around it, so
// each part of the card needs its own bindings. `frame` is the content frame whatever the widget,
// so that pointing at a label colours the whole card.
void TovuToolsGUI::_make_clickable(const std::string& widget, const std::string& frame,
                                   const std::string& project_key) {
    tcl.call({"bind", widget, "<Button-1>", bind_script({CMD_SELECT, project_key})});
    tcl.call({"bind", widget, "<Enter>", bind_script({CMD_CARD_ENTER, frame, project_key})});
    tcl.call({"bind", widget, "<Leave>", bind_script({CMD_CARD_LEAVE, frame, project_key})});
}

// Moving between two parts of one card fires a leave and then an enter, so the card ends in the
// hover colour again. A selected card keeps its selection colour through both.
void TovuToolsGUI::_on_card_enter(const std::string& content_frame,
                                  const std::string& project_key) {
    // An empty selected_project compares unequal to any key, so no test for a value is needed
    // first.
    _color_card(content_frame,
                selected_project == project_key ? colors.selected_bg : colors.hover_bg);
}

void TovuToolsGUI::_on_card_leave(const std::string& content_frame,
                                  const std::string& project_key) {
    _color_card(content_frame,
                selected_project == project_key ? colors.selected_bg : colors.card_bg);
}

void TovuToolsGUI::_color_card(const std::string& content_frame, const std::string& color) {
    tcl.configure(content_frame, {"-bg", color});
    _update_frame_children_bg(content_frame, color);
}

// Tk widgets don't inherit a background from their parent, so the colour is set on each child and
// carried down through nested frames. The try block belongs to one level: an error inside a nested
// frame is caught there, and the loop of the frame above continues with its next child.
void TovuToolsGUI::_update_frame_children_bg(const std::string& frame, const std::string& color) {
    try {
        for (const std::string& child : tcl.split_list(tcl.call({"winfo", "children", frame}))) {
            const std::string widget_class = tcl.call({"winfo", "class", child});
            // Other classes are passed over together with their children. Themed widgets report
            // classes such as TFrame and TLabel and have no -bg option to set.
            if (widget_class != "Frame" && widget_class != "Label") continue;
            tcl.configure(child, {"-bg", color});
            if (widget_class == "Frame") _update_frame_children_bg(child, color);
        }
    } catch (const platform::TclError&) {
        // The rest of this frame keeps its colour; the frames above go on.
    }
}

void TovuToolsGUI::_step_selection(int step) {
    // Keys in catalogue order; with nothing selected either key selects the first card.
    std::vector<std::string> keys;
    for (const auto& [project_key, project_info] : app_manager.get_all_projects()) {
        // Projects without a card are left out, so a step never lands on one that can't be shown
        // as selected.
        if (project_frames.count(project_key) != 0) keys.push_back(project_key);
    }
    if (keys.empty()) return;
    std::size_t index = 0;
    if (selected_project) {
        const auto current = std::find(keys.begin(), keys.end(), *selected_project);
        if (current != keys.end()) {
            // The sum is signed so that a step up from the first card gives -1 and not a huge
            // index. With three cards and the last selected, a step down gives 3, which equals the
            // count, and the selection stays where it is. There is no wrap-around.
            const auto position = static_cast<std::ptrdiff_t>(current - keys.begin()) + step;
            if (position < 0 || position >= static_cast<std::ptrdiff_t>(keys.size())) return;
            index = static_cast<std::size_t>(position);
        }
    }
    select_project(keys[index]);
}

// The old card loses its colour before the new one gets it. This order matters when the selected
// card is chosen again: the other way round, it would end up looking unselected. A key without a
// card still becomes the selection and is logged, but nothing is coloured.
void TovuToolsGUI::select_project(const std::string& project_key) {
    auto content_frame_of = [this](const std::string& key) -> std::optional<std::string> {
        const auto card = project_frames.find(key);
        if (card == project_frames.end()) return std::nullopt;
        const auto children = tcl.split_list(tcl.call({"winfo", "children", card->second}));
        if (children.empty()) return std::nullopt;
        return children.front();
    };
    if (selected_project) {
        if (const auto previous = content_frame_of(*selected_project)) {
            _color_card(*previous, colors.card_bg);
        }
    }
    selected_project = project_key;
    if (const auto content = content_frame_of(project_key))
        _color_card(*content, colors.selected_bg);

    const ProjectRecord* project_info = app_manager.get_project_info(project_key);
    log_message(text(msgs().MSGL, "selected_app") +
                (project_info != nullptr ? project_info->name : project_key));
}

}  // namespace tovu
