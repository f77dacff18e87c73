// The real window at the desktop's scale factor, 1 and 2: where it is placed, the pictures
// it shows, the wrap lengths of its labels and the size of its text. Each case runs again in
// a child process on an Xvfb of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/process.h"
#include "ui/message.h"
#include "ui/private_desktop.h"
#include "ui/private_screen.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

namespace fs = std::filesystem;

struct Desktop {
    const char* name;
    int dpi, width, height;  // the X screen
    int xft_dpi;             // the desktop's Xft.dpi, 0 when it sets none
    const char* gdk_scale;   // GDK_SCALE, "" when unset
    double desktop_factor;   // what the desktop asks for
    double factor;           // what the window takes: less where the screen is too small
    const char* geometry;    // the centred geometry
    int small_icon, card_icon;
    int dialog_icon;             // the dialog's 64-pixel icon: the set's size nearest the factor's
    const char* work_area = "";  // the window manager's _NET_WORKAREA, "" when none
    int current_desktop = 0;     // the desktop shown, whose work area counts
    PrivateFonts::Set fonts = PrivateFonts::URW;
    std::vector<Monitor> monitors = {};  // RandR monitors, none: the screen is one
};

const Desktop DESKTOPS[] = {
    // A 1920x1080 monitor at 96 DPI: (1920-450)/2, (1080-580)/2.
    {"Plain", 96, 1920, 1080, 0, "", 1.0, 1.0, "450x580+735+250", 32, 48, 64},
    // A dense screen whose desktop also says Xft.dpi 192: twice, not four times, as large;
    // (3840-900)/2, (2160-1160)/2.
    {"XftDpiOnADenseScreen", 192, 3840, 2160, 192, "", 2.0, 2.0, "900x1160+1470+500", 64, 128, 128},
    // GDK's scale 2 on a screen that says 96 DPI: GDK's monitor is 1920x1080 logical pixels,
    // 3840x2160 on the screen, where the window is placed: (3840-900)/2, (2160-1160)/2.
    {"GdkScale", 96, 3840, 2160, 0, "2", 2.0, 2.0, "900x1160+1470+500", 64, 128, 128},
    // Screens too small for the desktop's factor: it comes down in quarter steps until the
    // window and 40 pixels (grown alike) for its title bar fit. A 1366x768 laptop at 150 %:
    // 1.25 would need 725 + 50 pixels.
    {"SmallLaptopAt150", 96, 1366, 768, 144, "", 1.5, 1.0, "450x580+458+94", 32, 48, 64},
    // 1920x1080 at 200 %: 1.75 would need 1015 + 70; 675x870 at (1920-675)/2, (1080-870)/2.
    // The dialog's 96 pixels lie between the set's 64 and 128: the larger.
    {"FullHdAt200", 96, 1920, 1080, 192, "", 2.0, 1.5, "675x870+622+105", 48, 64, 128},
    // 1024x600 holds no 580-pixel window and its title bar: the window is cut to 560 and
    // keeps the top edge.
    {"Netbook", 96, 1024, 600, 0, "", 1.0, 1.0, "450x560+287+0", 32, 48, 64},
    // A phone's screen, 360 pixels wide: the window, and the header that would widen it, are
    // cut to the screen's width.
    {"Phone", 96, 360, 720, 0, "", 1.0, 1.0, "360x580+0+70", 32, 48, 64},
    // Panels of 100 pixels above and 220 below leave 760: too little for 1.25 (725 + 50),
    // and the centred window would reach the lower panel: 100 + 760 - 580 - 40.
    {"WorkAreaLessPanels", 96, 1920, 1080, 120, "", 1.25, 1.0, "450x580+735+240", 32, 48, 64,
     "0, 100, 1920, 760"},
    // Panels where the window must be cut or moved, on a later desktop whose work area is not
    // the first one's. A bottom panel of 40 on a 1024x600 screen: 560 - 40 high, at the top.
    {"NetbookBottomPanelOnTheThirdDesktop", 96, 1024, 600, 0, "", 1.0, 1.0, "450x520+287+0", 32, 48,
     64, "0, 0, 1024, 600, 0, 0, 1024, 600, 0, 0, 1024, 560", 2},
    // A top panel of 32: the window starts below it, 568 - 40 high.
    {"NetbookTopPanelOnTheSecondDesktop", 96, 1024, 600, 0, "", 1.0, 1.0, "450x528+287+32", 32, 48,
     64, "0, 0, 1024, 600, 0, 32, 1024, 568", 1},
    // A left panel of 64 on a screen 480 wide: the window is cut to the 416 beside it.
    {"NarrowScreenLeftPanelOnTheSecondDesktop", 96, 480, 720, 0, "", 1.0, 1.0, "416x580+64+70", 32,
     48, 64, "0, 0, 480, 720, 64, 0, 416, 720", 1},
    // DejaVu's header needs more than 450 pixels and widens the window, but only to the 452
    // pixels a dock of 148 on the left leaves, beside the dock.
    {"WidenedHeaderBesideALeftDock", 96, 600, 720, 0, "", 1.0, 1.0, "452x580+148+70", 32, 48, 64,
     "0, 0, 600, 720, 148, 0, 452, 720", 1, PrivateFonts::DEJAVU},
    // The primary monitor, a 1366x768 laptop, right of a 1920x1080 monitor and level with its
    // bottom: 1920 + (1366-450)/2, 312 + (768-580)/2.
    {"PrimaryMonitorRightOfAndBelowAnother",
     96,
     3286,
     1080,
     0,
     "",
     1.0,
     1.0,
     "450x580+2378+406",
     32,
     48,
     64,
     "",
     0,
     PrivateFonts::URW,
     {{"*laptop", "1366/344x768/193+1920+312", "screen"},
      {"external", "1920/508x1080/286+0+0", "none"}}},
};

