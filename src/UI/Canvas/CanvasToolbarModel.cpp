#include "UI/Canvas/CanvasToolbarModel.h"

#include <chrono>

#include <QVariantMap>

#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "UI/Canvas/CanvasNodeListModel.h"
#include "UI/Settings/UpdateStatusModel.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr auto kAgentFailureTime = 9s;

}  // namespace

CanvasToolbarModel::CanvasToolbarModel(CanvasStore& canvas, ErrorCenter& errors, AppState* state, ReportCenter* reports,
                                       FolderPicker* folderPicker, Actions actions, QObject* parent)
    : QObject(parent),
      m_canvas(canvas),
      m_workspaces(canvas.workspaces()),
      m_errors(&errors),
      m_state(state),
      m_reports(reports),
      m_actions(std::move(actions)),
      m_workspaceActions(
          canvas, errors, folderPicker,
          {.switchWorkspace = m_actions.switchWorkspace,
           .deleteWorkspace = m_actions.deleteWorkspace,
           .revealFolder = m_actions.revealFolder},
          {.readyJoint = QStringLiteral(" opens in "), .renameNotice = WorkspaceActions::RenameNotice::silent}) {
    connect(&m_workspaces, &WorkspaceStore::workspacesChanged, this, &CanvasToolbarModel::workspacesChanged);
    connect(&m_workspaces, &WorkspaceStore::activeWorkspaceIDChanged, this, &CanvasToolbarModel::workspacesChanged);
}

void CanvasToolbarModel::setUpdates(UpdateStatusModel* updates) {
    if (m_updates == updates) return;
    disconnect(m_updatesConnection);
    m_updates = updates;
    if (updates)
        m_updatesConnection =
            connect(updates, &UpdateStatusModel::changed, this, &CanvasToolbarModel::updateAvailableChanged);
    Q_EMIT updatesChanged();
    Q_EMIT updateAvailableChanged();
}

bool CanvasToolbarModel::updateAvailable() const { return m_updates && m_updates->available(); }

bool CanvasToolbarModel::hasActiveWorkspace() const { return m_workspaces.activeWorkspace().has_value(); }

QString CanvasToolbarModel::activeWorkspaceName() const {
    const auto active = m_workspaces.activeWorkspace();
    return active ? active->name : QString();
}

int CanvasToolbarModel::workspaceCount() const { return static_cast<int>(m_workspaces.workspaces().size()); }

QVariantList CanvasToolbarModel::recentWorkspaces() const {
    QVariantList list;
    const auto active = m_workspaces.activeWorkspaceID();
    for (const QuillmereWorkspace& workspace : m_workspaces.recentWorkspaces()) {
        list.append(QVariantMap{{QStringLiteral("workspaceID"), workspace.id.toString(QUuid::WithoutBraces)},
                                {QStringLiteral("name"), workspace.name},
                                {QStringLiteral("active"), active == workspace.id}});
    }
    return list;
}

QVariantList CanvasToolbarModel::agentKinds() const {
    QVariantList list;
    for (const AgentProfile& profile : agentProfiles()) {
        const AgentKind kind = profile.kind;
        CanvasNode node;
        node.content = TerminalNodeContent{QUuid(), kind};
        list.append(QVariantMap{{QStringLiteral("kind"), static_cast<int>(kind)},
                                {QStringLiteral("name"), displayName(kind)},
                                {QStringLiteral("symbol"), CanvasNodeListModel::headerSymbol(node)}});
    }
    return list;
}

void CanvasToolbarModel::showGallery() {
    m_canvas.persist();
    m_workspaces.setShowingGallery(true);
}

void CanvasToolbarModel::addAgent(int kind) {
    const auto profiles = agentProfiles();
    if (kind < 0 || kind >= int(profiles.size())) return;
    const AgentKind agent = profiles[std::size_t(kind)].kind;
    if (m_actions.openAgent) {
        m_actions.openAgent(agent);
    } else if (m_errors) {
        m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Couldn't open ") + displayName(agent),
                                   QStringLiteral("Agent cards cannot be opened in this build.")),
                       kAgentFailureTime);
    }
}

void CanvasToolbarModel::addBrowser() {
    if (const std::optional<QString> refusal = m_canvas.browserCardRefusal()) {
        if (m_errors)
            m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Couldn't open a browser card"), *refusal),
                           kAgentFailureTime);
        return;
    }
    m_canvas.addBrowserCommitted(std::nullopt, std::nullopt, false, false);
}

void CanvasToolbarModel::captureScreen() {
    if (m_actions.captureScreen) m_actions.captureScreen();
}

void CanvasToolbarModel::captureCanvas() {
    if (m_actions.captureCanvas) m_actions.captureCanvas();
}

void CanvasToolbarModel::reportIssue() {
    if (m_reports) m_reports->present(ReportKind::bug, QString());
}

void CanvasToolbarModel::openSettings() {
    if (m_state) m_state->setShowSettings(true);
}

void CanvasToolbarModel::switchTo(const QString& workspaceID) {
    const QUuid id = QUuid::fromString(workspaceID);
    if (id.isNull()) return;
    m_workspaceActions.switchTo(id);
}

void CanvasToolbarModel::chooseFolderAndCreate() { m_workspaceActions.chooseFolderAndCreate(); }

void CanvasToolbarModel::commitRename(const QString& text) {
    const auto active = m_workspaces.activeWorkspaceID();
    if (active) m_workspaceActions.rename(*active, text);
}

QString CanvasToolbarModel::runningEndedByDelete() const {
    const auto active = m_workspaces.activeWorkspaceID();
    return active ? m_workspaceActions.runningEndedByDelete(*active) : QString();
}

void CanvasToolbarModel::commitDelete() {
    const auto active = m_workspaces.activeWorkspaceID();
    if (active) m_workspaceActions.remove(*active);
}

void CanvasToolbarModel::showFolder() {
    const auto active = m_workspaces.activeWorkspaceID();
    if (active) m_workspaceActions.reveal(*active);
}

UpdateStatusModel* CanvasToolbarModel::updates() const { return m_updates; }

}  // namespace qm
