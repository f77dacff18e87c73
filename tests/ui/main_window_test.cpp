// The main window's build, its reporting operations and its event loop, through the real
// widgets under Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <tk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "config/locale_strings.h"
#include "config/manager.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "ui/private_screen.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

using platform::Tcl;

// Option values of `pack info` by option name.
std::map<std::string, std::string> pack_info(Tcl& tcl, const std::string& widget) {
    // Tk answers with one flat list of alternating names and values, such as "-side left -padx {0
    // 8}". Splitting it as a Tcl list keeps "0 8" together as one value, and the loop bound skips
    // a name that has no value after it.
    const auto words = tcl.split_list(tcl.call({"pack", "info", widget}));
    std::map<std::string, std::string> info;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
    return info;
}

// The title and message of every open dialog (its only classic label), oldest first.
std::vector<std::pair<std::string, std::string>> open_dialogs(Tcl& tcl) {
    // Reading is destructive: each dialog is destroyed once its title and message are taken. A
    // second call therefore reports only the dialogs opened since the first, and the caller can
    // check where the focus went after closing.
    std::vector<std::pair<std::string, std::string>> dialogs;
    for (const auto& window : tcl.split_list(tcl.call({"winfo", "children", "."}))) {
        if (tcl.call({"winfo", "class", window}) != "Toplevel") continue;
        std::string message;
        std::vector<std::string> pending{window};
        // Walks the dialog's widget tree depth first with an explicit stack, because the label may
        // sit at any depth. The search ends at the first Label with a non-empty text; a dialog
        // without one is reported with an empty message.
        while (!pending.empty() && message.empty()) {
            const std::string widget = pending.back();
            pending.pop_back();
            if (tcl.call({"winfo", "class", widget}) == "Label")
                message = tcl.cget(widget, "-text");
            for (const auto& c : tcl.split_list(tcl.call({"winfo", "children", widget}))) {
                pending.push_back(c);
            }
        }
        dialogs.emplace_back(tcl.call({"wm", "title", window}), message);
        tcl.call({"destroy", window});
    }
    return dialogs;
}

// One row of the table in BuildsEveryPartOfTheWindowAsDescribed: the value that a widget option or
// a packing option must have, compared as Tcl's string form.
struct OptionCase {
    std::string widget;
    std::string option;  // a widget option, or "pack:-x" for a value of `pack info`
    std::string expected;
};

// A tiling window manager, or a screen shorter than the window, gives it less height than
// it asks for: the card list gives up its height and scrolls, and the progress section and
// the three buttons stay whole, in their places at the bottom.
TEST_F(MainWindowTest, ProgressAndButtonsStayWholeInAWindowShorterThanItAsks) {
    auto& gui = build();
    auto& tcl = this->tcl();
    // Tk itself would hold the window to its minimum size; a window manager need not.
    tcl.call({"wm", "minsize", ".", "1", "1"});
    // Both helpers subtract the root window's screen position, so the results are offsets within
    // the window and do not depend on where it is placed.
    auto bottom = [&](const std::string& w) {
        return std::stoi(tcl.call({"winfo", "rooty", w})) -
               std::stoi(tcl.call({"winfo", "rooty", "."})) +
               std::stoi(tcl.call({"winfo", "height", w}));
    };
    auto top = [&](const std::string& w) {
        return std::stoi(tcl.call({"winfo", "rooty", w})) -
               std::stoi(tcl.call({"winfo", "rooty", "."}));
    };
    const std::string progress = ".progress", buttons = ".buttons";
    int previous_notebook = 0;
    // The heights must decrease, since every round compares the notebook with the taller round
    // before it.
    for (const int height : {580, 430, 330}) {
        tcl.call({"wm", "geometry", ".", "450x" + std::to_string(height)});
        tcl.call({"update"});
        // The later checks mean nothing if the resize was refused, for instance by a minimum size
        // still in force, so this one stops the test.
        ASSERT_EQ(tcl.call({"winfo", "height", "."}), std::to_string(height));
        const std::string at = "at height " + std::to_string(height);
        EXPECT_EQ(tcl.call({"winfo", "ismapped", *gui.notebook}), "1") << at;
        EXPECT_LT(bottom(*gui.notebook), top(progress)) << at;
        EXPECT_LT(bottom(progress), top(buttons)) << at;
        EXPECT_LE(bottom(buttons), height) << at;
        // The progress section and the row keep their whole height.
        EXPECT_EQ(tcl.call({"winfo", "height", progress}),
                  tcl.call({"winfo", "reqheight", progress}))
            << at;
        // A mapped button can still be cut off, so its lower edge and its full requested height
        // are checked as well.
        for (const auto& button : children(buttons)) {
            EXPECT_EQ(tcl.call({"winfo", "ismapped", button}), "1") << at;
            EXPECT_LE(bottom(button), height) << at;
            EXPECT_EQ(tcl.call({"winfo", "height", button}),
                      tcl.call({"winfo", "reqheight", button}))
                << at << " " << button;
        }
        const int notebook = std::stoi(tcl.call({"winfo", "height", *gui.notebook}));
        // Zero marks the first round, which has no earlier height to compare with.
        if (previous_notebook != 0) {
            EXPECT_LT(notebook, previous_notebook) << at;
        }
        previous_notebook = notebook;
    }
}

