#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QQuickItem>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// Counts frames in one-second windows and says when a window closes with its rate.
class FrameRateCounter {
public:
    void start(Nanoseconds now);
    // The frames per second of the window that this tick closes, truncated; none
    // while the window is still open.
    std::optional<long> tick(Nanoseconds now);

private:
    long m_fires = 0;
    Nanoseconds m_windowStart{0};
};

// Keeps frames coming while the canvas is being interacted with, so the scene is
// redrawn at the display's rate rather than on demand, and logs the rate it gets
// once a second ("display link Hz: N", category perf). It draws nothing. The
// frame request stops when `active` turns false and when the item leaves its window.
class InteractionCadencePump : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)

public:
    explicit InteractionCadencePump(QQuickItem* parent = nullptr);
    ~InteractionCadencePump() override;

    bool active() const { return m_active; }
    void setActive(bool active);
    // Frames are being requested.
    bool running() const { return static_cast<bool>(m_frameConnection); }

Q_SIGNALS:
    void activeChanged();
    void runningChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    void componentComplete() override;

private:
    void start();
    void stop();
    void tick();
    Clock& clock() const;

    bool m_active = false;
    QMetaObject::Connection m_frameConnection;
    FrameRateCounter m_counter;
};

}  // namespace qm
