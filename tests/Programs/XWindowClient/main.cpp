// A plain X client for the window-list tests: one top-level window with its title,
// class and process id set as applications set them. Prints the window id once it
// is mapped and stays until killed.
//
//   x-window-client <display> <title> [--focus | --until-managed]
//     --focus          take the input focus once mapped, as a focused application would
//     --until-managed  exit 0 once the window manager has mapped the window and, the window
//                      destroyed, forgotten it: it is then past its start-up and managing
//                      windows; exit 1 after a minute without

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Waits for the next event at most `milliseconds`; false when none came.
bool nextEvent(Display* display, XEvent& event, int milliseconds) {
    if (XPending(display) == 0) {
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) return false;
    }
    XNextEvent(display, &event);
    return true;
}

bool clientListHolds(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096,
                       False, XA_WINDOW, &type, &format, &count, &remaining, &data);
    bool holds = false;
    if (data != nullptr && format == 32) {
        const auto* windows = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) holds = holds || windows[i] == window;
    }
    if (data != nullptr) XFree(data);
    return holds;
}

// Openbox names itself the window manager before it has finished starting, and a window
// mapped in that moment is never managed: its map request is lost. Mapping again until the
// window manager lists the window, then waiting until it no longer lists it once destroyed,
// tells when it manages windows.
int untilManaged(Display* display, Window window) {
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XMapWindow(display, window);
    XSync(display, False);
    XEvent event;
    int waited = 0;
    int sinceMapped = 0;
    int interval = 500;
    while (!clientListHolds(display, window)) {
        if (waited >= 60000) return 1;
        if (!nextEvent(display, event, 100)) {
            waited += 100;
            sinceMapped += 100;
        }
        if (sinceMapped < interval) continue;
        XUnmapWindow(display, window);
        XMapWindow(display, window);
        XSync(display, False);
        sinceMapped = 0;
        interval = std::min(interval * 2, 4000);
    }
    XDestroyWindow(display, window);
    XSync(display, False);
    for (waited = 0; clientListHolds(display, window);) {
        if (waited >= 60000) return 1;
        if (!nextEvent(display, event, 100)) waited += 100;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: x-window-client <display> <title> [--focus | --until-managed]\n");
        return 2;
    }
    const bool focus = argc > 3 && std::strcmp(argv[3], "--focus") == 0;
    const bool untilManagedMode = argc > 3 && std::strcmp(argv[3], "--until-managed") == 0;
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 20, 200, 100, 0, 0, 0);
    const char* title = argv[2];
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint;
    char name[] = "x-window-client";
    char className[] = "XWindowClient";
    hint.res_name = name;
    hint.res_class = className;
    XSetClassHint(display, window, &hint);
    XSelectInput(display, window, StructureNotifyMask);
    if (untilManagedMode) {
        const int status = untilManaged(display, window);
        XCloseDisplay(display);
        return status;
    }
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    if (focus) XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("%lu\n", static_cast<unsigned long>(window));
    std::fflush(stdout);
    for (;;) XNextEvent(display, &event);
}
