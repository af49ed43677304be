#include "Platform/Linux/X11DesktopOverlay.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QRasterWindow>
#include <QRegion>
#include <QTimer>

namespace qm {

class RingWindow final : public QRasterWindow {
public:
    RingWindow() {
        setFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                 Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
    }

    void surround(QRect area) {
        const int width = X11DesktopOverlay::ringWidth;
        const QRect outer = area.adjusted(-width, -width, width, width);
        setGeometry(outer);
        // In the window's own coordinates: the band between the outer edge and the area.
        const QRect frame(QPoint(0, 0), outer.size());
        setMask(QRegion(frame).subtracted(QRegion(frame.adjusted(width, width, -width, -width))));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QGuiApplication::palette().color(QPalette::Highlight));
    }
};

X11DesktopOverlay::X11DesktopOverlay() = default;

X11DesktopOverlay::~X11DesktopOverlay() = default;

void X11DesktopOverlay::show(QRect area, std::chrono::milliseconds duration) {
    if (area.isEmpty()) return;
    if (!m_window) {
        m_window = std::make_unique<RingWindow>();
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_window.get(), &QWindow::hide);
    }
    m_window->surround(area);
    m_window->show();
    m_timer->start(duration);
}

}  // namespace qm
