#pragma once

#include <QObject>

class QWindow;

namespace qm {

// Turns a Qt Quick dialog's accepted and rejected signals into one C++ signal that
// can be awaited. It lives in the awaiting coroutine's frame, so the queued resume
// always finds it; a dialog destroyed mid-question ends the wait as a reject.
// Main thread only.
class QuickDialogOutcome final : public QObject {
    Q_OBJECT
public:
    // False when the dialog lacks the two signals.
    bool watch(QObject* dialog);

    Q_SLOT void accept() { Q_EMIT finished(true); }
    Q_SLOT void reject() { Q_EMIT finished(false); }
Q_SIGNALS:
    void finished(bool accepted);
};

// The window a dialog without a host of its own hangs from: the focused one, else
// the first visible one; null when none is shown.
QWindow* quickDialogFallbackHost();

}  // namespace qm
