#include "Remote/Bridge/RemoteSnapshotBuilder.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/QuillmereWorkspace.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Remote/Bridge/RemoteControlBridge.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

// The protocol lists the kinds in the order the application declares them.
RemoteAgentKind snapshotAgentKind(AgentKind kind) { return static_cast<RemoteAgentKind>(static_cast<int>(kind)); }

double snapshotSeconds(AgentChatTimestamp time) { return double(time.time_since_epoch().count()) / 1e6; }

QString lowerFirst(const QString& text) {
    if (text.isEmpty()) return text;
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(first).toLower() + text.mid(first);
}

QString permissionRole(AgentPermissionOptionKind kind) {
    switch (kind) {
    case AgentPermissionOptionKind::allowOnce: return QStringLiteral("allowOnce");
    case AgentPermissionOptionKind::allowAlways: return QStringLiteral("allowSession");
    case AgentPermissionOptionKind::rejectOnce:
    case AgentPermissionOptionKind::rejectAlways: return QStringLiteral("deny");
    }
    return QStringLiteral("deny");
}

RemoteSessionState chatState(const AgentChatStatus& status) {
    switch (status.kind) {
    case AgentChatStatus::Kind::starting: return RemoteSessionState::starting;
    case AgentChatStatus::Kind::idle: return RemoteSessionState::ready;
    case AgentChatStatus::Kind::working: return RemoteSessionState::working;
    case AgentChatStatus::Kind::needsApproval: return RemoteSessionState::needsYou;
    case AgentChatStatus::Kind::exited: return RemoteSessionState::exited;
    case AgentChatStatus::Kind::failed: return RemoteSessionState::error;
    }
    return RemoteSessionState::ready;
}

}  // namespace

QString remoteIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

RemoteSnapshotBuilder::RemoteSnapshotBuilder(Sources sources) : m_sources(std::move(sources)) {}

QStringList RemoteSnapshotBuilder::features() {
    return {QStringLiteral("queue"), QStringLiteral("presentation"), QStringLiteral("append"), QStringLiteral("keys"),
            QStringLiteral("phoneView")};
}

RemoteSnapshot RemoteSnapshotBuilder::makeSnapshot() const {
    const RemoteBridgeServices& services = m_sources.services;
    RemoteSnapshot snapshot;
    Pass pass;
    pass.activeWorkspace = services.workspaces.activeWorkspaceID();
    for (const QuillmereWorkspace& workspace : services.workspaces.workspaces())
        snapshot.workspaces.append(RemoteWorkspace{workspaceIdText(workspace.id), workspace.name, workspace.folderPath,
                                                   pass.activeWorkspace == workspace.id});
    for (const TerminalTask& task : services.terminalTasks.tasks())
        if (task.state == TerminalTaskState::delivered || task.state == TerminalTaskState::running)
            pass.busy.insert(task.terminalID);

    // A fixed visiting order keeps approvals and the winning usage figure stable, so an
    // unchanged application gives an equal snapshot.
    QList<QUuid> ids = services.terminals.sessions().keys();
    std::ranges::sort(ids);
    for (const QUuid& id : ids)
        if (const TerminalSession* session = services.terminals.session(id))
            snapshot.sessions.append(sessionRow(id, *session, pass));
    std::ranges::stable_sort(snapshot.sessions, [](const RemoteSession& a, const RemoteSession& b) {
        if (a.workspaceId != b.workspaceId) return a.workspaceId < b.workspaceId;
        return a.title < b.title;
    });
    snapshot.approvals = std::move(pass.approvals);
    snapshot.agents = agentRows(snapshot.sessions, pass.usage);
    snapshot.mac = RemoteMacInfo{m_sources.macId, m_sources.macName, services.appVersion, features()};
    return snapshot;
}

RemoteSession RemoteSnapshotBuilder::sessionRow(const QUuid& id, const TerminalSession& session, Pass& pass) const {
    const RemoteBridgeServices& services = m_sources.services;
    RemoteSession row;
    row.id = remoteIdText(id);
    const std::optional<QUuid> workspace = services.terminals.workspaceID(id);
    if (workspace)
        row.workspaceId = workspaceIdText(*workspace);
    else if (pass.activeWorkspace)
        row.workspaceId = workspaceIdText(*pass.activeWorkspace);
    row.title = session.title();
    row.agent = snapshotAgentKind(session.agent);

    const AgentChatSession* chat = services.chats.session(id);
    std::optional<QString> conversation = session.conversationID();
    if (chat && chat->transcript().conversationID) conversation = chat->transcript().conversationID;
    row.chatTitle = m_sources.title(session, conversation);
    if (!row.chatTitle && chat) row.chatTitle = RemoteTranscriptBuilder::firstRequest(chat->transcript());

    if (chat)
        fillChatCard(row, session, chat->transcript(), pass);
    else
        fillTerminalCard(row, id, session, pass);
    return row;
}

