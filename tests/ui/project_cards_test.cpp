// The project cards: their widgets, and hover and selection driven by real events.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ui/private_screen.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

// Tk reports a colour in the spelling it was set with and the tests compare text, so another
// spelling of the same colour, such as "white", would fail.
constexpr const char* WHITE = "#ffffff";
constexpr const char* HOVER = "#e3f2fd";
constexpr const char* SELECTED = "#bbdefb";

// The helpers find widgets by walking down from gui().project_frames, so a test must call build()
// before it uses them. A key without a card makes at() throw, which ends the test there and not in
// a later check.
class ProjectCardsTest : public MainWindowTest {
  protected:
    std::string content_of(const std::string& key) {
        return children(gui().project_frames.at(key)).at(0);
    }

    // The colours of a card's content frame and of every classic frame and label in it.
    std::set<std::string> card_colours(const std::string& key) {
        // A set drops repeats, so comparing it with a single colour proves that the whole card has
        // it: one label left behind would add a second element.
        std::set<std::string> colours;
        // The walk starts at the content frame because the card frame around it keeps the
        // background of the list in every state and would always add its own colour.
        std::vector<std::string> pending{content_of(key)};
        while (!pending.empty()) {
            const std::string widget = pending.back();
            pending.pop_back();
            colours.insert(cget(widget, "-bg"));
            for (const auto& child : children(widget)) pending.push_back(child);
        }
        return colours;
    }

    // Without a -when option, Tk handles a generated event before the command returns, so the
    // bindings have run and the colours can be checked on the next line.
    void send(const std::string& widget, const std::string& event) {
        tcl().call({"event", "generate", widget, event});
    }

    // The widget of a card by its place: header, icon, titles, title, description,
    // status frame, status, version.
    std::string part(const std::string& key, const std::string& name) {
        // Places are positions in the child lists, so a widget added or reordered in a card
        // changes what these names mean. The whole map is built on each call: even a request for
        // the icon needs all eight widgets to be there.
        const std::string content = content_of(key);
        const auto top = children(content);
        const auto header = children(top.at(0));
        const auto titles = children(header.at(1));
        const auto status = children(top.at(1));
        const std::map<std::string, std::string> parts = {
            {"header", top.at(0)},    {"icon", header.at(0)},        {"titles", header.at(1)},
            {"title", titles.at(0)},  {"description", titles.at(1)}, {"status frame", top.at(1)},
            {"status", status.at(0)}, {"version", status.at(1)},
        };
        return parts.at(name);
    }

    // Needs a log that is not empty. For "a\nb\n" the last newline is dropped first, so that rfind
    // stops at the one before "b" and the result is "b". With a single line rfind returns npos,
    // and npos + 1 wraps to 0, which keeps the whole text.
    std::string last_log_line() {
        std::string text = log();
        text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }
};

// "pack info" answers with one flat list of options and values. The keys keep their dash
// ("-side"), and a padding pair such as "15 5" is a single list element, so it stays one value.
std::map<std::string, std::string> pack_info(platform::Tcl& tcl, const std::string& widget) {
    const auto words = tcl.split_list(tcl.call({"pack", "info", widget}));
    std::map<std::string, std::string> info;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
    return info;
}

