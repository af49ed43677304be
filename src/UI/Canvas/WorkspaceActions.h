#pragma once

#include <expected>
#include <functional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace qm {

class CanvasStore;
class ErrorCenter;
class FolderPicker;
class WorkspaceStore;

// The workspace commands the toolbar and the gallery share: create from a chosen
// folder, switch, rename, delete and reveal, each addressed by workspace id and
// reported through toasts. The asynchronous ones run as detached tasks that
// re-check this object afterwards; nothing is guarded against running twice, the
// canvas store keeps overlapping switches apart. Main thread only.
class WorkspaceActions final : public QObject {
    Q_OBJECT

public:
    // A workspace operation of the canvas store: the warnings of the canvas shown
    // afterwards, or the sentence saying why nothing happened.
    using Operation = std::function<QCoro::Task<std::expected<QStringList, QString>>(QUuid)>;

    // The strategies the container supplies. An unset operation makes its command
    // fail with a toast that says it did not happen.
    struct Operations {
        Operation switchWorkspace;
        Operation deleteWorkspace;
        // Shows a folder in the file manager.
        std::function<void(const QString&)> revealFolder;
    };

    enum class RenameNotice { silent, announced };

    // Where the two places word an outcome differently.
    struct Wording {
        // Between the name and the folder in "Every terminal in <name> … <folder>.".
        QString readyJoint;
        RenameNotice renameNotice = RenameNotice::silent;
    };

    WorkspaceActions(CanvasStore& canvas, ErrorCenter& errors, FolderPicker* folderPicker, Operations operations,
                     Wording wording, QObject* parent = nullptr);

    void switchTo(QUuid id);
    // Asks for a folder, makes a workspace of it and opens it; a cancelled panel
    // shows nothing.
    void chooseFolderAndCreate();
    // The text exactly as typed: trimming, the length cut and the uniqueness test
    // are the store's.
    void rename(QUuid id, const QString& text);
    void remove(QUuid id);
    void reveal(QUuid id);
    // What deleting the workspace would end, for its confirmation: a sentence
    // counting its terminals and agents still running (naming them when few);
    // empty when none runs.
    QString runningEndedByDelete(QUuid id) const;

private:
    QCoro::Task<void> runSwitch(QUuid id);
    QCoro::Task<void> runCreate();
    QCoro::Task<void> runDelete(QUuid id, QString folderPath);

    CanvasStore& m_canvas;
    WorkspaceStore& m_workspaces;
    QPointer<ErrorCenter> m_errors;
    FolderPicker* m_folderPicker;
    Operations m_operations;
    Wording m_wording;
};

}  // namespace qm
