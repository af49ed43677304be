// Shows the desktop ring over each rectangle given, one after the other at once (each
// replacing the one before), on the X display of its environment, and says what it
// shows on stdout:
//   overlay-probe MS X,Y,W,H [X,Y,W,H...]
//   shown WINDOW X,Y,W,H COUNT   the ring's window, its frame and how many windows are visible
//   hidden                       the ring went away by itself
// A line "again MS" on stdin shows the last ring again for MS, as a new ring replaces the
// one shown: a test shows a ring for longer than it looks at it, then lets it go.
// Exits after the ring went away, or with 3 when it has not 30 s after it was due to.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include <unistd.h>

#include <QGuiApplication>
#include <QSocketNotifier>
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
    QRect last;
    for (const QString& rectangle : args.mid(1)) {
        const QStringList v = rectangle.split(u',');
        last = QRect(v.value(0).toInt(), v.value(1).toInt(), v.value(2).toInt(), v.value(3).toInt());
        overlay.show(last, duration);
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
    QTimer overdue;
    overdue.setSingleShot(true);
    QObject::connect(&overdue, &QTimer::timeout, &app, [] { std::_Exit(3); });
    overdue.start(duration + std::chrono::seconds(30));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, got);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.size() != 2 || words.first() != "again") continue;
            const std::chrono::milliseconds again(words.last().toInt());
            overlay.show(last, again);
            overdue.start(again + std::chrono::seconds(30));
        }
    });
    return QGuiApplication::exec();
}