void PrintTo(const Desktop& desktop, std::ostream* out) { *out << desktop.name; }

class WindowScaleTest : public MainWindowTest, public ::testing::WithParamInterface<Desktop> {
  protected:
    // In the test process: the same test in a child on the case's desktop; true there.
    bool ran_in_child() {
        if (in_test_child()) return false;
        const Desktop& d = GetParam();
        PrivateScreen screen(d.dpi, d.width, d.height);
        if (d.xft_dpi != 0) {
            set_x_resources(screen.display(), "Xft.dpi:\t" + std::to_string(d.xft_dpi) + "\n");
        }
        if (*d.work_area != '\0') set_work_areas(screen.display(), d.work_area, d.current_desktop);
        set_monitors(screen.display(), d.monitors);
        const PrivateFonts fonts(d.fonts);
        std::vector<std::string> environment = fonts.environment();
        environment.push_back("DISPLAY=" + screen.display());
        if (*d.gdk_scale != '\0') environment.push_back(std::string("GDK_SCALE=") + d.gdk_scale);
        run_again_in_child(environment);
        return true;
    }

    int number(std::initializer_list<std::string_view> words) {
        return std::stoi(tcl().call(words));
    }
    int scaled(int pixels) { return static_cast<int>(std::lround(pixels * GetParam().factor)); }

    // A point size is drawn at the factor's pixel size, and the fonts Tk and ttk give in
    // pixels grow alike, in the interpreter `t`.
    void expect_text_follows_factor(platform::Tcl& t, const std::string& where, double factor) {
        SCOPED_TRACE(where);
        const auto count = [&t](std::initializer_list<std::string_view> words) {
            return std::stoi(t.call(words));
        };
        for (const char* size : {"9", "10", "14"}) {
            // Tk keeps the fraction of a pixel: the line heights may differ by one.
            const long expected = std::lround(std::stoi(size) * 96.0 / 72.0 * factor);
            EXPECT_NEAR(
                count({"font", "metrics", std::string("Helvetica ") + size, "-linespace"}),
                count({"font", "metrics", "Helvetica -" + std::to_string(expected), "-linespace"}),
                1)
                << size << " points";
        }
        // A size in pixels is drawn at that size whatever density the desktop gave its fonts:
        // Xft draws at the factor's density, not at an Xft.dpi that the fit lowered.
        // (Nimbus Sans, URW's Helvetica, has 21 pixels a line there, DejaVu Sans 24.)
        EXPECT_EQ(count({"font", "metrics", "Helvetica -20", "-linespace"}),
                  GetParam().fonts == PrivateFonts::URW ? 21 : 24);
        platform::Tcl unscaled(true);
        for (const char* font : {"TkDefaultFont", "TkTextFont", "TkHeadingFont"}) {
            const int before = std::stoi(unscaled.call({"font", "configure", font, "-size"}));
            const int after = count({"font", "configure", font, "-size"});
            if (before < 0) {
                EXPECT_EQ(after, -static_cast<int>(std::lround(-before * factor))) << font;
            } else {
                EXPECT_EQ(after, before) << font;  // in points, which Tk's scaling grows
            }
        }
        unscaled.call({"destroy", "."});
    }

