#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/tcl.h"

namespace tovu {

// The window's sizes (window, paddings, wrap lengths, pictures) and its fonts are drawn for a
// 96 DPI screen. On a desktop that asks for more, every pixel size grows by the same factor
// and Tk's point size follows it (see apply_ui_scale), so text and the room around it grow
// alike.
struct UiScale {
    double factor = 1.0;

    // `pixels` at 96 DPI, on this screen.
    int px(int pixels) const;
    // The same as Tk option text: one distance, or two for Tk's two-sided form.
    std::string text(int pixels) const;
    std::string text(int first, int second) const;
    // The folder of the icon set (tovu-icons/<size>) that fits a picture drawn `pixels`
    // wide at 96 DPI: the nearest size, the larger one on a tie.
    int icon_size(int pixels) const;
    // Tk's scaling (pixels per point) that draws point sizes at this factor.
    double tk_scaling() const { return factor * 96.0 / 72.0; }
};

// The factor for a density of `dpi` dots per inch: quarter steps, never below 1, so a
// screen near 96 DPI (Xvfb's 100, a 1440p 27-inch monitor's 109 is already 1.25) keeps the
// sizes exactly as drawn.
double ui_scale_for_dpi(double dpi);

// The desktop's `Xft.dpi` in the text of the X resource database (the root window's
// RESOURCE_MANAGER property: "name:\tvalue" lines). Nothing when it is not set, or set to
// something that is not a plausible density.
std::optional<double> xft_dpi_from_resources(std::string_view resources);

// Where the scale comes from, first that says something: the desktop's Xft.dpi, GDK's
// monitor scale factor (1 says nothing: it is also what GDK reports when no one set it), the
// screen's own density. One source only, so a dense screen whose desktop also says so is not
// scaled twice.
double ui_scale_factor(std::optional<double> xft_dpi, std::optional<int> gdk_scale_factor,
                       double screen_dpi);

// The scale of the desktop that shows `window` (Tk must be loaded).
UiScale screen_ui_scale(platform::Tcl& tcl, const std::string& window = ".");

// Makes Tk draw its fonts at `scale`: point sizes through Tk's scaling, and the named fonts
// given in pixels (Tk's and ttk's defaults) grown alike. Before the first window's widgets
// are made; only the first call in an interpreter changes anything.
void apply_ui_scale(platform::Tcl& tcl, const UiScale& scale);

// The scale the interpreter's fonts follow since its first apply_ui_scale; nothing before.
std::optional<UiScale> applied_ui_scale(platform::Tcl& tcl);

// Sizes of the icon set's folders, smallest first.
inline constexpr int ICON_SET_SIZES[] = {32, 48, 64, 128, 256};

}  // namespace tovu
