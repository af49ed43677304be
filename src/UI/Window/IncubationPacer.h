#pragma once

#include <QObject>
#include <QQmlIncubationController>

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

    explicit IncubationPacer(QObject* parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;

private:
    void scheduleSlice();

    bool m_sliceScheduled = false;
};

}  // namespace qm
