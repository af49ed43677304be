#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "UI/Canvas/WorkspaceActions.h"

namespace qm {

class AgentChatRowListModel;
class CanvasStore;
class ErrorCenter;
class FolderPicker;
class UpdateStatusModel;
class WorkspaceStore;
struct WorkspaceCanvasSummary;

// The workspace gallery: one card per workspace, most recently opened first, the
// layout presets it shows, and its commands with the state of its rename and
// delete questions. A card's summary is read from its canvas file whenever the
// workspaces change (a few small files, on the main thread). The commands are the
// shared `WorkspaceActions`, worded as the gallery words them. Main thread only.
class WorkspaceGalleryModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Chat/AgentChatRowListModel.h")
    Q_MOC_INCLUDE("UI/Settings/UpdateStatusModel.h")
    Q_PROPERTY(qm::AgentChatRowListModel* cards READ cards CONSTANT)
    Q_PROPERTY(qm::AgentChatRowListModel* presets READ presets CONSTANT)
    Q_PROPERTY(bool hasActiveWorkspace READ hasActiveWorkspace NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeName READ activeName NOTIFY workspacesChanged)
    // The update center as the update button shows it; null until the application sets it.
    Q_PROPERTY(qm::UpdateStatusModel* updates READ updates NOTIFY updatesChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool renaming READ renaming NOTIFY renamingChanged)
    Q_PROPERTY(QString renameText READ renameText NOTIFY renamingChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)
    Q_PROPERTY(QString deleteRunningNotice READ deleteRunningNotice NOTIFY deletingChanged)

public:
    WorkspaceGalleryModel(CanvasStore& canvas, ErrorCenter& errors, FolderPicker* folderPicker,
                          WorkspaceActions::Operations operations, QObject* parent = nullptr);
    ~WorkspaceGalleryModel() override;

    // Keyed by workspace id: "name" and "folderPath" as one line each, "summaryLine"
    // ("1 terminal · 0 browsers"), "layoutMode" (a mode's stored word; autoGrid for
    // one the file names wrongly), "isActive", "canDelete".
    AgentChatRowListModel* cards() const { return m_cards; }
    // Every layout mode in order, keyed by its stored word: "name".
    AgentChatRowListModel* presets() const { return m_presets; }
    bool hasActiveWorkspace() const;
    // One line, for "Open <name>".
    QString activeName() const;
    UpdateStatusModel* updates() const;
    void setUpdates(UpdateStatusModel* updates);
    // A release is there to install: the update button shows.
    bool updateAvailable() const;
    bool renaming() const { return m_renameTarget.has_value(); }
    QString renameText() const { return m_renameText; }
    bool deleting() const { return m_deleteTarget.has_value(); }
    // What deleting the workspace asked about would end; empty when nothing runs.
    QString deleteRunningNotice() const;

    // "1 terminal · 0 browsers", "2 agents · 1 terminal · 1 browser".
    static QString summaryLine(const WorkspaceCanvasSummary& summary);

    Q_INVOKABLE void open(const QString& workspaceID);
    Q_INVOKABLE void openActive();
    Q_INVOKABLE void chooseFolderAndCreate();
    Q_INVOKABLE void reveal(const QString& workspaceID);
    // Asks for the workspace's new name, starting from its current one.
    Q_INVOKABLE void beginRename(const QString& workspaceID);
    // Renames the workspace asked about to the text as typed, and closes the question
    // whatever the outcome.
    Q_INVOKABLE void commitRename(const QString& text);
    Q_INVOKABLE void cancelRename();
    Q_INVOKABLE void beginDelete(const QString& workspaceID);
    // Closes the question, then deletes the workspace it was about.
    Q_INVOKABLE void commitDelete();
    Q_INVOKABLE void cancelDelete();

Q_SIGNALS:
    void workspacesChanged();
    void renamingChanged();
    void deletingChanged();
    void updatesChanged();
    void updateAvailableChanged();

private:
    void refresh();

    WorkspaceStore& m_workspaces;
    WorkspaceActions m_actions;
    AgentChatRowListModel* m_cards;
    AgentChatRowListModel* m_presets;
    std::optional<QUuid> m_renameTarget;
    QString m_renameText;
    std::optional<QUuid> m_deleteTarget;
    QPointer<UpdateStatusModel> m_updates;
    QMetaObject::Connection m_updatesConnection;
};

}  // namespace qm
