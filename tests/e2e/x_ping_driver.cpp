// Asks a window "are you alive?" as a desktop does (_NET_WM_PING) and times each answer, for
// the tests that check that the window stays alive while it works.
//
//   x_ping_driver NAME OUT STOP [INTERVAL_MS]
//   x_ping_driver --close NAME
//
// Waits (up to 60 s) for a top-level window named exactly NAME on $DISPLAY, then pings it: one
// ping, the wait for its answer, INTERVAL_MS (default 100) of rest, the next; until the file
// STOP exists or the window has gone. Each ping is one line of OUT, written as it is known:
// "SENT_MS ANSWER_MS" (milliseconds from the first ping, and until the answer) or "SENT_MS lost"
// when the window went, or 10 s passed, before it answered. Status 2 when no such window came.
// With --close it asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW), and ends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A window that has gone is no error for this program.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

std::optional<Window> find_named(Display* display, Window window, const std::string& name) {
    char* text = nullptr;
    if (XFetchName(display, window, &text) != 0 && text != nullptr) {
        const bool match = name == text;
        XFree(text);
        if (match) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = find_named(display, children[i], name);
    if (children != nullptr) XFree(children);
    return found;
}

bool window_alive(Display* display, Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool close = argc == 3 && std::string(argv[1]) == "--close";
    if (argc < 4 && !close) {
        std::fprintf(stderr,
                     "usage: x_ping_driver NAME OUT STOP [INTERVAL_MS]\n"
                     "       x_ping_driver --close NAME\n");
        return 2;
    }
    const std::string name = argv[close ? 2 : 1];
    const std::string stop = close ? "" : argv[3];
    const int interval_ms = argc > 4 ? std::atoi(argv[4]) : 100;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_ping_driver: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window, to the clients that watch its children.
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    std::optional<Window> target;
    for (const auto until = Clock::now() + std::chrono::seconds(60); !target;) {
        target = find_named(display, root, name);
        if (target) break;
        if (Clock::now() > until || (!close && exists(stop))) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (close) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, *target, False, NoEventMask, &event);
        XCloseDisplay(display);
        return 0;
    }

    std::ofstream out(argv[2]);

    const auto start = Clock::now();
    for (long serial = 1; !exists(stop) && window_alive(display, *target); ++serial) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *target;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = serial;  // the answer carries it back
        event.xclient.data.l[2] = static_cast<long>(*target);
        const long long sent = ms_since(start);
        XSendEvent(display, *target, False, NoEventMask, &event);
        XFlush(display);
        // A ping already sent is waited for even once STOP has come (up to 10 s): the end of a
        // phase does not make an answer that is on its way a lost one.
        std::optional<long long> answer;
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (!answer && Clock::now() < give_up && window_alive(display, *target)) {
            while (XPending(display) > 0) {
                XEvent reply;
                XNextEvent(display, &reply);
                if (reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                    static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                    reply.xclient.data.l[1] == serial) {
                    answer = ms_since(start) - sent;
                }
            }
            if (!answer) {
                pollfd wait{ConnectionNumber(display), POLLIN, 0};
                ::poll(&wait, 1, 5);
            }
        }
        out << sent << ' ' << (answer ? std::to_string(*answer) : std::string("lost")) << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    }
    XCloseDisplay(display);
    return 0;
}
