#pragma once

#include <atomic>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QQmlIncubationController>

class QQuickWindow;

namespace qm {

// Builds what the engine incubates (the card views a canvas makes asynchronously) in
// slices of the main thread, one slice after another while anything waits, with the event
// loop's work between them: input, timers and frames. Qt's window controller builds for a
// third of a frame and then waits for the next, which leaves the thread idle while hundreds
// of new cards wait for their views. Set on the engine before its window is made. Main
// thread only.
class IncubationPacer final : public QObject, public QQmlIncubationController {
    Q_OBJECT

public:
    // Long enough to build several card views, short enough that a frame or a key waits
    // no longer than it would for one slow frame.
    static constexpr int sliceMilliseconds = 12;
    // While the window's render thread draws a frame the next frame cannot begin, so a
    // slice goes on until that frame is drawn, up to this long, where the main thread
    // would otherwise wait for it (a frame drawn in software on the processor takes
    // tens of milliseconds).
    static constexpr int drawingSliceMilliseconds = 32;

    explicit IncubationPacer(QObject* parent = nullptr);

    // Learns from the window's render thread when it is drawing a frame.
    void follow(QQuickWindow& window);

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void scheduleSlice();

    bool m_sliceScheduled = false;
    QPointer<QQuickWindow> m_window;
    // Set by the render thread from the end of a frame's synchronisation to the end of
    // its drawing; shared with its handlers, which may still run as the pacer goes.
    std::shared_ptr<std::atomic<bool>> m_drawing = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qm
