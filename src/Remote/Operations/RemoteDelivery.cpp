#include "Remote/Operations/RemoteDelivery.h"

#include <QUrl>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Remote/Bridge/RemoteBridgeHost.h"
#include "Remote/Operations/RemoteTerminalSubmission.h"
#include "Terminal/Sessions/Launch/TerminalEscapedPath.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

namespace qm {

namespace {

const QString kFilesOnlyMessage = QStringLiteral("Here are the files.");

QString deliveryNotOpenText() { return QStringLiteral("That session is no longer open on your computer."); }

QString chatOutcomeText(AgentChatSubmissionOutcome outcome) {
    switch (outcome) {
    case AgentChatSubmissionOutcome::delivered: return QStringLiteral("delivered");
    case AgentChatSubmissionOutcome::steered: return QStringLiteral("steered");
    case AgentChatSubmissionOutcome::queued: return QStringLiteral("queued");
    case AgentChatSubmissionOutcome::notSent:
    case AgentChatSubmissionOutcome::failed: break;
    }
    return {};
}

QList<QUrl> fileURLs(const QStringList& files) {
    QList<QUrl> urls;
    for (const QString& file : files) urls.append(QUrl::fromLocalFile(file));
    return urls;
}

}  // namespace

RemoteDelivery::RemoteDelivery(const RemoteBridgeServices& services, RemoteBridgeHost& host, QObject* parent)
    : QObject(parent), m_services(services), m_host(host) {}

RemoteDelivery::~RemoteDelivery() = default;

TerminalSession* RemoteDelivery::session(const std::optional<QString>& id) const {
    if (!id) return nullptr;
    const QUuid uuid(*id);
    if (uuid.isNull()) return nullptr;
    return m_services.terminals.session(uuid);
}

void RemoteDelivery::ensureChatStarted(const QUuid& id) {
    if (const AgentChatSession* chat = m_services.chats.session(id); chat && chat->isRunning()) return;
    const std::optional<CanvasNode> card = m_services.canvas.node(id);
    if (card && card->presentation == TerminalPresentationMode::tui) m_services.canvas.agents().activateChat(id);
}

QString RemoteDelivery::terminalPrompt(const QString& text, const QStringList& files) {
    QStringList parts;
    if (!text.isEmpty()) parts.append(text);
    for (const QString& file : files) {
        const QString path = terminalEscapedPath(QUrl::fromLocalFile(file));
        if (!path.isEmpty()) parts.append(path);
    }
    return parts.join(QLatin1Char(' '));
}

QCoro::Task<RemoteResponse> RemoteDelivery::send(QString text, QStringList files, RemoteSubmit submit, QUuid sessionID,
                                                 qint64 id) {
    if (!m_services.terminals.session(sessionID)) co_return RemoteResponse::failure(id, deliveryNotOpenText());
    ensureChatStarted(sessionID);
    if (m_services.chats.session(sessionID)) {
        auto viaChat = sendToChat(std::move(text), std::move(files), sessionID, id);
        co_return co_await viaChat;
    }
    auto typed = typeIntoTerminal(std::move(text), std::move(files), submit, sessionID, id);
    co_return co_await typed;
}

QCoro::Task<RemoteResponse> RemoteDelivery::sendToChat(QString text, QStringList files, QUuid sessionID, qint64 id) {
    const QPointer<RemoteDelivery> self(this);
    AgentChatSession* chat = m_services.chats.session(sessionID);
    const QString title = m_services.terminals.session(sessionID)->title();
    if (!files.isEmpty()) chat->attach(fileURLs(files));
    QString message = text;
    if (message.isEmpty()) message = kFilesOnlyMessage;
    auto sending = chat->send(message);
    const AgentChatSubmissionOutcome outcome = co_await sending;
    if (!self) co_return RemoteResponse::failure(id, deliveryNotOpenText());
    if (!isAccepted(outcome))
        co_return RemoteResponse::failure(id, title + QStringLiteral(" couldn't take that message right now."));
    RemoteResponse response = m_host.okWithSnapshot(id);
    response.outcome = chatOutcomeText(outcome);
    co_return response;
}

QCoro::Task<RemoteResponse> RemoteDelivery::typeIntoTerminal(QString text, QStringList files, RemoteSubmit submit,
                                                             QUuid sessionID, qint64 id) {
    const QPointer<RemoteDelivery> self(this);
    const QString prompt = terminalPrompt(text, files);
    QString title = m_services.terminals.session(sessionID)->title();
    for (int attempt = 1; attempt <= terminalAttempts; ++attempt) {
        TerminalSession* terminal = m_services.terminals.session(sessionID);
        if (!terminal) co_return RemoteResponse::failure(id, deliveryNotOpenText());
        title = terminal->title();
        const bool separateEnter = terminal->agent != AgentKind::shell && !files.isEmpty();
        TerminalSession::InjectionRequest request;
        request.prompt = prompt;
        request.submit = submit == RemoteSubmit::yes && !separateEnter;
        request.composerRequirement = terminal->agent == AgentKind::shell
                                          ? TerminalInjectionComposerRequirement::empty
                                          : TerminalInjectionComposerRequirement::liveAgentInput;
        request.awaitsReadyComposer = false;
        const TerminalDeliveryTicket ticket = terminal->inject(std::move(request));
        // A queued prompt is delivered by the terminal itself later: typing it again
        // would put it there twice, so it ends the attempts as delivered.
        if (ticket.isAccepted()) {
            if (submit == RemoteSubmit::yes) {
                const RemoteEnter enter = separateEnter ? RemoteEnter::afterQuiet : RemoteEnter::withPrompt;
                recordWhenWritten(ticket, *terminal, m_services.terminalTasks, m_services.clock, prompt, enter);
            }
            co_return m_host.okWithSnapshot(id);
        }
        if (attempt == terminalAttempts) break;
        auto pause = m_services.clock.sleep(attemptPause);
        co_await pause;
        if (!self) co_return RemoteResponse::failure(id, deliveryNotOpenText());
    }
    co_return RemoteResponse::failure(id,
                                      title + QStringLiteral(" isn't ready for a message. Check it on your computer."));
}

}  // namespace qm