TEST_F(MainWindowTest, BuildsEveryPartOfTheWindowAsDescribed) {
    auto& gui = build();
    auto& tcl = this->tcl();
    EXPECT_EQ(tcl.call({"wm", "title", "."}), "tovutoolsinstaller v1.1.6");
    EXPECT_EQ(tcl.call({"wm", "minsize", "."}), "450 580");
    EXPECT_EQ(tcl.call({"winfo", "width", "."}), "450");
    EXPECT_EQ(tcl.call({"winfo", "height", "."}), "580");

    // Top to bottom: header, separator, notebook, progress section, button row.
    const auto parts = children(".");
    // The indexing below relies on exactly five children, so a different number has to end the
    // test here. Children are listed in stacking order, which is creation order as long as nothing
    // is raised or lowered.
    ASSERT_EQ(parts.size(), 5u);
    std::vector<std::string> classes;
    for (const auto& p : parts) classes.push_back(tcl.call({"winfo", "class", p}));
    EXPECT_EQ(classes,
              (std::vector<std::string>{"Frame", "Frame", "TNotebook", "TLabelframe", "Frame"}));
    const std::string header = parts[0], separator = parts[1], notebook = parts[2],
                      progress = parts[3], buttons = parts[4];
    EXPECT_EQ(notebook, gui.notebook);
    // The widgets are reached by position in the tree instead of by name. Creating a widget
    // earlier or later within its parent therefore shifts these indexes, even when the window
    // looks the same.
    const std::string body = children(header).at(0);
    const std::string left = children(body).at(0), right = children(body).at(1);
    const std::string title_row = children(left).at(0);
    const std::string wrench = children(title_row).at(0), titles = children(title_row).at(1);
    const std::string title = children(titles).at(0), subtitle = children(titles).at(1);
    const std::string system = children(right).at(0), status = children(right).at(1);
    // The GUI object's own handles must point at the widgets found by walking the tree; otherwise
    // later updates would go to some other widget.
    EXPECT_EQ(status, gui.header_status_label);
    const auto tabs = tcl.split_list(tcl.call({notebook, "tabs"}));
    ASSERT_EQ(tabs.size(), 2u);
    const std::string log_container = children(tabs[1]).at(0), controls = children(tabs[1]).at(1);
    const std::string log_text = children(log_container).at(0);
    const std::string log_scrollbar = children(log_container).at(1);
    const std::string clear = children(controls).at(0);
    EXPECT_EQ(log_text, gui.log_text);
    const std::string progress_row = children(progress).at(0);
    const std::string icon = children(progress_row).at(0), label = children(progress_row).at(1);
    EXPECT_EQ(icon, gui.download_icon_label);
    EXPECT_EQ(label, gui.progress_label);
    const auto button_list = children(buttons);
    ASSERT_EQ(button_list.size(), 3u);
    const std::string install = button_list[0], uninstall = button_list[1],
                      refresh = button_list[2];
    const std::string dark = "#2c3e50";

    const std::vector<OptionCase> cases = {
        {".", "-bg", "#f8f9fa"},
        {header, "-bg", dark},
        {header, "-height", "70"},
        {header, "pack:-fill", "x"},
        {header, "pack:-pady", "0"},
        {body, "-bg", dark},
        {body, "pack:-fill", "both"},
        {body, "pack:-expand", "1"},
        {body, "pack:-padx", "15"},
        {body, "pack:-pady", "12"},
        {left, "-bg", dark},
        {left, "pack:-side", "left"},
        {left, "pack:-anchor", "w"},
        {title_row, "-bg", dark},
        {title_row, "pack:-anchor", "w"},
        {wrench, "-text", "🔧"},
        {wrench, "-font", "Helvetica 18"},
        {wrench, "-fg", "white"},
        {wrench, "-bg", dark},
        {wrench, "pack:-side", "left"},
        {wrench, "pack:-padx", "0 8"},
        {titles, "-bg", dark},
        {titles, "pack:-side", "left"},
        {title, "-text", "Tovu Tools Installer"},
        {title, "-font", "Helvetica 14 bold"},
        {title, "-fg", "white"},
        {title, "-bg", dark},
        {title, "-pady", "4"},
        {title, "pack:-anchor", "w"},
        {subtitle, "-text", "v 1.1.6 • Linux App Installer"},
        {subtitle, "-font", "Helvetica 9"},
        {subtitle, "-fg", "#bdc3c7"},
        {subtitle, "-bg", dark},
        {subtitle, "pack:-anchor", "w"},
        {right, "-bg", dark},
        {right, "pack:-side", "right"},
        {right, "pack:-anchor", "e"},
        {system, "-text", "System: Debian"},  // the suite runs on Debian
        {system, "-font", "Helvetica 11"},
        {system, "-fg", "#ecf0f1"},
        {system, "-bg", dark},
        {system, "pack:-anchor", "e"},
        {status, "-text", ""},
        {status, "-font", "Helvetica 10"},
        {status, "-bg", dark},
        {status, "pack:-anchor", "e"},
        {status, "pack:-pady", "2 0"},
        {separator, "-height", "1"},
        {separator, "-bg", "#34495e"},
        {separator, "pack:-fill", "x"},
        {separator, "pack:-pady", "0"},
        {notebook, "pack:-fill", "both"},
        {notebook, "pack:-expand", "1"},
        {notebook, "pack:-padx", "15"},
        {notebook, "pack:-pady", "10"},
        {log_container, "pack:-fill", "both"},
        {log_container, "pack:-expand", "1"},
        {log_container, "pack:-padx", "10"},
        {log_container, "pack:-pady", "10"},
        {log_text, "-wrap", "word"},
        {log_text, "-font", "Consolas 9"},
        {log_text, "-bg", "#1e1e1e"},
        {log_text, "-fg", "#d4d4d4"},
        {log_text, "-insertbackground", "white"},
        {log_text, "-selectbackground", "#264f78"},
        {log_text, "-state", "normal"},
        {log_text, "-yscrollcommand", log_scrollbar + " set"},
        {log_text, "pack:-side", "left"},
        {log_text, "pack:-fill", "both"},
        {log_text, "pack:-expand", "1"},
        {log_scrollbar, "-orient", "vertical"},
        {log_scrollbar, "-command", log_text + " yview"},
        {log_scrollbar, "pack:-side", "right"},
        {log_scrollbar, "pack:-fill", "y"},
        {controls, "pack:-fill", "x"},
        {controls, "pack:-padx", "10"},
        {controls, "pack:-pady", "5 0"},
        {clear, "-text", "Clear Log"},
        {clear, "-style", ""},
        {clear, "pack:-side", "right"},
        {clear, "pack:-pady", "0 10"},
        {progress, "-text", "Progress"},
        {progress, "-padding", "10"},
        {progress, "pack:-fill", "x"},
        {progress, "pack:-padx", "15"},
        {progress, "pack:-pady", "10"},
        {progress_row, "pack:-fill", "x"},
        {icon, "-width", "50"},
        {icon, "pack:-side", "left"},
        {icon, "pack:-padx", "0 10"},
        {label, "-text", "Ready for installation..."},
        {label, "-font", "Helvetica 10"},
        {label, "-fg", "blue"},
        {label, "-anchor", "w"},
        {label, "pack:-side", "left"},
        {label, "pack:-fill", "x"},
        {label, "pack:-expand", "1"},
        {buttons, "-bg", "#f8f9fa"},
        {buttons, "pack:-fill", "x"},
        {buttons, "pack:-padx", "15"},
        {buttons, "pack:-pady", "5 10"},
        {install, "-text", "Install/Update"},
        {install, "-style", "Install.TButton"},
        {install, "-padding", "8"},
        {install, "pack:-side", "left"},
        {install, "pack:-padx", "0 10"},
        {uninstall, "-text", "Uninstall"},
        {uninstall, "-style", "Uninstall.TButton"},
        {uninstall, "-padding", "8"},
        {uninstall, "pack:-side", "left"},
        {uninstall, "pack:-padx", "0 10"},
        {refresh, "-text", "Refresh Status"},
        {refresh, "-style", "Refresh.TButton"},
        {refresh, "-padding", "8"},
        {refresh, "pack:-side", "right"},
    };
    // A "pack:" prefix selects the geometry manager's value, so "pack:-padx" looks up "-padx"
    // after dropping five characters. An option that pack does not report comes back as an empty
    // string and fails against any non-empty expectation.
    for (const auto& c : cases) {
        const std::string actual = c.option.rfind("pack:", 0) == 0
                                       ? pack_info(tcl, c.widget)[c.option.substr(5)]
                                       : cget(c.widget, c.option);
        EXPECT_EQ(actual, c.expected) << c.widget << " " << c.option;
    }

    // The header keeps its 70 pixels whatever it holds, and the log container its tab's size.
    EXPECT_EQ(tcl.call({"pack", "propagate", header}), "0");
    EXPECT_EQ(tcl.call({"winfo", "height", header}), "70");
    EXPECT_EQ(tcl.call({"pack", "propagate", log_container}), "0");
    EXPECT_EQ(tcl.call({notebook, "tab", tabs[0], "-text"}), "Applications");
    EXPECT_EQ(tcl.call({notebook, "tab", tabs[1], "-text"}), "Installation Log");

    // The three button styles; ttk takes the first matching state, so the order matters.
    const std::vector<std::array<std::string, 3>> styles = {
        {"Install.TButton", "#27ae60", "active #14542f pressed #1e8449"},
        {"Uninstall.TButton", "#e74c3c", "active #7d3b34 pressed #c0392b"},
        {"Refresh.TButton", "#3498db", "active #1e3747 pressed #2980b9"},
    };
    // Because active is listed before pressed, a button held down under the pointer shows the
    // active colour: #14542f for Install, not #1e8449. The map is compared as one string so that a
    // swapped order fails.
    for (const auto& [style, foreground, state_map] : styles) {
        EXPECT_EQ(tcl.call({"ttk::style", "configure", style, "-foreground"}), foreground) << style;
        EXPECT_EQ(tcl.call({"ttk::style", "configure", style, "-font"}), "Helvetica 11") << style;
        EXPECT_EQ(tcl.call({"ttk::style", "map", style, "-foreground"}), state_map) << style;
    }
}

