#include "Remote/Operations/RemoteSessionCreator.h"

#include <array>
#include <utility>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalAgentLaunchConfiguration.h"
#include "Agents/Kinds/TerminalLaunchError.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Remote/Operations/RemoteTerminalSubmission.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

// The phone's kinds name the card kinds one for one.
constexpr std::array<std::pair<RemoteAgentKind, AgentKind>, 7> kCreatedKinds{{
    {RemoteAgentKind::terminal, AgentKind::shell},
    {RemoteAgentKind::claude, AgentKind::claude},
    {RemoteAgentKind::codex, AgentKind::codex},
    {RemoteAgentKind::gemini, AgentKind::gemini},
    {RemoteAgentKind::opencode, AgentKind::opencode},
    {RemoteAgentKind::cursor, AgentKind::cursor},
    {RemoteAgentKind::grok, AgentKind::grok},
}};

AgentKind createdKind(RemoteAgentKind kind) {
    for (const auto& [remote, agent] : kCreatedKinds)
        if (remote == kind) return agent;
    return AgentKind::shell;
}

QString startFailureText(AgentKind agent, const TerminalLaunchError& error) {
    return QStringLiteral("Couldn't start ") + displayName(agent) + QStringLiteral(": ") + describe(error);
}

QString upperUuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace

RemoteSessionCreator::RemoteSessionCreator(const RemoteBridgeServices& services, RemoteBridgeHost& host,
                                           QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteSessionCreator::~RemoteSessionCreator() = default;

QCoro::Task<RemoteResponse> RemoteSessionCreator::create(RemoteArgs args, qint64 id) {
    if (!args.agent) co_return RemoteResponse::failure(id, QStringLiteral("Pick an agent."));
    const QPointer<RemoteSessionCreator> self(this);
    const AgentKind agent = createdKind(*args.agent);
    const QUuid wanted(args.workspaceId.value_or(QString()));
    if (!wanted.isNull() && m_services.workspaces.activeWorkspaceID() != wanted) {
        auto switching = m_host.switchWorkspace(wanted);
        const bool switched = co_await switching;
        if (!self) co_return RemoteResponse::failure(id, QStringLiteral("Your computer couldn't open that workspace."));
        if (!switched)
            co_return RemoteResponse::failure(id, QStringLiteral("Your computer couldn't open that workspace."));
    }
    if (!m_services.workspaces.activeWorkspace())
        co_return RemoteResponse::failure(id, QStringLiteral("Open a workspace on your computer first."));

    auto preparing = m_services.canvas.terminals().prepareExecutable(agent);
    const TerminalManager::ExecutableResult executable = co_await preparing;
    if (!self) co_return RemoteResponse::failure(id, QStringLiteral("Open a workspace on your computer first."));
    if (!executable) co_return RemoteResponse::failure(id, startFailureText(agent, executable.error()));
    // The workspace may have closed while the program was looked up.
    const std::optional<QuillmereWorkspace> workspace = m_services.workspaces.activeWorkspace();
    if (!workspace) co_return RemoteResponse::failure(id, QStringLiteral("Open a workspace on your computer first."));

    std::optional<TerminalPresentationMode> presentation;
    if (agent != AgentKind::shell) presentation = TerminalPresentationMode::tui;
    const std::expected<CanvasNode, TerminalLaunchError> card =
        m_services.canvas.addPreparedTerminal(agent, *executable, workspace->folderPath, std::nullopt,
                                              TerminalAgentLaunchConfiguration{}, std::nullopt, presentation);
    if (!card) co_return RemoteResponse::failure(id, startFailureText(agent, card.error()));
    const QUuid cardID = card->id;

    auto delivering = deliverFirstPrompt(cardID, args.text.value_or(QString()).trimmed());
    co_await delivering;
    if (!self) co_return RemoteResponse::failure(id, QStringLiteral("Open a workspace on your computer first."));
    m_host.pushChanges(RemoteSnapshotPass::whenDue);
    co_return RemoteResponse(id, true, std::nullopt, m_host.makeSnapshot(), std::nullopt, upperUuidText(cardID));
}

QCoro::Task<> RemoteSessionCreator::deliverFirstPrompt(QUuid cardID, QString prompt) {
    m_host.ensureChatStarted(cardID);
    TerminalSession* terminal = m_services.terminals.session(cardID);
    if (prompt.isEmpty() || !terminal) co_return;
    if (AgentChatSession* chat = m_services.chats.session(cardID)) {
        // Whatever became of it shows in the card; the card exists either way.
        auto sending = chat->send(prompt);
        (void)co_await sending;
        co_return;
    }
    TerminalSession::InjectionRequest request;
    request.prompt = prompt;
    request.submit = true;
    request.composerRequirement = TerminalInjectionComposerRequirement::empty;
    request.awaitsReadyComposer = false;
    // Written now or once the terminal is ready; a refusal is the terminal's to show.
    const TerminalDeliveryTicket ticket = terminal->inject(std::move(request));
    recordWhenWritten(ticket, *terminal, m_services.terminalTasks, m_services.clock, prompt, RemoteEnter::withPrompt);
}

}  // namespace qm
