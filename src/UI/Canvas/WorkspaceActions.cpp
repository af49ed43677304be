#include "UI/Canvas/WorkspaceActions.h"

#include <chrono>

#include <QSet>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Text/DisplayText.h"
#include "Platform/FolderPicker.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasNodeListModel.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr auto kWorkspaceSuccessTime = 6s;
constexpr auto kWorkspaceFailureTime = 9s;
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

WorkspaceActions::WorkspaceActions(CanvasStore& canvas, ErrorCenter& errors, FolderPicker* folderPicker,
                                   Operations operations, Wording wording, QObject* parent)
    : QObject(parent),
      m_canvas(canvas),
      m_workspaces(canvas.workspaces()),
      m_errors(&errors),
      m_folderPicker(folderPicker),
      m_operations(std::move(operations)),
      m_wording(std::move(wording)) {}

void WorkspaceActions::switchTo(QUuid id) { runSwitch(id); }

QCoro::Task<void> WorkspaceActions::runSwitch(QUuid id) {
    QPointer<WorkspaceActions> self(this);
    std::expected<QStringList, QString> result = std::unexpected(kSwitchUnavailable);
    if (m_operations.switchWorkspace) result = co_await m_operations.switchWorkspace(id);
    if (!self || !self->m_errors) co_return;
    if (!result) {
        self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace couldn't open"), result.error()),
                             kWorkspaceFailureTime);
        co_return;
    }
    for (const QString& warning : result->mid(0, kShownSwitchWarnings)) {
        self->m_errors->post(Toast::make(ToastStyle::warning, QStringLiteral("A saved agent wasn't reopened"), warning),
                             kWorkspaceSuccessTime);
    }
}

void WorkspaceActions::chooseFolderAndCreate() { runCreate(); }

QCoro::Task<void> WorkspaceActions::runCreate() {
    QPointer<WorkspaceActions> self(this);
    if (!m_folderPicker) co_return;
    const std::optional<QString> folder = co_await m_folderPicker->chooseFolder();
    if (!self || !folder) co_return;
    const auto fail = [&](const QString& message) {
        if (self->m_errors) {
            self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't created"), message),
                                 kWorkspaceFailureTime);
        }
    };
    const auto created = self->m_workspaces.create(*folder);
    if (!created) {
        fail(describe(created.error()));
        co_return;
    }
    const QuillmereWorkspace workspace = *created;
    std::expected<QStringList, QString> switched = std::unexpected(kSwitchUnavailable);
    if (self->m_operations.switchWorkspace) switched = co_await self->m_operations.switchWorkspace(workspace.id);
    if (!self) co_return;
    if (!switched) {
        // The record stays: its card offers the switch again.
        fail(switched.error());
        co_return;
    }
    self->m_canvas.persist();
    if (self->m_errors) {
        self->m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("Workspace ready"),
                                         QStringLiteral("Every terminal in ") + workspace.name +
                                             self->m_wording.readyJoint + workspace.folderPath + QStringLiteral(".")),
                             kWorkspaceSuccessTime);
    }
}

void WorkspaceActions::rename(QUuid id, const QString& text) {
    const auto renamed = m_workspaces.rename(id, text);
    if (!m_errors) return;
    if (!renamed) {
        m_errors->post(
            Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't renamed"), describe(renamed.error())),
            kWorkspaceFailureTime);
    } else if (m_wording.renameNotice == RenameNotice::announced) {
        m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("Workspace renamed"), renamed->name),
                       kWorkspaceSuccessTime);
    }
}

QString WorkspaceActions::runningEndedByDelete(QUuid id) const {
    const TerminalManager& terminals = m_canvas.terminals();
    const auto isRunning = [&](const QUuid& sessionID) {
        const TerminalSession* session = terminals.session(sessionID);
        const AgentChatSession* chat = m_canvas.chats().session(sessionID);
        return (session && session->isRunning()) || (chat && chat->isRunning());
    };
    QStringList names;
    QSet<QUuid> onCards;
    // Only the active workspace's cards are in memory; the others' sessions are
    // found by their workspace below.
    if (m_workspaces.activeWorkspaceID() == id) {
        for (const CanvasNode& node : m_canvas.nodes()) {
            const auto* terminal = std::get_if<TerminalNodeContent>(&node.content);
            if (!terminal) continue;
            onCards.insert(terminal->sessionID);
            if (isRunning(terminal->sessionID))
                names.append(runningProgramName(CanvasNodeListModel::cardTitle(m_canvas, node), terminal->agent));
        }
    }
    for (const QUuid& sessionID : terminals.sessionIDs(id)) {
        const TerminalSession* session = terminals.session(sessionID);
        if (!session || onCards.contains(sessionID) || !isRunning(sessionID)) continue;
        names.append(runningProgramName(DisplayText::withoutControlOrBidiCharacters(session->title()), session->agent));
    }
    return runningProgramsSentence(names);
}

void WorkspaceActions::remove(QUuid id) {
    // The toast names the folder the record had when the delete began.
    const auto workspace = m_workspaces.workspace(id);
    runDelete(id, workspace ? workspace->folderPath : QString());
}

QCoro::Task<void> WorkspaceActions::runDelete(QUuid id, QString folderPath) {
    QPointer<WorkspaceActions> self(this);
    std::expected<QStringList, QString> result = std::unexpected(kDeleteUnavailable);
    if (m_operations.deleteWorkspace) result = co_await m_operations.deleteWorkspace(id);
    if (!self || !self->m_errors) co_return;
    if (result) {
        self->m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("Workspace deleted"),
                                         folderPath + QStringLiteral(" and its files were not changed.")),
                             kWorkspaceSuccessTime);
    } else {
        self->m_errors->post(Toast::make(ToastStyle::error, QStringLiteral("Workspace wasn't deleted"), result.error()),
                             kWorkspaceFailureTime);
    }
}

void WorkspaceActions::reveal(QUuid id) {
    const auto workspace = m_workspaces.workspace(id);
    if (workspace && m_operations.revealFolder) m_operations.revealFolder(workspace->folderPath);
}

}  // namespace qm
