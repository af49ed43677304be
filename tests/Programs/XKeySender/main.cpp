// Types keys and clicks on an X display through the XTEST extension, as a keyboard
// and a mouse would. Usage: x-key-sender DISPLAY KEY...; "+Name" presses, "-Name"
// releases and a bare "Name" presses and releases the key with that keysym name;
// "click:X,Y" moves the pointer to X,Y on the screen and clicks the first button;
// "scroll:X,Y,N" moves it there and turns the wheel N steps down (up when negative);
// "press:X,Y" moves there and holds the first button, "move:X,Y" moves in small steps
// to X,Y (a drag a program can follow), "release:X,Y" moves there and lets go;
// "wait:MS" pauses; "settle" waits until no client holds the pointer, at most 5 s.
// Exits 77 when the XTEST client library is not installed.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <X11/Xlib.h>

namespace {

using FakeKeyEvent = int (*)(Display*, unsigned int, Bool, unsigned long);
using FakeButtonEvent = int (*)(Display*, unsigned int, Bool, unsigned long);
using FakeMotionEvent = int (*)(Display*, int, int, int, unsigned long);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x-key-sender DISPLAY KEY...\n");
        return 2;
    }
    void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 77;
    const auto fakeKeyEvent = reinterpret_cast<FakeKeyEvent>(dlsym(library, "XTestFakeKeyEvent"));
    const auto fakeButtonEvent = reinterpret_cast<FakeButtonEvent>(dlsym(library, "XTestFakeButtonEvent"));
    const auto fakeMotionEvent = reinterpret_cast<FakeMotionEvent>(dlsym(library, "XTestFakeMotionEvent"));
    if (fakeKeyEvent == nullptr || fakeButtonEvent == nullptr || fakeMotionEvent == nullptr) return 77;
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open display\n");
        return 2;
    }
    int pointerX = 0;
    int pointerY = 0;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        int x = 0;
        int y = 0;
        if (std::sscanf(word.c_str(), "click:%d,%d", &x, &y) == 2) {
            fakeMotionEvent(display, -1, x, y, CurrentTime);
            fakeButtonEvent(display, 1, True, CurrentTime);
            fakeButtonEvent(display, 1, False, CurrentTime);
            pointerX = x;
            pointerY = y;
            continue;
        }
        if (std::sscanf(word.c_str(), "press:%d,%d", &x, &y) == 2) {
            fakeMotionEvent(display, -1, x, y, CurrentTime);
            XSync(display, False);
            fakeButtonEvent(display, 1, True, CurrentTime);
            XSync(display, False);
            pointerX = x;
            pointerY = y;
            continue;
        }
        if (std::sscanf(word.c_str(), "move:%d,%d", &x, &y) == 2) {
            constexpr int kSteps = 24;
            for (int step = 1; step <= kSteps; ++step) {
                fakeMotionEvent(display, -1, pointerX + (x - pointerX) * step / kSteps,
                                pointerY + (y - pointerY) * step / kSteps, CurrentTime);
                XSync(display, False);
                usleep(15000);
            }
            pointerX = x;
            pointerY = y;
            continue;
        }
        if (std::sscanf(word.c_str(), "release:%d,%d", &x, &y) == 2) {
            fakeMotionEvent(display, -1, x, y, CurrentTime);
            XSync(display, False);
            fakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            pointerX = x;
            pointerY = y;
            continue;
        }
        if (word == "settle") {
            // A window manager that focuses on click holds the pointer until it hands the
            // click on; keys typed meanwhile were seen never to reach the clicked window.
            XSync(display, False);
            for (int tries = 0; tries < 500; ++tries) {
                const int grabbed = XGrabPointer(display, DefaultRootWindow(display), False, 0, GrabModeAsync,
                                                 GrabModeAsync, None, None, CurrentTime);
                if (grabbed == GrabSuccess) {
                    XUngrabPointer(display, CurrentTime);
                    XSync(display, False);
                    break;
                }
                usleep(10000);
            }
            continue;
        }
        int milliseconds = 0;
        if (std::sscanf(word.c_str(), "wait:%d", &milliseconds) == 1) {
            XSync(display, False);
            usleep(useconds_t(milliseconds) * 1000);
            continue;
        }
        int steps = 0;
        if (std::sscanf(word.c_str(), "scroll:%d,%d,%d", &x, &y, &steps) == 3) {
            fakeMotionEvent(display, -1, x, y, CurrentTime);
            // X reports the wheel as buttons: 4 turns up, 5 down.
            const unsigned int button = steps < 0 ? 4 : 5;
            for (int step = 0; step < (steps < 0 ? -steps : steps); ++step) {
                fakeButtonEvent(display, button, True, CurrentTime);
                fakeButtonEvent(display, button, False, CurrentTime);
                XSync(display, False);
            }
            continue;
        }
        const bool press = word[0] != '-';
        const bool release = word[0] != '+';
        if (word[0] == '+' || word[0] == '-') word.erase(0, 1);
        const KeySym keysym = XStringToKeysym(word.c_str());
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
        if (code == 0) {
            std::fprintf(stderr, "no key for %s\n", word.c_str());
            return 2;
        }
        if (press) fakeKeyEvent(display, code, True, CurrentTime);
        if (release) fakeKeyEvent(display, code, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
