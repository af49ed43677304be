#include "Terminal/ChatSession/AgentChatSession.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace qm {

AgentChatSession::AgentChatSession(AgentChatSessionSettings settings, QObject* parent)
    : QObject(parent),
      id(settings.id),
      agent(settings.agent),
      directory(std::move(settings.directory)),
      title(std::move(settings.title)),
      launchConfiguration(std::move(settings.launchConfiguration)) {
    continuity.conversationID = settings.conversationID;
    continuity.draftIdentity = freshDraftIdentity();
}

AgentChatSession::AgentChatSession(QUuid sessionID, QObject* parent)
    : AgentChatSession(AgentChatSessionSettings{.id = sessionID}, parent) {}

AgentChatSession::~AgentChatSession() = default;

QString AgentChatSession::freshDraftIdentity() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

void AgentChatSession::setDraft(const QString& draft) {
    if (continuity.draft == draft) return;
    continuity.draft = draft;
    continuity.draftIdentity = freshDraftIdentity();
    continuityChanged();
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::submitDraft(QString expectedIdentity) {
    if (continuity.draftIdentity != expectedIdentity) co_return AgentChatSubmissionOutcome::refusedBusy;
    const QString taken = continuity.draft;
    QString message = taken;
    // Files alone still make a message.
    if (message.isEmpty() && std::ranges::any_of(continuity.attachments, [](const auto& attachment) {
            return attachment.state != AgentChatAttachment::State::failed;
        }))
        message = QStringLiteral("Here are the files.");
    const QPointer<AgentChatSession> self(this);
    const AgentChatSubmissionOutcome outcome = co_await send(std::move(message));
    const bool sent = outcome == AgentChatSubmissionOutcome::delivered ||
                      outcome == AgentChatSubmissionOutcome::steered || outcome == AgentChatSubmissionOutcome::queued;
    if (self && sent && continuity.draftIdentity == expectedIdentity && continuity.draft == taken) setDraft(QString());
    co_return outcome;
}

void AgentChatSession::restoreContinuity(AgentChatContinuity restored, bool pauseQueue) {
    continuity = std::move(restored);
    if (pauseQueue) continuity.queue.pauseAll();
    if (continuity.conversationID) transcript.conversationID = continuity.conversationID;
    continuityChanged();
}

void AgentChatSession::attach(const QList<QUrl>& urls) {
    bool added = false;
    for (const QUrl& url : urls) {
        const QString path = QDir::cleanPath(url.isLocalFile() ? url.toLocalFile() : url.path());
        if (path.isEmpty()) continue;
        const bool known = std::ranges::any_of(
            continuity.attachments, [&](const AgentChatAttachment& existing) { return existing.path == path; });
        if (known) continue;
        AgentChatAttachment attachment;
        attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        attachment.name = QFileInfo(path).fileName();
        attachment.path = path;
        if (!QFileInfo::exists(path)) {
            attachment.state = AgentChatAttachment::State::failed;
        } else if (transcript.status.kind == AgentChatStatus::Kind::exited || isConnecting) {
            attachment.state = AgentChatAttachment::State::queued;
        } else {
            attachment.state = AgentChatAttachment::State::attached;
        }
        continuity.attachments.append(attachment);
        added = true;
    }
    if (added) continuityChanged();
}

void AgentChatSession::continuityChanged() {
    if (onContinuityChange) onContinuityChange(*this);
    Q_EMIT changed();
}

QString UnavailableAgentChatSession::unavailableMessage(AgentKind agent) {
    return QStringLiteral("Native chat for %1 isn't available in this version. Switch the card to Terminal to use %1.")
        .arg(displayName(agent));
}

QCoro::Task<> UnavailableAgentChatSession::start() {
    transcript.status = AgentChatStatus::failed(unavailableMessage(agent));
    isRunning = false;
    isConnecting = false;
    ++startGeneration;
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> UnavailableAgentChatSession::restart(TerminalAgentLaunchConfiguration configuration) {
    launchConfiguration = std::move(configuration);
    co_await start();
}

QCoro::Task<bool> UnavailableAgentChatSession::applyLive(LaunchChange change) {
    (void)change;
    co_return false;
}

QCoro::Task<AgentChatSubmissionOutcome> UnavailableAgentChatSession::send(QString text) {
    (void)text;
    co_return AgentChatSubmissionOutcome::refusedNotRunning;
}

void UnavailableAgentChatSession::stop() {
    if (!isRunning && !isConnecting) return;
    isRunning = false;
    isConnecting = false;
    ++startGeneration;
    Q_EMIT changed();
}

}  // namespace qm
