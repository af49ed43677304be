#include "Platform/Linux/X11Connection.h"

#include <mutex>

#include <QList>

#include <X11/Xlib.h>

namespace qm {
namespace {

// The handler is installed once and stays, so scoped handlers of other code (the
// hot keys' grab trap) that save and restore it keep working.
std::mutex gTrapMutex;
QList<Display*> gTrappedDisplays;
XErrorHandler gPreviousHandler = nullptr;
std::once_flag gHandlerInstalled;

int ignoreOwnErrors(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(gTrapMutex);
        if (gTrappedDisplays.contains(display)) return 0;
        previous = gPreviousHandler;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

X11Connection::X11Connection(const QString& name) : m_display(nullptr) {
    std::call_once(gHandlerInstalled, [] {
        // Connections live on several threads (the input counter's, workers'). libX11
        // 1.8 makes itself thread-safe as it loads; this covers a build that does not.
        XInitThreads();
        XErrorHandler previous = XSetErrorHandler(ignoreOwnErrors);
        std::lock_guard lock(gTrapMutex);
        gPreviousHandler = previous;
    });
    m_display = XOpenDisplay(name.toLocal8Bit().constData());
    if (m_display == nullptr) return;
    std::lock_guard lock(gTrapMutex);
    gTrappedDisplays.append(m_display);
}

X11Connection::~X11Connection() {
    if (m_display == nullptr) return;
    XSync(m_display, False);
    XCloseDisplay(m_display);
    std::lock_guard lock(gTrapMutex);
    gTrappedDisplays.removeOne(m_display);
}

}  // namespace qm
