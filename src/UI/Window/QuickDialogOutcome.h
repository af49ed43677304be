#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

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

// Hands Qt's own popup of an open Qt Quick dialog, and its path bar, to the dialog's
// "shownPopup" and "shownPathBar" properties, so its look can dress them: the popup is
// the visible one of `popupType` under the dialog's window. The popup goes when the dialog
// goes. Does nothing when none shows.
void handOverShownQuickDialog(QObject* dialog, const char* popupType);

// Opens `dialog` and waits for the user: true when they accepted and the dialog is still
// there to be read. A dialog that lacks the signals or did not show is deleted at once
// (false). `popupType` names Qt's popup to hand over (handOverShownQuickDialog); none
// for a sheet of our own. The caller deletes a dialog that is still there.
QCoro::Task<bool> askQuickDialog(QPointer<QObject> dialog, const char* popupType);

// The folder a picker opens in: the workspace's folder while it is one, else the
// user's home. Never the process's working folder, which means nothing to the user.
QString quickDialogStartFolder(const QString& workspaceFolder);

}  // namespace qm