void RemoteSnapshotBuilder::fillTerminalCard(RemoteSession& row, const QUuid& id, const TerminalSession& session,
                                             const Pass& pass) const {
    const std::optional<CanvasNode> node = m_sources.services.canvas.node(id);
    row.presentation = node && node->presentation == TerminalPresentationMode::tui ? RemotePresentation::chat
                                                                                   : RemotePresentation::terminal;
    row.isRunning = session.isRunning();
    std::optional<QString> status;
    switch (session.runtimeState()) {
    case TerminalRuntimeState::launching: row.state = RemoteSessionState::starting; break;
    case TerminalRuntimeState::needsAttention: row.state = RemoteSessionState::needsYou; break;
    case TerminalRuntimeState::exited: row.state = RemoteSessionState::exited; break;
    case TerminalRuntimeState::waitingForPrompt:
    case TerminalRuntimeState::ready:
        if (pass.busy.contains(id) || session.activitySignal().kind() == TerminalActivitySignal::Kind::busy) {
            row.state = RemoteSessionState::working;
            status = QStringLiteral("Working on your request");
        } else {
            row.state = RemoteSessionState::ready;
        }
        break;
    }
    row.statusText = session.attentionMessage() ? session.attentionMessage() : status;
}

void RemoteSnapshotBuilder::fillChatCard(RemoteSession& row, const TerminalSession& session,
                                         const AgentChatTranscript& transcript, Pass& pass) {
    row.presentation = RemotePresentation::chat;
    row.isRunning = transcript.status.kind != AgentChatStatus::Kind::exited;
    row.state = chatState(transcript.status);
    row.statusText = transcript.status.kind == AgentChatStatus::Kind::failed
                         ? std::optional<QString>(transcript.status.failureMessage)
                         : RemoteTranscriptBuilder::statusLine(transcript, row.state);

    const AgentChatUsage& usage = transcript.usage;
    if (usage.contextUsed && usage.contextSize && *usage.contextSize >= 1) {
        const double ratio = double(*usage.contextUsed) / double(*usage.contextSize);
        row.contextPercent = ratio < 0 ? 0.0 : std::round(std::min(ratio, 1.0) * 100);
    }
    // A figure that is not a number is left out: the wire refuses it, and with it the
    // whole snapshot.
    if (usage.rateLimitUtilization && std::isfinite(*usage.rateLimitUtilization * 100)) {
        const double used = *usage.rateLimitUtilization * 100;
        row.rateLimitPercent = std::round(used);
        if (usage.rateLimitResetsAt) row.rateLimitResetsAt = snapshotSeconds(*usage.rateLimitResetsAt);
        pass.usage[std::size_t(row.agent)] = Usage{std::round(std::max(100 - used, 0.0)), row.rateLimitResetsAt};
    }

    for (const AgentPermissionRequest& request : transcript.pendingPermissions())
        pass.approvals.append(permissionApproval(request, session, transcript));
    for (const AgentChatQuestionRequest& question : transcript.pendingQuestions)
        pass.approvals.append(questionApproval(question, row.id));
}

RemoteApproval RemoteSnapshotBuilder::permissionApproval(const AgentPermissionRequest& request,
                                                         const TerminalSession& session,
                                                         const AgentChatTranscript& transcript) {
    RemoteApproval approval;
    approval.id = request.id;
    approval.sessionId = remoteIdText(session.id);
    approval.kind = RemoteApprovalKind::permission;
    approval.title = session.title() + QStringLiteral(" (") + displayName(session.agent) +
                     QStringLiteral(") wants to ") + lowerFirst(request.title);
    approval.detail = RemoteTranscriptBuilder::permissionDetail(request, transcript);
    for (const AgentPermissionOption& option : request.options)
        approval.options.append(RemoteApprovalOption{option.id, option.label, permissionRole(option.kind)});
    return approval;
}

RemoteApproval RemoteSnapshotBuilder::questionApproval(const AgentChatQuestionRequest& question,
                                                       const QString& sessionId) {
    RemoteApproval approval;
    approval.id = QStringLiteral("question:") + question.id;
    approval.sessionId = sessionId;
    approval.kind = RemoteApprovalKind::question;
    const AgentChatQuestionField* field = question.fields.isEmpty() ? nullptr : &question.fields.first();
    if (question.fields.size() == 1 && !field->secret && !field->multiple) {
        for (const AgentChatQuestionField::Option& option : field->options)
            approval.options.append(
                RemoteApprovalOption{field->id + QChar(RemoteControlBridge::fieldSeparator) + option.id, option.label,
                                     QStringLiteral("answer")});
    }
    approval.title = field && !field->title.isEmpty() ? field->title : question.title;
    approval.detail = approval.options.isEmpty() ? QStringLiteral("Answer this one on your computer.") : field->detail;
    return approval;
}

QList<RemoteAgent> RemoteSnapshotBuilder::agentRows(const QList<RemoteSession>& sessions,
                                                    const std::array<std::optional<Usage>, 7>& usage) {
    QList<RemoteAgent> agents;
    for (const auto& [kind, name] : RemoteEnumCases<RemoteAgentKind>::values) {
        RemoteAgent agent;
        agent.id = kind;
        for (const RemoteSession& row : sessions) {
            if (row.agent != kind) continue;
            ++agent.totalSessions;
            if (row.state == RemoteSessionState::working || row.state == RemoteSessionState::needsYou)
                ++agent.runningSessions;
        }
        const std::optional<Usage>& entry = usage[std::size_t(kind)];
        if (agent.totalSessions == 0 && !entry && kind == RemoteAgentKind::terminal) continue;
        if (entry) {
            agent.usageLeftPercent = entry->left;
            agent.usageResetsAt = entry->resets;
        }
        agents.append(agent);
    }
    return agents;
}

}  // namespace qm