    // Every widget under `top`, depth first.
    std::vector<std::string> widgets(const std::string& top) {
        std::vector<std::string> all, pending{top};
        while (!pending.empty()) {
            const std::string w = pending.back();
            pending.pop_back();
            all.push_back(w);
            for (const auto& c : children(w)) pending.push_back(c);
        }
        return all;
    }
};

TEST_P(WindowScaleTest, PlacementPicturesWrapLengthsAndTextFollowTheFactor) {
    if (ran_in_child()) return;
    auto& gui = build(/*with_icons=*/true);
    const Desktop& d = GetParam();
    EXPECT_DOUBLE_EQ(gui.scale.factor, d.factor);
    tcl().call({"update"});
    const std::string geometry = tcl().call({"wm", "geometry", "."});
    EXPECT_EQ(geometry, d.geometry);
    // It can be made larger, never smaller, and never needs more than the screen holds.
    const std::string size = geometry.substr(0, geometry.find('+'));
    EXPECT_EQ(tcl().call({"wm", "minsize", "."}),
              size.substr(0, size.find('x')) + " " + size.substr(size.find('x') + 1));

    // The pictures come from the icon set's folder for the factor.
    auto image_size = [&](const std::string& label) {
        const std::string image = cget(label, "-image");
        if (image.empty()) return std::string("no image");
        return tcl().call({"image", "width", image}) + "x" + tcl().call({"image", "height", image});
    };
    const std::string small = std::to_string(d.small_icon) + "x" + std::to_string(d.small_icon);
    const std::string card = std::to_string(d.card_icon) + "x" + std::to_string(d.card_icon);
    EXPECT_EQ(image_size(*gui.download_icon_label), small);
    gui.update_download_icon("error");
    EXPECT_EQ(image_size(*gui.download_icon_label), small);
    ASSERT_FALSE(gui.project_frames.empty());
    for (const auto& [key, frame] : gui.project_frames) {
        EXPECT_EQ(image_size(frame + ".content.header.icon"), card) << key;
    }

    // Every label that wraps does so at the card description's 300 pixels, scaled.
    int wrapping = 0;
    for (const auto& w : widgets(".")) {
        if (tcl().call({"winfo", "class", w}) != "Label") continue;
        const int wraplength = number({w, "cget", "-wraplength"});
        if (wraplength == 0) continue;
        ++wrapping;
        EXPECT_EQ(wraplength, scaled(300)) << w;
    }
    EXPECT_EQ(wrapping, static_cast<int>(gui.project_frames.size()));
    MessageDialogOptions options;
    options.wraplength = 400;
    const auto dialog = MessageDialog::open(tcl(), "info", "Done", options);
    EXPECT_EQ(number({dialog->window + ".body.text", "cget", "-wraplength"}), scaled(400));
    // The dialog's icon is drawn 64 pixels wide at 96 DPI, from the icon set at the factor
    // the window took.
    EXPECT_EQ(image_size(dialog->window + ".body.icon"),
              std::to_string(d.dialog_icon) + "x" + std::to_string(d.dialog_icon));
    tcl().call({"destroy", dialog->window});

    // The box around the download icon grows with it: the picture is never cut.
    const int box = number({"winfo", "reqwidth", *gui.download_icon_label});
    EXPECT_GE(box, scaled(50));
    EXPECT_LE(box, scaled(50) + 8);

    // Text grows with the boxes, also after a dialog was shown in the window.
    expect_text_follows_factor(tcl(), "main window", d.factor);
}

// The fatal error's dialog opens in an interpreter of its own, in a process where no main
// window has set the scale: its text grows with the desktop's factor (a dialog that small
// fits any screen).
TEST_P(WindowScaleTest, FatalDialogTextFollowsTheFactor) {
    if (ran_in_child()) return;
    platform::Tcl fatal(true);
    fatal.call({"wm", "withdraw", "."});
    const auto error = MessageDialog::open(fatal, "error", "Application failed to start");
    expect_text_follows_factor(fatal, "fatal dialog", GetParam().desktop_factor);
    const std::string font = fatal.call({error->window + ".body.text", "cget", "-font"});
    const long pixels = std::lround(12 * 96.0 / 72.0 * GetParam().desktop_factor);
    EXPECT_NEAR(std::stoi(fatal.call({"font", "metrics", font, "-linespace"})),
                std::stoi(fatal.call(
                    {"font", "metrics", "Helvetica -" + std::to_string(pixels), "-linespace"})),
                1);
    fatal.call({"destroy", "."});
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowScaleTest, ::testing::ValuesIn(DESKTOPS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovu::test
