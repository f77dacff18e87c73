// Every text the window can show, in English and German, fits the room its widget gets at
// the default window size, and every widget lies inside the window: with the colour emoji
// font beside DejaVu alone and beside the URW fonts, on screens of many densities, and on a
// 96 DPI screen whose desktop sets Xft.dpi. Each case runs again in a child process on an
// Xvfb of the test's own. Screenshots of each case go to build/ui-screenshots/.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <set>

#include "config/locale_strings.h"
#include "config/manager.h"
#include "platform/process.h"
#include "platform/translation.h"
#include "ui/message.h"
#include "ui/private_desktop.h"
#include "ui/private_screen.h"
#include "ui/status_refresh.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

namespace fs = std::filesystem;
using platform::Tcl;

struct Screen {
    int dpi;        // the X screen's own density
    int xft_dpi;    // the desktop's Xft.dpi, 0 when it sets none
    double factor;  // the window's sizes grow by this much
    PrivateFonts::Set fonts;
    const char* language;

    std::string name() const {
        return std::string(fonts == PrivateFonts::URW ? "urw_" : "dejavu_") + language +
               std::to_string(dpi) + (xft_dpi != 0 ? "_xft" + std::to_string(xft_dpi) : "");
    }
};

// The window's catalogue in `language` ("en" or "de", from the built German catalogue).
void use_language(const std::string& language) {
    if (language == "en") {
        LocaleStrings::create([](std::string_view t) { return std::string(t); });
        return;
    }
    const auto catalogue = platform::MoCatalogue::load(
        (build_dir() / "bundle-data/locale/de/LC_MESSAGES/tovutoolsinstaller.mo").string());
    ASSERT_TRUE(catalogue.has_value());
    LocaleStrings::create([catalogue](std::string_view t) {
        const auto found = catalogue->find(t);
        return std::string(found ? *found : t);
    });
}

class WindowFitTest : public MainWindowTest, public ::testing::WithParamInterface<Screen> {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (HasFatalFailure() || !in_test_child()) return;
        use_language(GetParam().language);
    }

    // In the test process: the same test in a child on a screen of the case's density.
    // Returns true there; the child then does the checks.
    bool ran_in_child() {
        if (in_test_child()) return false;
        const Screen& s = GetParam();
        // A desktop that sets Xft.dpi has a screen of the size for that density.
        const int sized_for = s.xft_dpi != 0 ? s.xft_dpi : s.dpi;
        PrivateScreen screen(s.dpi, 1920 * sized_for / 96, 1080 * sized_for / 96);
        if (s.xft_dpi != 0) {
            set_x_resources(screen.display(), "Xft.dpi:\t" + std::to_string(s.xft_dpi) + "\n");
        }
        const PrivateFonts fonts(s.fonts);
        std::vector<std::string> environment = fonts.environment();
        environment.push_back("DISPLAY=" + screen.display());
        run_again_in_child(environment);
        return true;
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        LocaleStrings::create([](std::string_view t) { return std::string(t); });
    }

    int number(std::initializer_list<std::string_view> words) {
        return std::stoi(tcl().call(words));
    }

    // The font a widget draws its text in.
    std::string font_of(const std::string& widget) {
        const std::string widget_class = tcl().call({"winfo", "class", widget});
        if (widget_class == "Label") return cget(widget, "-font");
        std::string style = cget(widget, "-style");
        if (style.empty()) style = widget_class;
        return tcl().call({"ttk::style", "lookup", style, "-font"});
    }

    // Why `widget` or one of its ancestors is cut or reaches outside its parent, or "".
    std::string outside(const std::string& widget) {
        std::string problems;
        for (std::string w = widget; tcl().call({"winfo", "toplevel", w}) != w;
             w = tcl().call({"winfo", "parent", w})) {
            const std::string parent = tcl().call({"winfo", "parent", w});
            const int x = number({"winfo", "x", w}), y = number({"winfo", "y", w});
            const int width = number({"winfo", "width", w});
            const int height = number({"winfo", "height", w});
            const bool in_canvas = tcl().call({"winfo", "class", parent}) == "Canvas";
            // The card list scrolls up and down inside its canvas, never sideways.
            if (x < 0 || x + width > number({"winfo", "width", parent}) ||
                (!in_canvas && (y < 0 || y + height > number({"winfo", "height", parent})))) {
                problems += " " + w + " (" + std::to_string(x) + "," + std::to_string(y) + " " +
                            std::to_string(width) + "x" + std::to_string(height) + ") outside " +
                            parent + ";";
            }
            const std::string widget_class = tcl().call({"winfo", "class", w});
            // A classic label's text is whole while it keeps its width and its height less
            // the padding above and below.
            int text_height = number({"winfo", "reqheight", w});
            if (widget_class == "Label") text_height -= 2 * number({w, "cget", "-pady"});
            if ((widget_class == "Label" || widget_class == "TButton" ||
                 widget_class == "TLabel") &&
                (width < number({"winfo", "reqwidth", w}) || height < text_height)) {
                problems += " " + w + " gets " + std::to_string(width) + "x" +
                            std::to_string(height) + " of " + tcl().call({"winfo", "reqwidth", w}) +
                            "x" + tcl().call({"winfo", "reqheight", w}) + ";";
            }
        }
        return problems;
    }

    // Shows `text` in `widget`, checks it is seen whole, and puts the old text back.
    void expect_fits(const std::string& widget, const std::string& text, const std::string& what) {
        const std::string old = cget(widget, "-text");
        tcl().configure(widget, {"-text", text});
        tcl().call({"update"});
        const int needed = number({"font", "measure", font_of(widget), text});
        const int room =
            number({"winfo", "width", widget}) - (number({"winfo", "reqwidth", widget}) - needed);
        const std::string problems = outside(widget);
        EXPECT_EQ(problems, "") << what << " \"" << text << "\" needs " << needed << " px, room "
                                << room << " px";
        tcl().configure(widget, {"-text", old});
    }

    // Every mapped widget of the toplevel `top` lies inside its parent and is not cut.
    void expect_all_inside(const std::string& top) {
        std::vector<std::string> pending{top};
        while (!pending.empty()) {
            const std::string w = pending.back();
            pending.pop_back();
            for (const auto& c : children(w)) {
                if (tcl().call({"winfo", "toplevel", c}) == c) continue;
                if (tcl().call({"winfo", "viewable", c}) == "1") pending.push_back(c);
            }
            if (w != top) {
                EXPECT_EQ(outside(w), "") << w;
            }
        }
        // The toplevel on the screen.
        const int x = number({"winfo", "rootx", top}), y = number({"winfo", "rooty", top});
        EXPECT_GE(x, 0) << top;
        EXPECT_GE(y, 0) << top;
        EXPECT_LE(x + number({"winfo", "width", top}), number({"winfo", "screenwidth", top}));
        EXPECT_LE(y + number({"winfo", "height", top}), number({"winfo", "screenheight", top}));
    }

    void screenshot(const std::string& top, const std::string& name) {
        const fs::path folder = build_dir() / "ui-screenshots";
        fs::create_directories(folder);
        const std::string file = (folder / (name + "-" + GetParam().name() + ".png")).string();
        tcl().call({"update"});
        const auto shot =
            platform::run_process({"import", "-window", tcl().call({"wm", "frame", top}), file});
        EXPECT_EQ(shot.exit_status, 0) << shot.err;
    }
};

