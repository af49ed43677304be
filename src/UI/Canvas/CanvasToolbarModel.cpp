#include "UI/Canvas/CanvasToolbarModel.h"

#include <chrono>

#include <QSet>
#include <QVariantMap>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Foundation/Text/DisplayText.h"
#include "Platform/FolderPicker.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasNodeListModel.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr auto kSuccessTime = 6s;
constexpr auto kFailureTime = 9s;
constexpr qsizetype kShownSwitchWarnings = 2;
// Up to this many running programs are named in the delete confirmation; more are counted.
constexpr qsizetype kNamedRunningPrograms = 3;

const QString kSwitchUnavailable = QStringLiteral("Switching workspaces is not available in this build.");
const QString kDeleteUnavailable = QStringLiteral("Deleting workspaces is not available in this build.");

// A running program as the delete confirmation names it: its title, and its agent
// where the title does not already say it.
QString runningProgramName(const QString& title, AgentKind agent) {
    const QString agentName = displayName(agent);
    if (title.isEmpty() || title == agentName) return agentName;
    return title + QStringLiteral(" (") + agentName + QStringLiteral(")");
}

QString runningProgramsSentence(const QStringList& names) {
    if (names.isEmpty()) return {};
    QString sentence =
        names.size() == 1
            ? QStringLiteral("1 terminal or agent is still running here. Deleting the workspace ends it")
            : QStringLiteral("%1 terminals or agents are still running here. Deleting the workspace ends them")
                  .arg(names.size());
    if (names.size() <= kNamedRunningPrograms) sentence += QStringLiteral(": ") + names.join(QStringLiteral(", "));
    return sentence + QStringLiteral(".");
}

}  // namespace

CanvasToolbarModel::CanvasToolbarModel(CanvasStore& canvas, ErrorCenter& errors, AppState* state, ReportCenter* reports,
                                       FolderPicker* folderPicker, Actions actions, QObject* parent)
    : QObject(parent),
      m_canvas(canvas),
      m_workspaces(canvas.workspaces()),
      m_errors(&errors),
      m_state(state),
      m_reports(reports),
      m_folderPicker(folderPicker),
      m_actions(std::move(actions)) {
    connect(&m_workspaces, &WorkspaceStore::workspacesChanged, this, &CanvasToolbarModel::workspacesChanged);
    connect(&m_workspaces, &WorkspaceStore::activeWorkspaceIDChanged, this, &CanvasToolbarModel::workspacesChanged);
}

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
                       kFailureTime);
    }
}

void CanvasToolbarModel::addBrowser() { m_canvas.addBrowserCommitted(std::nullopt, std::nullopt, false, false); }

void CanvasToolbarModel::captureScreen() {
    if (m_actions.captureScreen) m_actions.captureScreen();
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
    runSwitch(id);
}

QCoro::Task<void> CanvasToolbarModel::runSwitch(QUuid id) {
    QPointer<CanvasToolbarModel> self(this);
    std::expected<QStringList, QString> result = std::unexpected(kSwitchUnavailable);
    if (m_actions.switchWorkspace) result = co_await m_actions.switchWorkspace(id);
    if (!self || !self->m_errors) co_return;
    if (!result) {
        self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace couldn't open"), result.error()),
                             kFailureTime);
        co_return;
    }
    for (const QString& warning : result->mid(0, kShownSwitchWarnings)) {
        self->m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warning),
                             kSuccessTime);
    }
}

void CanvasToolbarModel::chooseFolderAndCreate() { runCreate(); }

QCoro::Task<void> CanvasToolbarModel::runCreate() {
    QPointer<CanvasToolbarModel> self(this);
    if (!m_folderPicker) co_return;
    const std::optional<QString> folder = co_await m_folderPicker->chooseFolder();
    if (!self || !folder) co_return;
    const auto fail = [&](const QString& message) {
        if (self->m_errors) {
            self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't created"), message),
                                 kFailureTime);
        }
    };
    const auto created = self->m_workspaces.create(*folder);
    if (!created) {
        fail(describe(created.error()));
        co_return;
    }
    const QuillmereWorkspace workspace = *created;
    std::expected<QStringList, QString> switched = std::unexpected(kSwitchUnavailable);
    if (self->m_actions.switchWorkspace) switched = co_await self->m_actions.switchWorkspace(workspace.id);
    if (!self) co_return;
    if (!switched) {
        fail(switched.error());
        co_return;
    }
    self->m_canvas.persist();
    if (self->m_errors) {
        self->m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("Workspace ready"),
                                         QStringLiteral("Every terminal in ") + workspace.name +
                                             QStringLiteral(" opens in ") + workspace.folderPath + QStringLiteral(".")),
                             kSuccessTime);
    }
}

void CanvasToolbarModel::commitRename(const QString& text) {
    const auto active = m_workspaces.activeWorkspaceID();
    if (!active) return;
    const auto renamed = m_workspaces.rename(*active, text);
    if (!renamed && m_errors) {
        m_errors->post(
            Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't renamed"), describe(renamed.error())),
            kFailureTime);
    }
}

QString CanvasToolbarModel::runningEndedByDelete() const {
    const auto active = m_workspaces.activeWorkspaceID();
    if (!active) return {};
    const TerminalManager& terminals = m_canvas.terminals();
    const auto isRunning = [&](const QUuid& sessionID) {
        const TerminalSession* session = terminals.session(sessionID);
        const AgentChatSession* chat = m_canvas.chats().session(sessionID);
        return (session && session->isRunning()) || (chat && chat->isRunning());
    };
    QStringList names;
    QSet<QUuid> onCards;
    for (const CanvasNode& node : m_canvas.nodes()) {
        const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
        if (!terminal) continue;
        onCards.insert(terminal->sessionID);
        if (isRunning(terminal->sessionID))
            names.append(runningProgramName(CanvasNodeListModel::cardTitle(m_canvas, node), terminal->agent));
    }
    // The workspace's sessions on no card end with it as well.
    for (const QUuid& sessionID : terminals.sessionIDs(*active)) {
        const TerminalSession* session = terminals.session(sessionID);
        if (!session || onCards.contains(sessionID) || !isRunning(sessionID)) continue;
        names.append(runningProgramName(DisplayText::withoutControlOrBidiCharacters(session->title()), session->agent));
    }
    return runningProgramsSentence(names);
}

void CanvasToolbarModel::commitDelete() {
    const auto active = m_workspaces.activeWorkspace();
    if (!active) return;
    runDelete(active->id, active->folderPath);
}

QCoro::Task<void> CanvasToolbarModel::runDelete(QUuid id, QString folderPath) {
    QPointer<CanvasToolbarModel> self(this);
    std::expected<QStringList, QString> result = std::unexpected(kDeleteUnavailable);
    if (m_actions.deleteWorkspace) result = co_await m_actions.deleteWorkspace(id);
    if (!self || !self->m_errors) co_return;
    if (result) {
        self->m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("Workspace deleted"),
                                         folderPath + QStringLiteral(" and its files were not changed.")),
                             kSuccessTime);
    } else {
        self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't deleted"), result.error()),
                             kFailureTime);
    }
}

void CanvasToolbarModel::showFolder() {
    const auto active = m_workspaces.activeWorkspace();
    if (active && m_actions.revealFolder) m_actions.revealFolder(active->folderPath);
}

}  // namespace qm
