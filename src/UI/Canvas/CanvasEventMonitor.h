#pragma once

#include <QObject>

namespace qm {

class CanvasViewModel;

// The canvas's application-wide key monitor: Escape runs the canvas's Escape rule
// (consumed when it acted, wherever the focus is), Ctrl sets the command-held flag,
// and the flag drops when the application goes inactive. Main thread only.
class CanvasEventMonitor final : public QObject {
    Q_OBJECT
public:
    explicit CanvasEventMonitor(CanvasViewModel& canvas, QObject* parent = nullptr);
    ~CanvasEventMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CanvasViewModel& m_canvas;
};

}  // namespace qm
