#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include "Platform/Linux/X11Connection.h"
#include "Support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qm::test {

// The typing probe (tests/Programs/TypingProbe) on an X display, and what it said.
class TypingProbeProcess {
public:
    ~TypingProbeProcess() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // False when its window never came up focused. The display needs a window manager
    // started on it; it takes the display on its own time and is waited for, so that it
    // manages and focuses the window from its start. The limits are hang guards.
    bool start(const QString& display) {
        const X11Connection x(display);
        if (x.display() == nullptr) return false;
        if (!waitUntil([&] { return hasWindowManager(x); }, std::chrono::seconds(30))) {
            ADD_FAILURE() << "no window manager took the display";
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/typing-probe"), {});
        if (!m_process.waitForStarted(5000)) return false;
        const bool ready =
            waitForLine([](const QByteArray& line) { return line.startsWith("ready "); }, std::chrono::seconds(30));
        if (!ready) {
            ADD_FAILURE() << "the typing probe never said it was ready";
            return false;
        }
        const QList<QByteArray> words = m_lines.constLast().split(' ');
        m_window = words.value(2).toULongLong();
        const QList<QByteArray> area = words.value(3).split(',');
        m_editArea = QRect(area.value(0).toInt(), area.value(1).toInt(), area.value(2).toInt(), area.value(3).toInt());
        // The window manager names the focused window active on its own time; a look at the
        // active window made before then would still find another.
        if (waitUntil([&] { return activeWindow(x) == m_window; }, std::chrono::seconds(30))) return true;
        ADD_FAILURE() << "the active window is " << activeWindow(x) << ", not the typing probe's " << m_window;
        return false;
    }

    qint64 pid() const { return m_process.processId(); }
    quint64 window() const { return m_window; }
    // The line edit's global rectangle.
    QRect editArea() const { return m_editArea; }

    // Waits until a line said since the last `forget()` matches.
    bool waitForLine(const std::function<bool(const QByteArray&)>& matches,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil(
            [&] {
                read();
                return std::ranges::any_of(m_lines, matches);
            },
            limit);
    }

    // The edit's text after its last change ("" before any).
    QString text() {
        read();
        for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
            // An empty text's line is "text" once trimmed.
            if (*it == "text" || it->startsWith("text ")) return QString::fromUtf8(QByteArray::fromBase64(it->mid(5)));
        return {};
    }

    bool waitForText(const QString& expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return waitUntil([&] { return text() == expected; }, limit);
    }

    QList<QByteArray> lines() {
        read();
        return m_lines;
    }

    void forget() {
        read();
        m_lines.clear();
    }

private:
    static bool hasWindowManager(const X11Connection& x) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x.display(), x.root(), x.atom("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &remaining, &data);
        if (data != nullptr) XFree(data);
        return count > 0;
    }

    // The window the window manager names active; 0 for none.
    static quint64 activeWindow(const X11Connection& x) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x.display(), x.root(), x.atom("_NET_ACTIVE_WINDOW"), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &remaining, &data);
        const quint64 window = count > 0 && format == 32 ? *reinterpret_cast<unsigned long*>(data) : 0;
        if (data != nullptr) XFree(data);
        return window;
    }

    void read() {
        while (m_process.canReadLine()) m_lines.append(m_process.readLine().trimmed());
    }

    QProcess m_process;
    QList<QByteArray> m_lines;
    quint64 m_window = 0;
    QRect m_editArea;
};

}  // namespace qm::test