// What the window manager shows as the window's icon (_NET_WM_ICON of its frame, as xprop
// reads it): the download picture, pixel for pixel, at its own size.
TEST_F(MainWindowTest, WindowManagerSeesTheIconsPixels) {
    build();
    auto& tcl = this->tcl();
    // Shown, as the running program shows it once it is complete.
    tcl.call({"wm", "deiconify", "."});
    tcl.call({"update"});
    // The top-level X window that carries the title (Tk's wrapper around ".").
    const std::string title = tcl.call({"wm", "title", "."});
    // The property is read by an outside program, through the X server, so the test sees what a
    // window manager would see and not what Tk believes it has set. Format 32c prints the data as
    // unsigned decimal numbers separated by commas.
    const auto read = platform::run_process(
        {"xprop", "-name", title, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    ASSERT_EQ(read.exit_status, 0) << read.err;
    std::vector<unsigned long> values;
    // xprop can succeed and still find no such property, in which case its answer has no equals
    // sign; the output is then shown instead of being parsed.
    const std::size_t equals = read.out.find('=');
    ASSERT_NE(equals, std::string::npos) << read.out << read.err;
    std::istringstream numbers(read.out.substr(equals + 1));
    for (std::string number; std::getline(numbers, number, ',');) {
        values.push_back(std::stoul(number));
    }
    // The reference is loaded afresh from the file, so the comparison does not depend on any photo
    // that the window itself holds.
    const std::string expected =
        tcl.call({"image", "create", "photo", "-file", "tovu-icons/32/download.png"});
    const unsigned long width = std::stoul(tcl.call({"image", "width", expected}));
    const unsigned long height = std::stoul(tcl.call({"image", "height", expected}));
    ASSERT_GE(values.size(), 2u) << read.out;
    ASSERT_EQ(values[0], width);
    ASSERT_EQ(values[1], height);
    // The property holds width, height and then one number per pixel, row by row. Demanding the
    // exact count keeps the indexing below in range and rules out a second icon size after the
    // first. A 32 by 32 picture would need 2 + 1024 = 1026 numbers.
    ASSERT_EQ(values.size(), 2 + width * height);
    int opaque = 0, differing = 0;
    for (unsigned long y = 0; y < height; ++y) {
        for (unsigned long x = 0; x < width; ++x) {
            // Skips the two size numbers, then y full rows. For a width of 32, the pixel at x 3, y
            // 2 is at 2 + 64 + 3 = 69.
            const unsigned long argb = values[2 + y * width + x];
            const std::string at_x = std::to_string(x), at_y = std::to_string(y);
            const bool clear = tcl.call({expected, "transparency", "get", at_x, at_y}) == "1";
            // For a transparent pixel only the alpha byte counts; whatever colour lies beneath it
            // is invisible and may differ.
            if (clear) {
                differing += (argb >> 24) != 0;
                continue;
            }
            ++opaque;
            const auto rgb = tcl.split_list(tcl.call({expected, "get", at_x, at_y}));
            // Tk gives red, green and blue as separate decimals, packed here in the order the
            // property uses. For example 39, 174, 96 becomes 0x27ae60.
            const unsigned long want = (std::stoul(rgb.at(0)) << 16) |
                                       (std::stoul(rgb.at(1)) << 8) | std::stoul(rgb.at(2));
            // The colour must match exactly, but any alpha other than zero is accepted, so partly
            // transparent edge pixels do not count as differences.
            differing += (argb & 0xffffff) != want || (argb >> 24) == 0;
        }
    }
    // Without this check a fully transparent picture could pass without a single colour having
    // been compared.
    EXPECT_GT(opaque, 0) << "the picture itself is empty";
    EXPECT_EQ(differing, 0);
}

TEST_F(MainWindowTest, LogStartsWithFiveLinesAndTheWindowCannotShrink) {
    build();
    const auto& config = TovuToolsAppConfig::instance();
    // The stamp is matched by its shape only, since the time of the build is not known;
    // LogTimeStampsAreLocalTime checks the value itself.
    const std::string stamp = R"(\[\d\d:\d\d:\d\d\] )";
    const std::regex expected(stamp + "=== tovutoolsinstaller v 1\\.1\\.6 ===\n" + stamp +
                              "Working directory: [^\n]+\n" + stamp + "Icons directory: [^\n]+\n" +
                              stamp + "Detected OS: Debian\n" + stamp +
                              "Ready for installation\\.\\.\\.\n");
    // regex_match must cover the whole log, so an extra line before, between or after the five
    // makes it fail.
    EXPECT_TRUE(std::regex_match(log(), expected)) << log();
    EXPECT_NE(log().find("Working directory: " + config.WORK_DIR + "\n"), std::string::npos);
    EXPECT_NE(log().find("Icons directory: " + config.ICONS_DIR + "\n"), std::string::npos);

    // A request below the minimum ends at 450 by 580, while the larger request further down is
    // honoured. The window is therefore limited from below but not fixed in size.
    tcl().call({"wm", "geometry", ".", "200x200"});
    tcl().call({"update"});
    EXPECT_EQ(tcl().call({"winfo", "width", "."}), "450");
    EXPECT_EQ(tcl().call({"winfo", "height", "."}), "580");
    tcl().call({"wm", "geometry", ".", "700x800"});
    tcl().call({"update"});
    EXPECT_EQ(tcl().call({"winfo", "width", "."}), "700");
    EXPECT_EQ(tcl().call({"winfo", "height", children(".").at(0)}), "70");
}

TEST_F(MainWindowTest, LogShowsItsScrollbarAndKeepsTheNewestLineInView) {
    auto& gui = build();
    const std::string& text = *gui.log_text;
    const std::string container = tcl().call({"winfo", "parent", text});
    const std::string scrollbar = children(container).at(1);
    // A widget on a notebook page that is not selected is not mapped, so the log's tab has to be
    // in front before sizes and visible rows can be measured. The container's parent is that tab.
    tcl().call({*gui.notebook, "select", tcl().call({"winfo", "parent", container})});
    // Every seventh entry wraps, so the view must be right in display rows and not only in text
    // lines. Entry 60 is a short one, as 60 is not a multiple of 7.
    for (int i = 1; i <= 60; ++i) {
        gui.log_message("line " + std::to_string(i) +
                        (i % 7 == 0 ? " that is long enough to wrap across more than one row of "
                                      "the log at the window's default size"
                                    : ""));
    }
    auto number = [&](std::initializer_list<std::string_view> words) {
        return std::stoi(tcl().call(words));
    };

    // At 450x580 the scrollbar is on the screen, beside the text and inside the tab.
    EXPECT_EQ(tcl().call({"winfo", "ismapped", scrollbar}), "1");
    // Being mapped is not enough: a widget squeezed out by its neighbour can be left with hardly
    // any room. The widths of text and scrollbar together must fit into the container.
    EXPECT_GT(number({"winfo", "width", scrollbar}), 0);
    EXPECT_LE(number({"winfo", "x", scrollbar}) + number({"winfo", "width", scrollbar}),
              number({"winfo", "width", container}));
    EXPECT_LE(number({"winfo", "width", text}) + number({"winfo", "width", scrollbar}),
              number({"winfo", "width", container}));
    // The scrollbar shows the end of the text.
    EXPECT_EQ(tcl().split_list(tcl().call({scrollbar, "get"})).at(1), "1.0");

    // The newest entry (its first and its last row) is inside the text's visible area.
    const int last_line =
        number({"lindex", tcl().call({"split", tcl().call({text, "index", "end-1c"}), "."}), "0"}) -
        1;
    // Border, focus ring and inner padding surround the text on each side. A row that runs into
    // this margin would be partly hidden, so the visible area is the height less one inset at the
    // top and one at the bottom.
    const int inset = number({text, "cget", "-bd"}) +
                      number({text, "cget", "-highlightthickness"}) +
                      number({text, "cget", "-pady"});
    const int bottom = number({"winfo", "height", text}) - inset;
    for (const std::string& index :
         {std::to_string(last_line) + ".0", std::to_string(last_line) + ".0 lineend"}) {
        // dlineinfo returns x, y, width, height and baseline for a row on the screen and an empty
        // list for one that is not, hence the demand for five values. Elements 1 and 3 give the
        // row's top and height.
        const auto row = tcl().split_list(tcl().call({text, "dlineinfo", index}));
        ASSERT_EQ(row.size(), 5u) << index << " is not shown";
        EXPECT_GE(std::stoi(row[1]), inset) << index;
        EXPECT_LE(std::stoi(row[1]) + std::stoi(row[3]), bottom) << index;
    }
    EXPECT_NE(tcl()
                  .call({text, "get", std::to_string(last_line) + ".0",
                         std::to_string(last_line) + ".end"})
                  .find("line 60"),
              std::string::npos);
}

TEST_F(MainWindowTest, ClearLogLeavesOnlyItsOwnLine) {
    auto& gui = build();
    gui.log_message("one more line");
    // The path to the button is the second tab, its second child (the row of controls) and that
    // row's first child, matching the layout that the build test establishes.
    const std::string clear =
        children(children(tcl().split_list(tcl().call({*gui.notebook, "tabs"})).at(1)).at(1)).at(0);
    tcl().call({clear, "invoke"});
    // The whole text must be this single line, so both the opening lines and the added message
    // have to be gone.
    EXPECT_TRUE(std::regex_match(log(), std::regex(R"(\[\d\d:\d\d:\d\d\] Log cleared\n)")))
        << log();
}

// The log's time stamps are the user's local time: a zone 5:45 ahead of UTC (given as a rule,
// so no zone database is needed) shows what neither UTC nor a whole-hour offset would.
TEST_F(MainWindowTest, LogTimeStampsAreLocalTime) {
    // The window is built before the zone changes, so its opening lines may carry another zone's
    // time. Only the entry written below is examined.
    auto& gui = build();
    struct ZoneOfThisTest {
        std::optional<std::string> before;
        explicit ZoneOfThisTest(const char* zone) {
            // The value is copied into a string at once, because the pointer from getenv may no
            // longer be valid after setenv.
            if (const char* tz = ::getenv("TZ")) before = tz;
            ::setenv("TZ", zone, 1);
            ::tzset();
        }
        // Restoring in a destructor also covers the early return of a failed ASSERT, so later
        // tests in the process keep their zone. A variable that was unset before is removed again
        // and not left empty.
        ~ZoneOfThisTest() {
            if (before)
                ::setenv("TZ", before->c_str(), 1);
            else
                ::unsetenv("TZ");
            ::tzset();
        }
    } zone("<+0545>-05:45");
    // Works out the expected stamp without the zone functions under test: it adds 20700 seconds
    // and formats the result as UTC. Thus 12:00:00 UTC becomes [17:45:00]. POSIX rules count
    // westward, which is why the zone string carries a minus for a zone ahead of UTC.
    const auto stamp_at = [](std::time_t t) {
        t += 5 * 3600 + 45 * 60;
        std::tm shifted{};
        ::gmtime_r(&t, &shifted);
        // The stamp takes 10 characters and a terminating zero, so 16 bytes are enough.
        char buffer[16];
        std::strftime(buffer, sizeof buffer, "[%H:%M:%S]", &shifted);
        return std::string(buffer);
    };
    const std::time_t before = std::time(nullptr);
    gui.log_message("the time is now");
    const std::time_t after = std::time(nullptr);
    std::smatch stamp;
    const std::string text = log();
    ASSERT_TRUE(
        std::regex_search(text, stamp, std::regex(R"((\[\d\d:\d\d:\d\d\]) the time is now\n$)")))
        << text;
    std::vector<std::string> local;
    // The clock may tick between the two readings, so the stamp of each second from before to
    // after is accepted.
    for (std::time_t t = before; t <= after; ++t) local.push_back(stamp_at(t));
    EXPECT_NE(std::find(local.begin(), local.end(), stamp[1].str()), local.end())
        << stamp[1] << " is not a local time in " << testing::PrintToString(local);
}

TEST_F(MainWindowTest, MessagesAreShownAsTextAndLogEntriesKeepTheirLineBreaks) {
    auto& gui = build();
    // Collects what Tcl would act on if the text were ever evaluated as a script: a command in
    // brackets, a variable, quotes, a backslash and unbalanced braces. The bracketed command would
    // leave a variable behind, which the last check looks for.
    const std::string tricky = "{a} [set ::tovu_injected 1] $::env(HOME) \"q\" \\ } { % ]";
    testing::internal::CaptureStdout();
    gui.log_message("STDOUT: first\nsecond\n" + tricky);
    gui.update_progress(tricky);
    gui.update_header_status(tricky, "#e74c3c");
    const std::string console = testing::internal::GetCapturedStdout();

    // The console copy carries no time stamp, and the header status adds nothing to it.
    EXPECT_EQ(console, "Log: STDOUT: first\nsecond\n" + tricky + "\nProgress: " + tricky + "\n");
    // One entry: only its first line carries a time stamp.
    const std::string text = log();
    const std::string entry = "] STDOUT: first\nsecond\n" + tricky + "\n";
    // Guards the subtraction in the next line, which would wrap around if the log were shorter
    // than the entry.
    ASSERT_GE(text.size(), entry.size());
    EXPECT_EQ(text.substr(text.size() - entry.size()), entry);
    // Five opening lines plus the three lines of this one entry: "STDOUT: first", "second" and the
    // tricky text.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5 + 3);
    EXPECT_EQ(cget(*gui.progress_label, "-text"), tricky);
    EXPECT_EQ(cget(*gui.header_status_label, "-text"), tricky);
    EXPECT_EQ(cget(*gui.header_status_label, "-fg"), "#e74c3c");
    EXPECT_EQ(tcl().call({"info", "exists", "::tovu_injected"}), "0");
}

TEST_F(MainWindowTest, DownloadIconShowsTheCachedPicturesOfEachState) {
    auto& gui = build();
    const std::string& label = *gui.download_icon_label;
    // at() throws for a key that was never loaded, so a picture missing from the cache shows up as
    // a test failure and not as an empty name that might match an empty option.
    auto image_of = [&](const std::string& key) { return gui.image_manager.images.at(key); };
    EXPECT_EQ(cget(label, "-image"), image_of("download_icon"));
    EXPECT_EQ(cget(label, "-text"), "");

    const std::vector<std::pair<std::string, std::string>> states = {
        {"downloading", "download_icon"},
        {"error", "download_error_icon"},
        {"bogus", "download_error_icon"},  // any other word changes nothing
        {"success", "success_icon"},
    };
    // The order of the rows matters. The unknown word follows "error" and must leave the error
    // picture in place, which could not be told apart from a reset if it came first.
    for (const auto& [status, key] : states) {
        gui.update_download_icon(status);
        EXPECT_EQ(cget(label, "-image"), image_of(key)) << status;
        EXPECT_EQ(cget(label, "-text"), "") << status;
    }
    // The same picture files, but a photo of its own.
    EXPECT_NE(image_of("success_icon"), image_of("download_icon"));
    // The loop ends on the success picture, which is a different photo from the download one, so
    // the reset has to change the label to pass.
    gui._reset_download_icon();
    EXPECT_EQ(cget(label, "-image"), image_of("download_icon"));
}

// In the sandbox, where the system icon folder is the test's.
TEST_F(MainWindowTest, DownloadIconFallsBackToCharactersWithoutIconFiles) {
    // This return has to stay ahead of remove_all, which deletes the system icon folder. Only the
    // run inside the sandbox may get that far.
    if (ran_in_sandbox()) return;
    std::filesystem::remove_all(SYSTEM_ICON_FOLDER);
    auto& gui = build(/*with_icons=*/false);
    const std::string& label = *gui.download_icon_label;
    EXPECT_EQ(cget(label, "-text"), "📥");
    EXPECT_EQ(cget(label, "-font"), "Helvetica 16");
    const std::vector<std::pair<std::string, std::string>> states = {
        {"downloading", "⬇️"}, {"error", "❌"}, {"bogus", "❌"}, {"success", "✅"}};
    // As with the pictures, the unknown word comes after "error" and must keep its character. The
    // image option has to stay empty, because Tk would show an image in place of the text.
    for (const auto& [status, text] : states) {
        gui.update_download_icon(status);
        EXPECT_EQ(cget(label, "-text"), text) << status;
        EXPECT_EQ(cget(label, "-font"), "Helvetica 16") << status;
        EXPECT_EQ(cget(label, "-image"), "") << status;
    }
    gui._reset_download_icon();
    EXPECT_EQ(cget(label, "-text"), "📥");
}

// After the first install the icons are in the system folder, and the working folder may
// have none.
TEST_F(MainWindowTest, DownloadIconTakesTheInstalledIcons) {
    // The same guard as in the previous test: the lines below replace the contents of the system
    // icon folder.
    if (ran_in_sandbox()) return;
    std::filesystem::remove_all(SYSTEM_ICON_FOLDER);
    std::filesystem::copy(build_dir() / "bundle-data" / "tovu-icons", SYSTEM_ICON_FOLDER,
                          std::filesystem::copy_options::recursive);
    auto& gui = build(/*with_icons=*/false);
    const std::string& label = *gui.download_icon_label;
    const std::string system = SYSTEM_ICON_FOLDER;
    // A photo remembers the file it was read from, so its -file option tells the installed copy
    // from one in the working folder, even though both have the same pixels.
    EXPECT_EQ(tcl().call({cget(label, "-image"), "cget", "-file"}), system + "/32/download.png");
    gui.update_download_icon("error");
    EXPECT_EQ(tcl().call({cget(label, "-image"), "cget", "-file"}),
              system + "/32/download_error.png");
}

TEST_F(MainWindowTest, ActionsWithNothingSelectedOnlyShowTheirDialog) {
    auto& gui = build();
    const auto buttons = children(children(".").at(4));
    // The log and the icon are recorded before the clicks, so any trace of an operation that
    // started despite the empty selection would show at the end.
    const std::string log_before = log();
    const std::string icon_before = cget(*gui.download_icon_label, "-image");

    tcl().call({buttons.at(0), "invoke"});
    // Comparing the whole list also proves that just one dialog opened. open_dialogs closes it, so
    // the focus check that follows describes the state after closing, and the second button starts
    // with no dialog left over.
    EXPECT_EQ(open_dialogs(tcl()), (std::vector<std::pair<std::string, std::string>>{
                                       {"Error", "Please select a project to install."}}));
    EXPECT_EQ(tcl().call({"focus"}), ".");
    tcl().call({buttons.at(1), "invoke"});
    EXPECT_EQ(open_dialogs(tcl()), (std::vector<std::pair<std::string, std::string>>{
                                       {"Error", "Please select a project to uninstall."}}));
    EXPECT_EQ(tcl().call({"focus"}), ".");
    EXPECT_EQ(log(), log_before);
    EXPECT_EQ(cget(*gui.download_icon_label, "-image"), icon_before);
}

// Before the window exists, the callbacks only write to the console.
TEST(MainWindowBeforeBuild, CallbacksOnlyPrintToTheConsole) {
    // Uses a plain TEST without the window fixture and never calls build or run, so the widget
    // handles are still unset when the callbacks are called.
    TovuToolsGUI gui;
    testing::internal::CaptureStdout();
    gui.update_progress("step one");
    gui.log_message("line one");
    gui.update_download_icon("error");
    gui.update_header_status("header");
    gui._reset_download_icon();
    gui.clear_log();
    // Only the progress and log calls print. The icon, header, reset and clear calls must neither
    // print nor fail when there is no widget to change.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Progress: step one\nLog: line one\n");
    // The callbacks must not create a window or load Tk as a side effect.
    EXPECT_FALSE(gui.root);
    EXPECT_FALSE(gui.tcl.has_tk());
}

// These tests construct their own GUI object and call run() on it, instead of taking a finished
// window from build(), because the event loop and the way it ends are what they check.
class MainWindowLoopTest : public MainWindowTest {};

TEST_F(MainWindowLoopTest, RunReturnsWhenTheWindowIsClosed) {
    TovuToolsGUI gui;
    // Closes the window once it is built and its first refresh is over, however long the
    // build takes (a sanitized build is slow).
    gui.tcl.create_command("::test::close_when_ready", [&gui](const Tcl::Args&) {
        // The handle is tested first, since the command can fire before the label exists. The
        // label showing the refresh2 message is the sign that the first refresh is over.
        const bool ready = gui.progress_label && gui.tcl.cget(*gui.progress_label, "-text") ==
                                                     text(msgs().MSGO, "refresh2");
        // Either closes the window or schedules this command again, so the check repeats every 100
        // ms until the window is ready. The closing is also left to a timer, so the window is not
        // destroyed from inside this callback.
        gui.tcl.call(
            {"after", "100",
             ready ? Tcl::script({"destroy", "."}) : Tcl::script({"::test::close_when_ready"})});
        return std::string();
    });
    // Armed before run(), which does not return until the window is gone. The timer can only fire
    // once events are being processed.
    gui.tcl.call({"after", "100", "::test::close_when_ready"});
    EXPECT_NO_THROW(gui.run());
    // Returning is not enough: no Tk main window may be left in the process.
    EXPECT_EQ(Tk_GetNumMainWindows(), 0);
}

TEST_F(MainWindowLoopTest, CtrlCWhileIdleDestroysTheWindowAndEndsRun) {
    // The handler has to be in place before the sender starts, because an unhandled SIGINT would
    // kill the whole test process.
    platform::install_interrupt_handler();
    TovuToolsGUI gui;
    // One Ctrl+C may land inside the first refresh, which only ends that refresh; the
    // loop is idle soon after, and a later one ends the run.
    std::atomic<bool> returned{false};
    // run() blocks this thread, so the signals come from a second one. It repeats every 300 ms
    // because a signal used up by the first refresh does not end the run.
    std::thread sender([&] {
        while (!returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // The flag is read again after the sleep, so that a run which ended in the meantime is
            // normally not sent another signal.
            if (!returned) ::kill(::getpid(), SIGINT);
        }
    });
    bool interrupted = false;
    try {
        gui.run();
    } catch (const platform::Interrupted&) {
        interrupted = true;
    }
    // The flag lets the sender leave its loop, and the join then waits for it, which can take up
    // to one sleep of 300 ms.
    returned = true;
    sender.join();
    // One more signal can arrive between the end of run() and the flag being set. Taking it after
    // the join, when no further one can come, keeps it from reaching a later test.
    platform::take_interrupt();
    // run() must end by throwing Interrupted and not by a normal return, which is how closing the
    // window ends it.
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(Tk_GetNumMainWindows(), 0);
}

}  // namespace
}  // namespace tovu::test
