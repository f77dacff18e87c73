#include "ui/scaling.h"

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ui/gdk_monitor.h"

namespace tovu {
namespace {

// Densities a desktop may plausibly ask for; anything else is a broken setting.
constexpr double MIN_XFT_DPI = 48.0;
constexpr double MAX_XFT_DPI = 480.0;

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A decimal number and nothing else; from_chars reads "96.5" whatever the C library's
// numeric locale says.
std::optional<double> parse_number(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Marks an interpreter whose fonts follow the scale already.
constexpr const char* APPLIED_VARIABLE = "::tovu_ui_scale";

// Tcl's number text, whatever the C library's numeric locale says.
std::string number_text(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : "1";
}

// The text of the resource database of the display that shows `window`: what the desktop
// put on the root window when Tk opened the display.
std::string resource_manager_text(platform::Tcl& tcl, const std::string& window) {
    const Tk_Window main_window = Tk_MainWindow(tcl.interp());
    if (main_window == nullptr) return {};
    const Tk_Window tkwin = Tk_NameToWindow(tcl.interp(), window.c_str(), main_window);
    if (tkwin == nullptr) return {};
    const char* resources = XResourceManagerString(Tk_Display(tkwin));
    return resources != nullptr ? resources : "";
}

// Xft draws point sizes at a density of its own: the desktop's Xft.dpi where it set one, else
// the one Tk's scaling gives the screen. Tk hands pixel sizes to Xft as points at its
// scaling. Once the factor is lowered to fit the screen, Xft.dpi no longer matches it, and
// every text would come out larger than the box around it; so Xft takes the factor's density
// for this display, keeping the desktop's other font settings (antialiasing, hinting).
void match_xft_density(platform::Tcl& tcl, const UiScale& scale) {
    const Tk_Window main_window = Tk_MainWindow(tcl.interp());
    if (main_window == nullptr) return;
    Display* display = Tk_Display(main_window);
    FcPattern* defaults = FcPatternCreate();
    if (defaults == nullptr) return;
    XftDefaultSubstitute(display, Tk_ScreenNumber(main_window), defaults);
    FcPatternDel(defaults, FC_DPI);
    FcPatternAddDouble(defaults, FC_DPI, scale.factor * 96.0);
    // Xft keeps the pattern as the display's defaults from now on.
    if (XftDefaultSet(display, defaults) == False) FcPatternDestroy(defaults);
}

}  // namespace

int UiScale::px(int pixels) const { return static_cast<int>(std::lround(pixels * factor)); }

std::string UiScale::text(int pixels) const { return std::to_string(px(pixels)); }

std::string UiScale::text(int first, int second) const { return text(first) + " " + text(second); }

int UiScale::icon_size(int pixels) const {
    const int wanted = px(pixels);
    int best = ICON_SET_SIZES[0];
    for (const int size : ICON_SET_SIZES) {
        if (std::abs(size - wanted) <= std::abs(best - wanted)) best = size;
    }
    return best;
}

double ui_scale_for_dpi(double dpi) {
    const double quarters = std::round(dpi / 96.0 * 4.0) / 4.0;
    return quarters < 1.0 ? 1.0 : quarters;
}

std::optional<double> xft_dpi_from_resources(std::string_view resources) {
    std::optional<double> dpi;
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources.remove_prefix(end == std::string_view::npos ? resources.size() : end + 1);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "Xft.dpi") continue;
        // A later line overrides an earlier one, as in the resource database.
        const auto value = parse_number(trim(line.substr(colon + 1)));
        dpi = value && std::isfinite(*value) && *value >= MIN_XFT_DPI && *value <= MAX_XFT_DPI
                  ? value
                  : std::nullopt;
    }
    return dpi;
}

double ui_scale_factor(std::optional<double> xft_dpi, std::optional<int> gdk_scale_factor,
                       double screen_dpi) {
    if (xft_dpi) return ui_scale_for_dpi(*xft_dpi);
    if (gdk_scale_factor && *gdk_scale_factor > 1 && *gdk_scale_factor <= 8) {
        return *gdk_scale_factor;
    }
    return ui_scale_for_dpi(screen_dpi);
}

UiScale screen_ui_scale(platform::Tcl& tcl, const std::string& window) {
    const auto xft_dpi = xft_dpi_from_resources(resource_manager_text(tcl, window));
    std::optional<int> gdk_scale_factor;
    // The monitor reading is the one the centring takes anyway (made ahead by the start-up's
    // helper); it is not asked for when the desktop's resource already answers.
    if (!xft_dpi) {
        if (const auto reading = read_gdk_primary_monitor()) {
            gdk_scale_factor = reading->scale_factor;
        }
    }
    const std::string pixels_per_inch = tcl.call({"winfo", "fpixels", window, "1i"});
    const double screen_dpi = parse_number(pixels_per_inch).value_or(96.0);
    return UiScale{ui_scale_factor(xft_dpi, gdk_scale_factor, screen_dpi)};
}

std::optional<UiScale> applied_ui_scale(platform::Tcl& tcl) {
    if (tcl.call({"info", "exists", APPLIED_VARIABLE}) != "1") return std::nullopt;
    const auto factor = parse_number(tcl.call({"set", APPLIED_VARIABLE}));
    if (!factor || !(*factor >= 1.0)) return std::nullopt;
    return UiScale{*factor};
}

void apply_ui_scale(platform::Tcl& tcl, const UiScale& scale) {
    // Once per interpreter: the pixel fonts would otherwise grow again.
    if (tcl.call({"info", "exists", APPLIED_VARIABLE}) == "1") return;
    tcl.call({"set", APPLIED_VARIABLE, number_text(scale.factor)});
    tcl.call({"tk", "scaling", number_text(scale.tk_scaling())});
    match_xft_density(tcl, scale);
    if (scale.factor == 1.0) return;
    // A negative size is in pixels, which Tk's scaling leaves alone.
    for (const auto& font : tcl.split_list(tcl.call({"font", "names"}))) {
        const auto size = parse_number(tcl.call({"font", "configure", font, "-size"}));
        if (size && *size < 0) {
            tcl.call({"font", "configure", font, "-size",
                      std::to_string(-std::lround(-*size * scale.factor))});
        }
    }
}

}  // namespace tovu
