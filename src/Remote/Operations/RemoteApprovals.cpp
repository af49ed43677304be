#include "Remote/Operations/RemoteApprovals.h"

#include <algorithm>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

const QString kQuestionPrefix = QStringLiteral("question:");

QString requestGoneText() { return QStringLiteral("That request isn't waiting anymore."); }

}  // namespace

RemoteApprovals::RemoteApprovals(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteApprovals::~RemoteApprovals() = default;

RemoteResponse RemoteApprovals::respond(const RemoteArgs& args, qint64 id) {
    const TerminalSession* terminal = m_host.session(args.sessionId);
    AgentChatSession* chat = terminal ? m_services.chats.session(terminal->id) : nullptr;
    if (!chat || !args.approvalId || !args.optionId) return RemoteResponse::failure(id, requestGoneText());
    if (args.approvalId->startsWith(kQuestionPrefix))
        return answerQuestion(*chat, args.approvalId->mid(kQuestionPrefix.size()), *args.optionId, id);

    const QList<AgentPermissionRequest> pending = chat->transcript().pendingPermissions();
    const auto request = std::ranges::find(pending, *args.approvalId, &AgentPermissionRequest::id);
    if (request == pending.end()) return RemoteResponse::failure(id, requestGoneText());
    const auto option = std::ranges::find(request->options, *args.optionId, &AgentPermissionOption::id);
    if (option == request->options.end()) return RemoteResponse::failure(id, requestGoneText());
    // Without an adapter nothing can take the choice; the phone still sees the state now.
    (void)chat->respond(*request, *option);
    return m_host.okWithSnapshot(id);
}

RemoteResponse RemoteApprovals::answerQuestion(AgentChatSession& chat, const QString& questionID,
                                               const QString& optionID, qint64 id) {
    const QStringList parts = optionID.split(QChar(separator));
    const QList<AgentChatQuestionRequest>& questions = chat.transcript().pendingQuestions;
    const auto question = std::ranges::find(questions, questionID, &AgentChatQuestionRequest::id);
    if (parts.size() != 2 || question == questions.end())
        return RemoteResponse::failure(id, QStringLiteral("That question isn't waiting anymore."));
    const QHash<QString, QStringList> answers{{parts[0], QStringList{parts[1]}}};
    if (!chat.respond(*question, answers, false))
        return RemoteResponse::failure(id, QStringLiteral("That question changed. Look at it again."));
    return m_host.okWithSnapshot(id);
}

QCoro::Task<bool> RemoteApprovals::switchWorkspace(QUuid id) {
    const QPointer<RemoteApprovals> self(this);
    for (int attempt = 0; attempt < switchAttempts; ++attempt) {
        // Its outcome is read back from the store below.
        auto switching = m_services.canvas.switchWorkspace(id);
        (void)co_await switching;
        if (!self) co_return false;
        if (m_services.workspaces.activeWorkspaceID() == id) co_return true;
        auto pause = m_services.clock.sleep(switchPause);
        co_await pause;
        if (!self) co_return false;
    }
    co_return m_services.workspaces.activeWorkspaceID() == id;
}

QCoro::Task<bool> RemoteApprovals::bringWorkspaceForward(QUuid sessionID) {
    const std::optional<QUuid> workspace = m_services.terminals.workspaceID(sessionID);
    if (!workspace || *workspace == m_services.workspaces.activeWorkspaceID()) co_return true;
    auto switching = switchWorkspace(*workspace);
    co_return co_await switching;
}

}  // namespace qm