TEST_P(WindowFitTest, EveryTextFitsAndEveryWidgetIsInsideTheWindow) {
    if (ran_in_child()) return;
    auto& gui = build(/*with_icons=*/true, nullptr, /*with_theme=*/true);
    const auto& m = msgs();
    const double factor = GetParam().factor;
    const auto scaled = [factor](int pixels) {
        return static_cast<int>(std::lround(pixels * factor));
    };
    EXPECT_DOUBLE_EQ(gui.scale.factor, factor);
    // Point sizes follow the same factor as the pixel sizes.
    // (Tk keeps the screen's size in whole millimetres: the scaling read back is near.)
    EXPECT_NEAR(std::stod(tcl().call({"tk", "scaling"})), factor * 96 / 72, 0.005);
    // The window keeps its size where the header fits in it (it does with the URW fonts, which
    // it was drawn with) and grows only as wide as the header needs otherwise.
    const int width = number({"winfo", "width", "."});
    if (GetParam().fonts == PrivateFonts::URW) {
        EXPECT_EQ(width, scaled(450));
    } else {
        EXPECT_GE(width, scaled(450));
        EXPECT_LE(width, scaled(495));
    }
    EXPECT_EQ(tcl().call({"winfo", "height", "."}), std::to_string(scaled(580)));
    EXPECT_EQ(tcl().call({"wm", "minsize", "."}),
              std::to_string(width) + " " + std::to_string(scaled(580)));
    EXPECT_EQ(tcl().call({"winfo", "height", children(".").at(0)}), std::to_string(scaled(70)));
    expect_all_inside(".");
    screenshot(".", "window");

    // The header: the distribution and the readiness verdicts.
    const std::string header_right = children(children(children(".").at(0)).at(0)).at(1);
    const std::string system = children(header_right).at(0);
    std::set<std::string> distributions{"Unknown System", "File not found"};
    for (const auto& entry : TovuToolsAppConfig::OS_DETECTION()) {
        distributions.emplace(entry.distribution);
    }
    for (const auto& name : distributions) {
        expect_fits(system, text(m.MSGO, "head_string2") + name, "system line");
    }
    for (const char* key : {"ready", "no_internet", "repo_unavailable", "python_check"}) {
        expect_fits(*gui.header_status_label, text(m.MSGO, key), "header verdict");
    }

    // The buttons.
    const auto buttons = children(children(".").at(4));
    expect_fits(buttons.at(0), text(m.MSGB, "install"), "button");
    expect_fits(buttons.at(1), text(m.MSGB, "uninstall"), "button");
    expect_fits(buttons.at(2), text(m.MSGB, "refresh"), "button");

    // The progress line, with every project's name.
    std::vector<std::string> progress{text(m.MSGO, "ready") + "...",
                                      text(m.MSGI, "refresh_and_check"), text(m.MSGO, "refresh2")};
    std::vector<std::string> names;
    for (const auto& [key, record] : gui.app_manager.get_all_projects())
        names.push_back(record.name);
    for (const auto& name : names) {
        progress.push_back(text(m.MSGI, "start_install") + name + "...");
        progress.push_back(name + text(m.MSGI, "install_success"));
        progress.push_back(text(m.MSGU, "uninstall") + name + "...");
        progress.push_back(name + text(m.MSGU, "uninstall_success"));
    }
    for (const auto& line : progress) expect_fits(*gui.progress_label, line, "progress line");

    // The card lines, with versions as long as the releases have.
    const std::string installed = "v. 10.12.3", latest = "10.12.4";
    for (const auto& [key, record] : gui.app_manager.get_all_projects()) {
        const std::string& status = gui.status_labels.at(key);
        const std::string& version = gui.version_labels.at(key);
        for (const auto& line :
             {"❓ " + text(m.MSGC, "checking"), installed_status_line(record.name, installed).text,
              not_installed_status_line(record.name).text}) {
            expect_fits(status, line, "card status");
        }
        for (const auto& line : {text(m.MSGC, "version_check"),
                                 installed_version_line(record.name, installed, latest).text,
                                 installed_version_line(record.name, installed, "10.12.3").text,
                                 installed_version_line(record.name, installed, "Unknown").text,
                                 installed_check_failed_line(record.name, "timeout").text,
                                 available_version_line(record.name, latest).text,
                                 available_version_line(record.name, "Unknown").text,
                                 available_check_failed_line(record.name, "timeout").text}) {
            expect_fits(version, line, "card version");
        }
    }

    // The log tab's button, and the log's scrollbar, once the tab shows.
    const std::string log_tab = tcl().split_list(tcl().call({*gui.notebook, "tabs"})).at(1);
    tcl().call({*gui.notebook, "select", log_tab});
    tcl().call({"update"});
    expect_fits(children(children(log_tab).at(1)).at(0), text(m.MSGB, "clear_log"), "button");
    expect_all_inside(".");
    screenshot(".", "log");
    tcl().call(
        {*gui.notebook, "select", tcl().split_list(tcl().call({*gui.notebook, "tabs"})).at(0)});

    // The dialogs of the actions, with the longest name.
    struct DialogText {
        std::string text;
        int wraplength;
    };
    std::vector<DialogText> dialogs{{text(m.MSGM, "please_select"), 0},
                                    {text(m.MSGM, "please_select_uninstall"), 0},
                                    {text(m.MSGM, "network_error"), 0},
                                    {text(m.MSGM, "repo_error"), 0}};
    for (const auto& name : names) {
        dialogs.push_back({name + " " + text(m.MSGM, "has_success_update"), 400});
        dialogs.push_back({name + text(m.MSGU, "uninstall_success"), 400});
        dialogs.push_back({name + text(m.MSGO, "not_install"), 0});
    }
    bool first = true;
    for (const auto& d : dialogs) {
        MessageDialogOptions options;
        if (d.wraplength != 0) options.wraplength = d.wraplength;
        const auto dialog = MessageDialog::open(tcl(), "info", d.text, options);
        tcl().call({"update"});
        expect_all_inside(dialog->window);
        EXPECT_EQ(outside(dialog->window + ".body.text"), "") << d.text;
        if (first) screenshot(dialog->window, "dialog");
        first = false;
        tcl().call({"destroy", dialog->window});
    }
}

std::vector<Screen> screens() {
    struct Density {
        int dpi, xft_dpi;
        double factor;
    };
    // Xvfb's own default is 100 DPI and a 27-inch 1440p monitor has 109: both still drawn at
    // the 96 DPI sizes. HiDPI desktops mostly keep the screen at 96 and say Xft.dpi.
    const Density densities[] = {{96, 0, 1.0},   {100, 0, 1.0},  {110, 0, 1.25}, {120, 0, 1.25},
                                 {144, 0, 1.5},  {168, 0, 1.75}, {192, 0, 2.0},  {96, 120, 1.25},
                                 {96, 144, 1.5}, {96, 192, 2.0}};
    std::vector<Screen> all;
    for (const auto fonts : {PrivateFonts::DEJAVU, PrivateFonts::URW}) {
        for (const char* language : {"en", "de"}) {
            for (const auto& d : densities) {
                all.push_back({d.dpi, d.xft_dpi, d.factor, fonts, language});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFitTest, ::testing::ValuesIn(screens()),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
}  // namespace tovu::test
