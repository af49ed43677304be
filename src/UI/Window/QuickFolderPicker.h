#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

#include "Platform/FolderPicker.h"

class QQmlEngine;
class QWindow;

namespace qm {

// The application's folder picker: the Qt Quick folder dialog, shown over the
// window that has focus (else the first visible one) and application-modal.
// Main thread only. A dialog that cannot be shown (no window for a dialog that
// needs one) answers as cancelled.
class QuickFolderPicker final : public QObject, public FolderPicker {
    Q_OBJECT
public:
    // `workspaceFolder`: the folder of the workspace shown now, empty when none; the
    // dialog opens there.
    QuickFolderPicker(QQmlEngine& engine, std::function<QString()> workspaceFolder, QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> chooseFolder() override;

    // The dialog object as made for one question, not yet open; null when the
    // component does not load (its errors are logged).
    QObject* makeDialog(QWindow* host);

private:
    QPointer<QQmlEngine> m_engine;
    std::function<QString()> m_workspaceFolder;
};

}  // namespace qm