TEST_F(ProjectCardsTest, BuildsTheTabAndOneCardPerProjectAsDescribed) {
    auto& gui = build();
    // The local name hides the member function from here on, so the call needs this-> to reach it.
    auto& tcl = this->tcl();
    const std::string tab = tcl.split_list(tcl.call({*gui.notebook, "tabs"})).at(0);
    const auto tab_parts = children(tab);
    ASSERT_EQ(tab_parts.size(), 2u);
    const std::string canvas = tab_parts[0], scrollbar = tab_parts[1];
    const std::string cards = children(canvas).at(0);
    // Catalogue order.
    EXPECT_EQ(children(cards), (std::vector<std::string>{gui.project_frames.at("redevo"),
                                                         gui.project_frames.at("skrivo")}));
    // The canvas holds one item, a window item that carries the frame with the cards. Its top left
    // corner is pinned to the origin, which the height check below relies on.
    const auto items = tcl.split_list(tcl.call({canvas, "find", "all"}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(tcl.call({canvas, "itemcget", items[0], "-window"}), cards);
    EXPECT_EQ(tcl.call({canvas, "itemcget", items[0], "-anchor"}), "nw");
    EXPECT_EQ(tcl.call({canvas, "coords", items[0]}), "0.0 0.0");
    // The scroll range follows the card list.
    EXPECT_EQ(cget(canvas, "-scrollregion"), tcl.call({canvas, "bbox", "all"}));
    // A scroll region is left, top, right, bottom. With the top at 0, the element at index 3
    // equals the height the card list asks for.
    EXPECT_EQ(tcl.split_list(cget(canvas, "-scrollregion")).at(3),
              tcl.call({"winfo", "reqheight", cards}));

    const std::string card = gui.project_frames.at("redevo");
    const std::string content = content_of("redevo");
    EXPECT_EQ(children(card).size(), 1u);
    EXPECT_EQ(part("redevo", "status"), gui.status_labels.at("redevo"));
    EXPECT_EQ(part("redevo", "version"), gui.version_labels.at("redevo"));
    struct Case {
        std::string widget, option, expected;
    };
    // An option that starts with "pack:" is looked up in the widget's packing, the others in the
    // widget itself. Paddings with two numbers are left and right for -padx, top and bottom for
    // -pady: "15 5" puts 15 above the header and 5 below it.
    const std::vector<Case> cases = {
        {canvas, "-bg", "#f8f9fa"},
        {canvas, "pack:-side", "left"},
        {canvas, "pack:-fill", "both"},
        {canvas, "pack:-expand", "1"},
        {canvas, "-yscrollcommand", scrollbar + " set"},
        {scrollbar, "-orient", "vertical"},
        {scrollbar, "-command", canvas + " yview"},
        {scrollbar, "pack:-side", "right"},
        {scrollbar, "pack:-fill", "y"},
        {cards, "-bg", "#f8f9fa"},
        {card, "-bg", "#f8f9fa"},
        {card, "pack:-fill", "x"},
        {card, "pack:-padx", "10"},
        {card, "pack:-pady", "5"},
        {content, "-bg", WHITE},
        {content, "-relief", "solid"},
        {content, "-bd", "1"},
        {content, "pack:-fill", "x"},
        {content, "pack:-padx", "5"},
        {content, "pack:-pady", "2"},
        {part("redevo", "header"), "-bg", WHITE},
        {part("redevo", "header"), "pack:-fill", "x"},
        {part("redevo", "header"), "pack:-padx", "15"},
        {part("redevo", "header"), "pack:-pady", "15 5"},
        {part("redevo", "icon"), "-bg", WHITE},
        {part("redevo", "icon"), "-image", gui.image_manager.images.at("icon_vpn")},
        {part("redevo", "icon"), "pack:-side", "left"},
        {part("redevo", "icon"), "pack:-padx", "0 10"},
        {part("skrivo", "icon"), "-image", gui.image_manager.images.at("icon_log")},
        {part("redevo", "titles"), "-bg", WHITE},
        {part("redevo", "titles"), "pack:-side", "left"},
        {part("redevo", "titles"), "pack:-fill", "x"},
        {part("redevo", "titles"), "pack:-expand", "1"},
        {part("redevo", "title"), "-text", "Tarn-Ix"},
        {part("redevo", "title"), "-font", "Helvetica 14 bold"},
        {part("redevo", "title"), "-bg", WHITE},
        {part("redevo", "title"), "-fg", "#2c3e50"},
        {part("redevo", "title"), "-anchor", "w"},
        {part("redevo", "title"), "pack:-fill", "x"},
        {part("redevo", "description"), "-text", "WireGuard VPN Manager with GUI"},
        {part("redevo", "description"), "-font", "Helvetica 10"},
        {part("redevo", "description"), "-bg", WHITE},
        {part("redevo", "description"), "-fg", "#7f8c8d"},
        {part("redevo", "description"), "-anchor", "w"},
        {part("redevo", "description"), "-wraplength", "300"},
        {part("redevo", "description"), "pack:-fill", "x"},
        {part("skrivo", "title"), "-text", "Skrivo"},
        {part("skrivo", "description"), "-text", "System Log Viewer with GUI"},
        {part("redevo", "status frame"), "-bg", WHITE},
        {part("redevo", "status frame"), "pack:-fill", "x"},
        {part("redevo", "status frame"), "pack:-padx", "15"},
        {part("redevo", "status frame"), "pack:-pady", "5 15"},
        {part("redevo", "status"), "-text", "❓ Checking..."},
        {part("redevo", "status"), "-font", "Helvetica 10"},
        {part("redevo", "status"), "-bg", WHITE},
        {part("redevo", "status"), "-fg", "#95a5a6"},
        {part("redevo", "status"), "-anchor", "w"},
        {part("redevo", "status"), "pack:-fill", "x"},
        {part("redevo", "version"), "-text", "Version: Checking..."},
        {part("redevo", "version"), "-font", "Helvetica 9"},
        {part("redevo", "version"), "-bg", WHITE},
        {part("redevo", "version"), "-fg", "#95a5a6"},
        {part("redevo", "version"), "-anchor", "w"},
        {part("redevo", "version"), "pack:-fill", "x"},
    };
    for (const auto& c : cases) {
        // rfind with position 0 can match only at the start, so it tests for the prefix, and
        // substr(5) turns "pack:-side" into "-side". An option that pack does not report comes out
        // as an empty string and fails the comparison with its label instead of throwing.
        const std::string actual = c.option.rfind("pack:", 0) == 0
                                       ? pack_info(tcl, c.widget)[c.option.substr(5)]
                                       : cget(c.widget, c.option);
        EXPECT_EQ(actual, c.expected) << c.widget << " " << c.option;
    }

    // Every widget of the card but the card frame reacts to the pointer.
    for (const std::string name : {"header", "icon", "titles", "title", "description",
                                   "status frame", "status", "version"}) {
        // "bind" with a widget and an event returns the script bound to that widget itself, or an
        // empty string when there is none. Tk does not pass events on from a label to the frames
        // around it, so each widget needs bindings of its own.
        EXPECT_NE(tcl.call({"bind", part("redevo", name), "<Button-1>"}), "") << name;
        EXPECT_NE(tcl.call({"bind", part("redevo", name), "<Enter>"}), "") << name;
        EXPECT_NE(tcl.call({"bind", part("redevo", name), "<Leave>"}), "") << name;
    }
    EXPECT_NE(tcl.call({"bind", content, "<Button-1>"}), "");
    // The card frame shows as a strip around the content and must stay without a click binding, or
    // clicks beside a card would select it.
    EXPECT_EQ(tcl.call({"bind", card, "<Button-1>"}), "");
}

TEST_F(ProjectCardsTest, HoverAndSelectionColourTheWholeCard) {
    auto& gui = build();
    using Colours = std::set<std::string>;
    const Colours white{WHITE}, hover{HOVER}, selected{SELECTED};

    send(part("redevo", "title"), "<Enter>");
    EXPECT_EQ(card_colours("redevo"), hover);
    // Moving within the card: a leave on one widget, then an enter on the next.
    send(part("redevo", "title"), "<Leave>");
    send(part("redevo", "description"), "<Enter>");
    EXPECT_EQ(card_colours("redevo"), hover);
    send(part("redevo", "description"), "<Leave>");
    EXPECT_EQ(card_colours("redevo"), white);
    // Hovering alone must not select: nothing has been clicked so far.
    EXPECT_FALSE(gui.selected_project);

    send(part("redevo", "status"), "<Button-1>");
    EXPECT_EQ(gui.selected_project, "redevo");
    EXPECT_EQ(card_colours("redevo"), selected);
    // The first 11 characters of a log line come before its message and are skipped here and in
    // the later log checks. A shorter line would make substr throw.
    EXPECT_EQ(last_log_line().substr(11), "Selected project: Tarn-Ix");
    // The selected card never shows the hover colour.
    send(part("redevo", "icon"), "<Enter>");
    EXPECT_EQ(card_colours("redevo"), selected);
    send(part("redevo", "icon"), "<Leave>");
    EXPECT_EQ(card_colours("redevo"), selected);
    EXPECT_EQ(card_colours("skrivo"), white);

    // Selecting the second card returns the first to white at once.
    send(part("skrivo", "header"), "<Enter>");
    // A selection on one card must not keep another from showing its hover colour.
    EXPECT_EQ(card_colours("skrivo"), hover);
    send(part("skrivo", "version"), "<Button-1>");
    EXPECT_EQ(gui.selected_project, "skrivo");
    EXPECT_EQ(card_colours("skrivo"), selected);
    // No event was sent to the first card since the click on the second, so its return to white
    // comes from the selection itself, not from a leave.
    EXPECT_EQ(card_colours("redevo"), white);
    EXPECT_EQ(last_log_line().substr(11), "Selected project: Skrivo");

    // Clicks between the cards, or on the strip of the card frame, select nothing.
    const std::string log_before = log();
    send(gui.project_frames.at("redevo"), "<Button-1>");
    // The parent of a card frame is the list frame that holds all cards, so this is a click in the
    // gap between them.
    send(tcl().call({"winfo", "parent", gui.project_frames.at("redevo")}), "<Button-1>");
    EXPECT_EQ(gui.selected_project, "skrivo");
    EXPECT_EQ(card_colours("redevo"), white);
    EXPECT_EQ(card_colours("skrivo"), selected);
    EXPECT_EQ(log(), log_before);
    for (const auto& [key, frame] : gui.project_frames) {
        EXPECT_EQ(cget(frame, "-bg"), "#f8f9fa") << key;
    }

    // A click on the selected card keeps it and logs again.
    send(part("skrivo", "title"), "<Button-1>");
    EXPECT_EQ(gui.selected_project, "skrivo");
    EXPECT_EQ(card_colours("skrivo"), selected);
    EXPECT_EQ(log().substr(0, log_before.size()), log_before);
    // What was added is compared up to and including its newline, so a second line logged by the
    // same click would fail here.
    EXPECT_EQ(log().substr(log_before.size()).substr(11), "Selected project: Skrivo\n");
}

TEST_F(ProjectCardsTest, BackgroundUpdateStopsOnlyWithinTheFrameThatFails) {
    build();
    // A label whose widget command is gone makes its configure fail.
    const std::string title = part("redevo", "title");
    // Renaming takes away only the command. The window stays in the widget tree, so an update
    // still comes to the title and fails when it configures it.
    tcl().call({"rename", title, "::hidden_title"});
    // The enter on the status label recolours the whole card. The walk colours the icon, fails at
    // the title and skips the description, which follows it in the same frame, then goes on with
    // the status frame and its two labels. part() still works meanwhile, as it asks for the
    // children of the frames and not of the title.
    send(part("redevo", "status"), "<Enter>");
    // The command has to be back before the checks, because reading the title's background goes
    // through it.
    tcl().call({"rename", "::hidden_title", title});
    EXPECT_EQ(cget(part("redevo", "description"), "-bg"), WHITE);  // after the failure
    EXPECT_EQ(cget(title, "-bg"), WHITE);
    EXPECT_EQ(cget(part("redevo", "icon"), "-bg"), HOVER);    // before it, same frame level
    EXPECT_EQ(cget(part("redevo", "status"), "-bg"), HOVER);  // the frames above went on
    EXPECT_EQ(cget(part("redevo", "version"), "-bg"), HOVER);
}

// In the sandbox, where the system icon folder is the test's.
TEST_F(ProjectCardsTest, CardsShowFallbackIconsWithoutIconFiles) {
    // Has to come first: in the test process it returns true and the body ends before remove_all
    // can touch the system folder. The child gets false and runs the rest.
    if (ran_in_sandbox()) return;
    // remove_all does not fail when the folder is absent, so the test need not know whether it was
    // there.
    std::filesystem::remove_all(SYSTEM_ICON_FOLDER);
    build(/*with_icons=*/false);
    for (const auto& [key, text] : {std::pair{"redevo", "🔒"}, std::pair{"skrivo", "📋"}}) {
        EXPECT_EQ(cget(part(key, "icon"), "-text"), text) << key;
        EXPECT_EQ(cget(part(key, "icon"), "-font"), "Helvetica 24") << key;
        // A Tk label with an image shows it in place of its text by default, so the fallback
        // character is visible only while -image is empty.
        EXPECT_EQ(cget(part(key, "icon"), "-image"), "") << key;
    }
}

// Keys, names and descriptions with Tcl's special characters stay text and run nothing;
// records without a known icon key get the generic fallback.
// After the first install the icons are in the system folder, and the working folder may
// have none.
TEST_F(ProjectCardsTest, CardsTakeTheInstalledIcons) {
    if (ran_in_sandbox()) return;
    // A recursive copy without an overwrite option reports an error for files that already exist,
    // so the target has to be cleared first.
    std::filesystem::remove_all(SYSTEM_ICON_FOLDER);
    std::filesystem::copy(build_dir() / "bundle-data" / "tovu-icons", SYSTEM_ICON_FOLDER,
                          std::filesystem::copy_options::recursive);
    // The copy must be in place before the window is built. As the working folder gets no icons,
    // an image found below can only come from the system folder.
    build(/*with_icons=*/false);
    for (const auto& [key, file] :
         {std::pair{"redevo", "48/wg_vpn.png"}, std::pair{"skrivo", "48/log.png"}}) {
        const std::string image = cget(part(key, "icon"), "-image");
        // Stops the test when there is no image, since the next call uses the image's name as a
        // command.
        ASSERT_NE(image, "") << key;
        // The label knows just the name of a Tk image. Asking that image for its -file shows which
        // folder it was loaded from.
        EXPECT_EQ(tcl().call({image, "cget", "-file"}),
                  std::string(SYSTEM_ICON_FOLDER) + "/" + file)
            << key;
    }
}

TEST_F(ProjectCardsTest, ProjectTextsWithTclSyntaxStayText) {
    // Each text would do something visible if it were evaluated: "set" would create ::injected and
    // "exit 3" would end the process. The unbalanced braces and quotes would break a script put
    // together by pasting, and %W, %x and %% are sequences that Tk replaces in binding scripts.
    const std::string key = "k{1} [set ::injected 1] $x \"q\" \\ %W";
    const std::string name = "N}{ [set ::injected 2] $::env(HOME) \" \\ %x";
    const std::string description = "{[$\"\\]} %% [exit 3]";
    // This record leaves its icon key unset while the other names one that does not exist. Both
    // have to end at the same fallback character.
    ProjectRecord without_icon;
    without_icon.name = name;
    without_icon.description = description;
    ProjectRecord unknown_icon;
    unknown_icon.name = "Other";
    unknown_icon.icon_key = "no_such_key";
    const ProjectMap projects({{key, without_icon}, {"other", unknown_icon}});
    auto& gui = build(/*with_icons=*/true, &projects);

    EXPECT_EQ(cget(part(key, "title"), "-text"), name);
    EXPECT_EQ(cget(part(key, "description"), "-text"), description);
    EXPECT_EQ(cget(part(key, "icon"), "-text"), "📦");
    EXPECT_EQ(cget(part("other", "icon"), "-text"), "📦");

    // Showing the texts is only half of the test: the events run the bindings, where the key has
    // to arrive unchanged to find its own card.
    send(part(key, "description"), "<Enter>");
    EXPECT_EQ(card_colours(key), std::set<std::string>{HOVER});
    send(part(key, "description"), "<Button-1>");
    EXPECT_EQ(gui.selected_project, key);
    EXPECT_EQ(card_colours(key), std::set<std::string>{SELECTED});
    EXPECT_EQ(last_log_line().substr(11), "Selected project: " + name);
    send(part(key, "description"), "<Leave>");
    EXPECT_EQ(card_colours(key), std::set<std::string>{SELECTED});
    // Checked last, so that it covers building the cards as well as the hover, click and leave
    // bindings.
    EXPECT_EQ(tcl().call({"info", "exists", "::injected"}), "0");
}

}  // namespace
}  // namespace tovu::test
