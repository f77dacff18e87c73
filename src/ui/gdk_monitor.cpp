#include "ui/gdk_monitor.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tovu {
namespace {

constexpr const char* GDK_LIBRARY = "libgdk-3.so.0";

// The few GDK 3 entry points we use, declared by hand so that the program does not link
// against GDK: it is optional at run time.
struct GdkRectangle {
    int x, y, width, height;
};
using GdkInitCheck = int (*)(int* argc, char*** argv);
using GdkSetAllowedBackends = void (*)(const char* backends);
using GdkDisplayGetDefault = void* (*)();
using GdkDisplayGetPrimaryMonitor = void* (*)(void* display);
using GdkDisplayGetMonitor = void* (*)(void* display, int monitor_num);
using GdkMonitorGetGeometry = void (*)(void* monitor, GdkRectangle* geometry);
using GdkMonitorGetScaleFactor = int (*)(void* monitor);
using GdkX11DisplayGetXdisplay = void* (*)(void* display);

// Xlib's error handler is global to the process. GDK installs its own while it opens its
// display, and that one ignores errors on displays it did not open, Tk's among them; Tk
// counts on its handler seeing those. The dispatcher below gives each display its own.
using XErrorHandler = int (*)(void* display, void* error_event);
using XSetErrorHandlerFn = XErrorHandler (*)(XErrorHandler handler);

XErrorHandler g_gdk_error_handler = nullptr;
XErrorHandler g_other_error_handler = nullptr;
void* g_gdk_xdisplay = nullptr;

int dispatch_x_error(void* display, void* error_event) {
    if (display == g_gdk_xdisplay) return g_gdk_error_handler(display, error_event);
    return g_other_error_handler(display, error_event);
}

struct GdkApi {
    GdkDisplayGetDefault display_get_default = nullptr;
    GdkDisplayGetPrimaryMonitor display_get_primary_monitor = nullptr;
    GdkDisplayGetMonitor display_get_monitor = nullptr;
    GdkMonitorGetGeometry monitor_get_geometry = nullptr;
    GdkMonitorGetScaleFactor monitor_get_scale_factor = nullptr;
};

struct GdkState {
    std::string library = GDK_LIBRARY;
    bool tried = false;
    std::optional<GdkApi> api;
    // The answer of a helper's gdk_reading_job, until the first reading takes it.
    std::function<std::optional<std::string>()> helper_source;
    // The helper's reading (nothing inside when GDK gave none), once taken.
    std::optional<std::optional<GdkMonitorReading>> helper_reading;
};

// A job's answer: NO_READING alone, or READING and the five numbers.
constexpr char NO_READING = 'N';
constexpr char READING = 'M';
using ReadingNumbers = std::array<std::int32_t, 5>;  // x, y, width, height, scale factor

std::string encode_reading(const std::optional<GdkMonitorReading>& reading) {
    if (!reading) return std::string(1, NO_READING);
    const ReadingNumbers numbers{reading->geometry.x, reading->geometry.y, reading->geometry.width,
                                 reading->geometry.height, reading->scale_factor};
    std::string answer(1, READING);
    answer.append(reinterpret_cast<const char*>(numbers.data()), sizeof numbers);
    return answer;
}

// Nothing when the answer is not one that encode_reading makes.
std::optional<std::optional<GdkMonitorReading>> decode_reading(const std::string& answer) {
    if (answer.size() == 1 && answer[0] == NO_READING) {
        return std::optional<GdkMonitorReading>();
    }
    ReadingNumbers numbers{};
    if (answer.size() != 1 + sizeof numbers || answer[0] != READING) return std::nullopt;
    std::memcpy(numbers.data(), answer.data() + 1, sizeof numbers);
    GdkMonitorReading reading;
    reading.geometry = MonitorGeometry{numbers[0], numbers[1], numbers[2], numbers[3]};
    reading.scale_factor = numbers[4];
    return std::optional<GdkMonitorReading>(reading);
}

GdkState& state() {
    static GdkState s;
    return s;
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

XErrorHandler current_x_error_handler(XSetErrorHandlerFn set_handler) {
    // Setting returns the previous handler; put it straight back.
    XErrorHandler current = set_handler(nullptr);
    set_handler(current);
    return current;
}

// Keeps Tk's X error handler for Tk's display once GDK has put in its own.
void share_x_error_handling(void* handle, void* display, XErrorHandler before,
                            XSetErrorHandlerFn set_handler) {
    static bool installed = false;
    if (installed || set_handler == nullptr) return;
    const XErrorHandler after = current_x_error_handler(set_handler);
    if (after == before) return;  // not an X11 display, or GDK left the handler alone
    auto get_xdisplay = symbol<GdkX11DisplayGetXdisplay>(handle, "gdk_x11_display_get_xdisplay");
    if (get_xdisplay == nullptr) return;
    g_gdk_xdisplay = get_xdisplay(display);
    g_gdk_error_handler = after;
    g_other_error_handler = before;
    set_handler(&dispatch_x_error);
    installed = true;
}

std::optional<GdkApi> load_gdk(const std::string& library) {
    // GDK cannot be unloaded safely once initialised, so the handle is kept for the run.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::nullopt;
    GdkApi api;
    auto init_check = symbol<GdkInitCheck>(handle, "gdk_init_check");
    api.display_get_default = symbol<GdkDisplayGetDefault>(handle, "gdk_display_get_default");
    api.display_get_primary_monitor =
        symbol<GdkDisplayGetPrimaryMonitor>(handle, "gdk_display_get_primary_monitor");
    api.display_get_monitor = symbol<GdkDisplayGetMonitor>(handle, "gdk_display_get_monitor");
    api.monitor_get_geometry = symbol<GdkMonitorGetGeometry>(handle, "gdk_monitor_get_geometry");
    api.monitor_get_scale_factor =
        symbol<GdkMonitorGetScaleFactor>(handle, "gdk_monitor_get_scale_factor");
    if (init_check == nullptr || api.display_get_default == nullptr ||
        api.display_get_primary_monitor == nullptr || api.display_get_monitor == nullptr ||
        api.monitor_get_geometry == nullptr || api.monitor_get_scale_factor == nullptr) {
        return std::nullopt;
    }

    auto set_handler = symbol<XSetErrorHandlerFn>(handle, "XSetErrorHandler");
    const XErrorHandler before =
        set_handler != nullptr ? current_x_error_handler(set_handler) : nullptr;
    // Tk draws on the X display named by DISPLAY, under Wayland through XWayland, where the
    // compositor scales X windows itself. GDK would open WAYLAND_DISPLAY when it is set and
    // report that monitor's scale and logical size, so it may open its X11 backend alone:
    // the scale and the monitor are then those of the display the window is on.
    if (auto allow_backends = symbol<GdkSetAllowedBackends>(handle, "gdk_set_allowed_backends")) {
        allow_backends("x11");
    }
    static char program_name[] = "tovutools-installer";
    static char* argv_storage[] = {program_name, nullptr};
    int argc = 1;
    char** argv = argv_storage;
    if (init_check(&argc, &argv) == 0) return std::nullopt;
    void* display = api.display_get_default();
    if (display != nullptr) share_x_error_handling(handle, display, before, set_handler);
    return api;
}

}  // namespace

std::optional<GdkMonitorReading> read_gdk_primary_monitor() {
    GdkState& s = state();
    if (s.helper_source) {
        const auto answer = std::exchange(s.helper_source, nullptr)();
        if (answer) s.helper_reading = decode_reading(*answer);
    }
    if (s.helper_reading) return *s.helper_reading;
    if (!s.tried) {
        s.tried = true;
        s.api = load_gdk(s.library);
    }
    if (!s.api) return std::nullopt;
    const GdkApi& api = *s.api;
    void* display = api.display_get_default();
    if (display == nullptr) return std::nullopt;
    void* monitor = api.display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = api.display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle rect{};
    api.monitor_get_geometry(monitor, &rect);
    GdkMonitorReading reading;
    reading.geometry = MonitorGeometry{rect.x, rect.y, rect.width, rect.height};
    reading.scale_factor = api.monitor_get_scale_factor(monitor);
    return reading;
}

std::string gdk_reading_job() { return encode_reading(read_gdk_primary_monitor()); }

void take_gdk_reading_from(std::function<std::optional<std::string>()> source) {
    GdkState& s = state();
    s.helper_source = std::move(source);
    s.helper_reading.reset();
}

void set_gdk_library_for_testing(const std::string& library) {
    GdkState& s = state();
    s.library = library;
    s.tried = false;
    s.api.reset();
    s.helper_source = nullptr;
    s.helper_reading.reset();
}

}  // namespace tovu
