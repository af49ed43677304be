#pragma once

#include <QString>

#include <X11/Xlib.h>

namespace qm {

// A connection of our own to an X display. Xlib's default handler would end the
// process on the first error (a window that vanished, a request the server
// refused); errors on connections made here are swallowed, others go to whoever
// handled them before. Included only by sources of this library.
class X11Connection {
public:
    explicit X11Connection(const QString& name);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Null when the display could not be opened.
    Display* display() const { return m_display; }
    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

private:
    Display* m_display;
};

}  // namespace qm
