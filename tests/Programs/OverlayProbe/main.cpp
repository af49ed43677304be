// Shows the desktop ring over each rectangle given, one after the other at once (each
// replacing the one before), on the X display of its environment, and says what it
// shows on stdout:
//   overlay-probe MS X,Y,W,H [X,Y,W,H...]
//   shown WINDOW X,Y,W,H COUNT   the ring's window, its frame and how many windows are visible
//   hidden                       the ring went away by itself
// Exits after the ring went away, or with 3 when it never showed.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

#include "Platform/Linux/X11DesktopOverlay.h"

// Qt's platform plugin asks the session bus about the desktop's theme through libdbus,
// which keeps a buffer for the process's life.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QList<QWindow*> visibleWindows() {
    QList<QWindow*> visible;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->isVisible() && window->isExposed()) visible.append(window);
    return visible;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments().mid(1);
    if (args.size() < 2) return 64;
    const std::chrono::milliseconds duration(args.first().toInt());
    qm::X11DesktopOverlay overlay;
    for (const QString& rectangle : args.mid(1)) {
        const QStringList v = rectangle.split(u',');
        overlay.show(QRect(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt()), duration);
    }
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const QList<QWindow*> visible = visibleWindows();
        if (!shown && !visible.isEmpty()) {
            shown = true;
            const QRect frame = visible.first()->geometry();
            say("shown " + QByteArray::number(visible.first()->winId()) + ' ' + QByteArray::number(frame.x()) + ',' +
                QByteArray::number(frame.y()) + ',' + QByteArray::number(frame.width()) + ',' +
                QByteArray::number(frame.height()) + ' ' + QByteArray::number(visible.size()));
        } else if (shown && std::ranges::none_of(QGuiApplication::topLevelWindows(),
                                                 [](QWindow* window) { return window->isVisible(); })) {
            say("hidden");
            QCoreApplication::quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(duration + std::chrono::seconds(10), &app, [] { std::_Exit(3); });
    return QGuiApplication::exec();
}
