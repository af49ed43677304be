#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include "Foundation/Runtime/Clock.h"

namespace qm {

// Whether a wallpaper that moves by itself may move now: only while its window is shown,
// exposed and active, the user has given it input (or brought it to the front) within the
// last `idleAfter`, and the desktop has not asked for less motion. Otherwise the picture
// holds still, so a window left open all day draws nothing. Main thread only.
class WallpaperMotion final : public QObject {
    Q_OBJECT

public:
    static constexpr Nanoseconds idleAfter = std::chrono::minutes(1);

    explicit WallpaperMotion(Clock& clock, QObject* parent = nullptr);

    bool allowed() const { return m_allowed; }

    // The window whose state and input count; none holds the picture still.
    void setWindow(QWindow* window);
    // The desktop's wish for less motion (GNOME's "enable-animations" off).
    void setReducedMotion(bool reduced);

Q_SIGNALS:
    void allowedChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void interacted();
    void checkIdle();
    void follow();

    Clock& m_clock;
    QPointer<QWindow> m_window;
    ScopedTimer m_idleTimer;
    Nanoseconds m_lastInput{};
    bool m_present = false;
    bool m_reducedMotion = false;
    bool m_allowed = false;
};

}  // namespace qm
