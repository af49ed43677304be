#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>

#include "Foundation/Runtime/Clock.h"

namespace qm {

class MotionBeatTicker;

// The clock of a small endless motion (a spinner's turn, a light's throb, a caret's fade):
// while `running`, `elapsed` moves on `rate` times a second, and every beat of one engine
// moves in the same turn of the event loop, so any number of such motions on screen cost
// one frame a beat rather than a frame at every refresh of the display. A motion reads its
// look from `elapsed`; a beat that stops holds it. Main thread, on its engine's clock.
class MotionBeat : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    // Milliseconds since the engine's beats began: the same moment for every beat.
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)

public:
    // Ten a second: a spinner turning once a second steps 36 degrees, a fade over half a
    // second five steps, which reads as motion; the display's own rate would draw the whole
    // window sixty times a second for a few pixels.
    static constexpr int rate = 10;
    static constexpr Nanoseconds interval{1'000'000'000 / rate};

    explicit MotionBeat(QObject* parent = nullptr);
    ~MotionBeat() override;

    bool running() const { return m_running; }
    void setRunning(bool running);
    double elapsed() const { return m_elapsed; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void runningChanged();
    void elapsedChanged();

private:
    friend class MotionBeatTicker;
    void follow();
    void beat(double elapsed);

    bool m_running = false;
    bool m_complete = false;
    double m_elapsed = 0;
    QPointer<MotionBeatTicker> m_ticker;
};

}  // namespace qm
