#include "ui/work_area.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>

#include <vector>

namespace tovu {
namespace {

// The CARDINAL values of a root window property; empty when it is missing or of another type.
std::vector<long> cardinals(Display* display, Window root, const char* name) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // 64 values: four for each of 16 desktops, more than any desktop has.
    if (XGetWindowProperty(display, root, property, 0, 64, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) != Success) {
        return {};
    }
    std::vector<long> values;
    // Xlib hands 32-bit values over as longs.
    if (type == XA_CARDINAL && format == 32 && data != nullptr) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace

std::optional<MonitorGeometry> read_work_area(platform::Tcl& tcl, const std::string& window) {
    const Tk_Window main_window = Tk_MainWindow(tcl.interp());
    if (main_window == nullptr) return std::nullopt;
    const Tk_Window tkwin = Tk_NameToWindow(tcl.interp(), window.c_str(), main_window);
    if (tkwin == nullptr) return std::nullopt;
    Display* display = Tk_Display(tkwin);
    const Window root = RootWindow(display, Tk_ScreenNumber(tkwin));

    const std::vector<long> areas = cardinals(display, root, "_NET_WORKAREA");
    const std::vector<long> current = cardinals(display, root, "_NET_CURRENT_DESKTOP");
    const std::size_t desktop =
        current.size() == 1 && current[0] >= 0 ? static_cast<std::size_t>(current[0]) : 0;
    if (areas.size() < 4 * (desktop + 1)) return std::nullopt;
    const long* area = &areas[4 * desktop];
    constexpr long LIMIT = 1L << 20;  // far beyond any screen; keeps the sums below in range
    for (int i = 0; i < 4; ++i) {
        if (area[i] < -LIMIT || area[i] > LIMIT) return std::nullopt;
    }
    if (area[2] <= 0 || area[3] <= 0) return std::nullopt;
    return MonitorGeometry{static_cast<int>(area[0]), static_cast<int>(area[1]),
                           static_cast<int>(area[2]), static_cast<int>(area[3])};
}

}  // namespace tovu
