#pragma once

#include <functional>

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "UI/Canvas/WorkspaceActions.h"

namespace qm {

class AppState;
class CanvasStore;
class ErrorCenter;
class FolderPicker;
class ReportCenter;
class UpdateStatusModel;
class WorkspaceStore;
enum class AgentKind;

// The canvas toolbar's state and commands: the active workspace and the workspace
// menu, the add menu, and the workspace, report and settings commands. The workspace
// flows are the shared `WorkspaceActions`, worded as the toolbar words them and
// applied to the workspace active when a command runs. Main thread only.
class CanvasToolbarModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Settings/UpdateStatusModel.h")
    Q_PROPERTY(bool hasActiveWorkspace READ hasActiveWorkspace NOTIFY workspacesChanged)
    Q_PROPERTY(QString activeWorkspaceName READ activeWorkspaceName NOTIFY workspacesChanged)
    Q_PROPERTY(int workspaceCount READ workspaceCount NOTIFY workspacesChanged)
    Q_PROPERTY(QVariantList recentWorkspaces READ recentWorkspaces NOTIFY workspacesChanged)
    Q_PROPERTY(QVariantList agentKinds READ agentKinds CONSTANT)
    // The update center as the update button shows it; null until the application sets it.
    Q_PROPERTY(qm::UpdateStatusModel* updates READ updates NOTIFY updatesChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

public:
    using WorkspaceOperation = WorkspaceActions::Operation;

    // The strategies the container supplies. An unset one makes its command fail
    // with a toast that says it did not happen.
    struct Actions {
        WorkspaceOperation switchWorkspace;
        WorkspaceOperation deleteWorkspace;
        // Opens an agent card of that kind; reports its own failures.
        std::function<void(AgentKind)> openAgent;
        std::function<void()> captureScreen;
        // Captures the application's window, drawings included, as a new image card.
        std::function<void()> captureCanvas;
        // Shows a folder in the file manager.
        std::function<void(const QString&)> revealFolder;
    };

    CanvasToolbarModel(CanvasStore& canvas, ErrorCenter& errors, AppState* state, ReportCenter* reports,
                       FolderPicker* folderPicker, Actions actions, QObject* parent = nullptr);

    bool hasActiveWorkspace() const;
    QString activeWorkspaceName() const;
    int workspaceCount() const;
    // Most recently opened first: "workspaceID", "name", "active".
    QVariantList recentWorkspaces() const;
    // The add menu's agents in order: "kind" (index), "name", "symbol".
    QVariantList agentKinds() const;
    UpdateStatusModel* updates() const { return m_updates; }
    void setUpdates(UpdateStatusModel* updates);
    // A release is there to install: the update button and the divider before it show.
    bool updateAvailable() const;

    Q_INVOKABLE void showGallery();
    Q_INVOKABLE void addAgent(int kind);
    Q_INVOKABLE void addBrowser();
    Q_INVOKABLE void captureScreen();
    Q_INVOKABLE void captureCanvas();
    Q_INVOKABLE void reportIssue();
    Q_INVOKABLE void openSettings();

    Q_INVOKABLE void switchTo(const QString& workspaceID);
    Q_INVOKABLE void chooseFolderAndCreate();
    // Renames whatever workspace is active now to the text as typed.
    Q_INVOKABLE void commitRename(const QString& text);
    // What deleting the active workspace would end, for its confirmation: a sentence
    // counting its terminals and agents still running (naming them when few); empty
    // when none runs.
    Q_INVOKABLE QString runningEndedByDelete() const;
    Q_INVOKABLE void commitDelete();
    Q_INVOKABLE void showFolder();

Q_SIGNALS:
    void workspacesChanged();
    void updatesChanged();
    void updateAvailableChanged();

private:
    CanvasStore& m_canvas;
    WorkspaceStore& m_workspaces;
    QPointer<ErrorCenter> m_errors;
    QPointer<AppState> m_state;
    QPointer<ReportCenter> m_reports;
    Actions m_actions;
    WorkspaceActions m_workspaceActions;
    QPointer<UpdateStatusModel> m_updates;
    QMetaObject::Connection m_updatesConnection;
};

}  // namespace qm
