#include "Agents/Chat/Session/AgentChatSession.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QMap>
#include <QPointer>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Session/AgentChatAdapterLifecycle.h"
#include "Agents/Chat/Session/AgentChatFollowUps.h"
#include "Agents/Chat/Session/AgentChatGitStatus.h"
#include "Agents/Chat/Session/AgentChatHistoryReaders.h"
#include "Agents/Chat/Session/AgentChatLaunchPolicy.h"
#include "Agents/Chat/Session/AgentChatStreamBuffer.h"
#include "Agents/Chat/Session/AgentChatTaskSink.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcAgentChat, "agent-chat")

using Event = AgentChatEvent;
using Kind = AgentChatStatus::Kind;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
using Outcome = AgentChatSubmissionOutcome;

QByteArray raw(AgentKind agent) { return rawValue(agent).toUtf8(); }

// An optional text for a log line: "nil" when absent.
QByteArray textOrNil(const std::optional<QString>& text) { return text ? text->toUtf8() : QByteArrayLiteral("nil"); }

}  // namespace

// --- Session model -------------------------------------------------------------------

AgentChatSession::AgentChatSession(AgentChatSessionSettings settings, AgentChatServices services, QObject* parent)
    : QObject(parent),
      m_id(settings.id),
      m_agent(settings.agent),
      m_directory(std::move(settings.directory)),
      m_title(std::move(settings.title)),
      m_launchConfiguration(std::move(settings.launchConfiguration)),
      m_attachments([this] { return m_transcript.status.kind == Kind::exited || m_lifecycle->isConnecting(); },
                    [this] { notifyContinuityChanged(); }),
      m_followUps(std::make_unique<AgentChatFollowUps>(static_cast<AgentChatFollowUpHost&>(*this))),
      m_git(std::make_unique<AgentChatGitStatus>()),
      m_services(std::move(services)),
      m_lifecycle(std::make_unique<AgentChatAdapterLifecycle>(static_cast<AgentChatLifecycleHost&>(*this), m_services)),
      m_stream(clock(), flushInterval, [this](const QList<AgentChatEvent>& events) { reduceStreamed(events); }) {
    m_stream.setBeat(flushInterval);
    connect(m_git.get(), &AgentChatGitStatus::branchChanged, this, [this] {
        Q_EMIT gitBranchChanged();
        publish();
    });
    connect(m_git.get(), &AgentChatGitStatus::dirtyChanged, this, [this] {
        Q_EMIT gitDirtyChanged();
        publish();
    });
    m_draftIdentity = freshDraftIdentity();
    if (settings.conversationID) {
        m_transcript.conversationID = settings.conversationID;
    } else if (m_launchConfiguration.sessionMode == SessionMode::exact) {
        m_transcript.conversationID = m_launchConfiguration.sessionSelector;
    } else if (m_launchConfiguration.sessionMode == SessionMode::new_) {
        m_transcript.conversationID = m_launchConfiguration.newSessionID;
    }
    m_transcript.model = m_launchConfiguration.model;
    m_transcript.permissionMode = rawValue(m_launchConfiguration.permissionMode);
}

AgentChatSession::AgentChatSession(QUuid sessionID, QObject* parent)
    : AgentChatSession(AgentChatSessionSettings{.id = sessionID}, {}, parent) {}

AgentChatSession::~AgentChatSession() {
    // Its interrupt timer and adapter stop while the session is still whole.
    m_lifecycle.reset();
    // A card closes at once however long its chat; copies the view still holds share it.
    WorkerThread::release(std::exchange(m_transcript, {}));
}

AgentChatContinuity AgentChatSession::continuity() const {
    // The answers of the conversation the card shows; its owner saves them under it.
    QList<AgentPermissionRequest> answers = AgentChatHistoryReaders::keptFor(
        m_keptAnswers, m_transcript.conversationID ? m_transcript.conversationID : m_conversationID);
    return {.conversationID = m_conversationID,
            .draft = m_draft,
            .draftIdentity = m_draftIdentity,
            .attachments = m_attachments.items(),
            .queue = m_followUps->queue(),
            .answers = std::move(answers)};
}

void AgentChatSession::setContinuity(AgentChatContinuity continuity) {
    AgentChatHistoryReaders::keepSaved(m_keptAnswers, continuity.conversationID, std::move(continuity.answers));
    m_conversationID = std::move(continuity.conversationID);
    m_draft = std::move(continuity.draft);
    m_draftIdentity = std::move(continuity.draftIdentity);
    m_attachments.replace(std::move(continuity.attachments));
    m_followUps->replace(std::move(continuity.queue));
}

const AgentChatQueue& AgentChatSession::queue() const { return m_followUps->queue(); }

bool AgentChatSession::isConnecting() const { return m_lifecycle->isConnecting(); }

bool AgentChatSession::isInterrupting() const { return m_lifecycle->isInterrupting(); }

void AgentChatSession::setConnecting(bool connecting) { m_lifecycle->setConnecting(connecting); }

void AgentChatSession::setInterrupting(bool interrupting) { m_lifecycle->setInterrupting(interrupting); }

bool AgentChatSession::supportsLiveModelSwitch() const { return m_lifecycle->supportsLiveModelSwitch(); }

bool AgentChatSession::supportsLivePermissionSwitch() const { return m_lifecycle->supportsLivePermissionSwitch(); }

std::uint64_t AgentChatSession::startGeneration() const { return m_lifecycle->generation(); }

void AgentChatSession::setStartGeneration(std::uint64_t generation) { m_lifecycle->setGeneration(generation); }

Nanoseconds AgentChatSession::interruptTimeout() const { return m_lifecycle->interruptTimeout(); }

void AgentChatSession::setInterruptTimeout(Nanoseconds timeout) { m_lifecycle->setInterruptTimeout(timeout); }

const std::shared_ptr<AgentChatAdapter>& AgentChatSession::adapter() const { return m_lifecycle->adapter(); }

void AgentChatSession::pauseQueue() {
    AgentChatQueue paused = m_followUps->queue();
    paused.pauseAll();
    m_followUps->replace(std::move(paused));
}

const std::optional<QString>& AgentChatSession::gitBranch() const { return m_git->branch(); }

bool AgentChatSession::gitDirty() const { return m_git->isDirty(); }

void AgentChatSession::refreshGit() { m_git->refresh(m_directory); }

QString AgentChatSession::homeFolder() const {
    return m_services.homeDirectory.isEmpty() ? QDir::homePath() : m_services.homeDirectory;
}

Clock& AgentChatSession::clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }

AgentChatTimestamp AgentChatSession::now() const { return agentChatTimestamp(clock().now()); }

AgentChatTaskSink* AgentChatSession::taskSink() const { return m_services.taskSink ? m_services.taskSink() : nullptr; }

QString AgentChatSession::freshDraftIdentity() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString AgentChatSession::newMessageID() {
    return QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool AgentChatSession::isRunning() const {
    return adapter() && adapter()->isRunning() && m_transcript.status.kind != Kind::exited;
}

bool AgentChatSession::canSteerLiveTurn() const {
    if (!adapter() || !adapter()->supportsLiveSteer()) return false;
    if (m_liveSteerRefusedThisTurn || m_lifecycle->isConnecting() || m_lifecycle->isInterrupting() ||
        m_followUps->pendingSteerID())
        return false;
    return m_transcript.status.kind == Kind::working || m_transcript.status.kind == Kind::needsApproval;
}

void AgentChatSession::setDraft(const QString& draft) {
    if (m_draft == draft) return;
    m_draft = draft;
    notifyContinuityChanged();
    m_draftIdentity = freshDraftIdentity();
    notifyContinuityChanged();
}

void AgentChatSession::clearHandedOffDraft(const QString& draft, const QString& identity) {
    if (m_draft != draft || m_draftIdentity != identity) return;
    setDraft(QString());
    Q_EMIT draftHandedOff();
}

void AgentChatSession::restoreContinuity(AgentChatContinuity restored, bool pauseQueue) {
    setContinuity(std::move(restored));
    notifyContinuityChanged();
    if (pauseQueue) m_followUps->pauseAll();
    if (m_conversationID) m_transcript.conversationID = m_conversationID;
    publish();
}

void AgentChatSession::notifyContinuityChanged() {
    Q_EMIT continuityChanged();
    Q_EMIT changed();
}

bool AgentChatSession::respond(const AgentChatQuestionRequest& question, const QHash<QString, QStringList>& answers,
                               bool cancelled) {
    if (!adapter()) return false;
    QMap<QString, QStringList> ordered;
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) ordered.insert(it.key(), it.value());
    return adapter()->respond(question, ordered, cancelled);
}

// --- Live setting changes ----------------------------------------------------------------

QCoro::Task<bool> AgentChatSession::applyLive(LaunchChange change) {
    TerminalAgentLaunchConfiguration target = m_launchConfiguration;
    if (change) change(target);
    if (!adapter() || m_transcript.status.kind == Kind::exited) co_return false;

    const QPointer<AgentChatSession> self(this);
    const std::uint64_t generation = m_lifecycle->generation();
    const std::shared_ptr<AgentChatAdapter> current = adapter();
    // Every changed setting is offered, one after the other; one refusal refuses the whole.
    bool accepted = true;
    if (target.model != m_launchConfiguration.model) {
        auto setting = current->setModel(target.model);
        const bool answer = co_await std::move(setting);
        if (!self || m_lifecycle->generation() != generation) co_return false;
        accepted = answer;
    }
    if (target.reasoningEffort != m_launchConfiguration.reasoningEffort) {
        auto setting = current->setReasoningEffort(target.reasoningEffort);
        const bool answer = co_await std::move(setting);
        if (!self || m_lifecycle->generation() != generation) co_return false;
        accepted = accepted && answer;
    }
    if (target.permissionMode != m_launchConfiguration.permissionMode) {
        auto setting = current->setPermissionMode(target.permissionMode);
        const bool answer = co_await std::move(setting);
        if (!self || m_lifecycle->generation() != generation) co_return false;
        accepted = accepted && answer;
    }
    if (target.fastMode != m_launchConfiguration.fastMode) {
        // Only Codex takes fast mode in place, from its next turn on.
        auto* codex = dynamic_cast<CodexChatAdapter*>(current.get());
        if (!codex) co_return false;
        codex->fastMode = target.fastMode;
    }
    if (!accepted) co_return false;

    const TerminalAgentLaunchConfiguration previous = std::exchange(m_launchConfiguration, target);
    const QStringList notes = AgentChatLaunchPolicy::liveChangeNotes(m_agent, previous, target, m_services.catalog);
    if (!notes.isEmpty()) apply(Event::Notice{notes.join(QStringLiteral(" \u00B7 "))});
    publish();
    co_return true;
}

bool AgentChatSession::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    if (!adapter()) return false;
    const QList<AgentPermissionRequest> pending = m_transcript.pendingPermissions();
    const auto still = std::ranges::find(pending, request.id, &AgentPermissionRequest::id);
    if (still == pending.end()) return false;
    const auto offered = std::ranges::find(still->options, option.id, &AgentPermissionOption::id);
    if (offered == still->options.end()) return false;
    // The transcript's own copies: what the view held may be stale.
    adapter()->respond(*still, *offered);
    return true;
}

void AgentChatSession::attach(const QList<QUrl>& urls) { m_attachments.attach(urls); }

void AgentChatSession::removeAttachment(const QString& attachmentID) { m_attachments.remove(attachmentID); }

// --- Events --------------------------------------------------------------------------

void AgentChatSession::apply(const AgentChatEvent& event) {
    if (AgentChatStreamBuffer::holds(event)) {
        m_stream.add(event);
        return;
    }
    m_stream.flushNow();
    reduce(event);
}

void AgentChatSession::reduceStreamed(const QList<AgentChatEvent>& events) {
    // In place: a copy would copy the whole message list at its first write, so a flush
    // would grow with the chat.
    for (const AgentChatEvent& event : events) m_transcript.apply(event, now());
    publish();
}

void AgentChatSession::reduce(const AgentChatEvent& event) {
    const std::optional<QString> capturedSteerID = m_followUps->pendingSteerID();
    const std::optional<AgentChatActivity> previousActivity = m_transcript.activity;

    m_transcript.apply(event, now());

    if (const auto* activity = event.as<Event::Activity>();
        activity && (!previousActivity || *previousActivity != activity->activity)) {
        qCInfo(lcAgentChat, "progress agent=%s stage=%s", raw(m_agent).constData(),
               AgentChatActivity::stageName(activity->activity.kind));
    }

    const bool endsTurn = event.as<Event::TurnCompleted>() || event.as<Event::Failure>() || event.as<Event::Exited>();
    if (endsTurn) m_lifecycle->finishInterrupt();
    if (endsTurn || event.as<Event::TurnStarted>()) m_liveSteerRefusedThisTurn = false;

    AgentChatTaskSink* registry = taskSink();
    const bool adapterRuns = adapter() && adapter()->isRunning();

    if (const auto* started = event.as<Event::SessionStarted>()) {
        m_conversationID = m_transcript.conversationID;
        notifyContinuityChanged();
        qCInfo(lcAgentChat, "session started agent=%s id=%s", raw(m_agent).constData(),
               textOrNil(started->conversationID).constData());
        m_attachments.settlePending();
    } else if (event.as<Event::TurnStarted>()) {
        if (registry) registry->chatTurnStarted(m_id);
    } else if (const auto* completed = event.as<Event::TurnCompleted>()) {
        const std::optional<QString>& reason = completed->stopReason;
        const bool stopped = reason == QStringLiteral("interrupted") || reason == QStringLiteral("cancelled");
        const bool hydrated = reason == QStringLiteral("hydrated");
        if (stopped) m_followUps->pauseAll();
        if (capturedSteerID && !hydrated) m_followUps->prioritize(*capturedSteerID);
        m_followUps->releaseWhenReady(adapterRuns);
        qCInfo(lcAgentChat, "turn completed agent=%s reason=%s", raw(m_agent).constData(),
               textOrNil(reason).constData());
        if (!hydrated) {
            refreshGit();
            if (registry) {
                QString why = QStringLiteral("the agent finished its turn");
                if (m_transcript.lastError) {
                    why = QStringLiteral("the agent stopped with an error: ") + *m_transcript.lastError;
                } else if (stopped) {
                    why = QStringLiteral("the turn was stopped");
                }
                registry->chatTurnFinished(m_id, m_transcript.lastError.has_value(), why);
            }
        }
    } else if (const auto* failure = event.as<Event::Failure>()) {
        m_followUps->pauseAll();
        m_followUps->releaseWhenReady(adapterRuns);
        // The agent's own words stay out of the log.
        qCCritical(lcAgentChat, "failure agent=%s chars=%lld", raw(m_agent).constData(),
                   static_cast<long long>(failure->message.size()));
        if (m_lifecycle->resumeAttempted() &&
            failure->message.toLower().contains(QStringLiteral("no conversation found")))
            m_lifecycle->failResume(failure->message);
    } else if (const auto* exited = event.as<Event::Exited>()) {
        qCInfo(lcAgentChat, "exited agent=%s code=%d", raw(m_agent).constData(),
               exited->code ? int(*exited->code) : -1);
        if (registry) registry->chatTurnFinished(m_id, true, QStringLiteral("the agent process exited"));
        const bool userSpoke = std::ranges::any_of(
            m_transcript.messages, [](const AgentChatMessage& message) { return message.role == AgentChatRole::user; });
        if (m_lifecycle->resumeAttempted() && !userSpoke) {
            QString reason = QStringLiteral("the agent exited while reopening it");
            if (m_transcript.lastError) reason = *m_transcript.lastError;
            m_lifecycle->failResume(reason);
        }
    } else if (const auto* question = event.as<Event::QuestionRequested>()) {
        if (registry) registry->chatNeedsUser(m_id, question->request.title);
    } else if (const auto* permission = event.as<Event::PermissionRequested>()) {
        if (registry)
            registry->chatNeedsUser(
                m_id, displayName(m_agent) + QStringLiteral(" is asking to ") + permission->request.askedAction());
    } else if (event.as<Event::QuestionResolved>() || event.as<Event::PermissionResolved>()) {
        // Saved with the card, so the answer outlives the run.
        if (event.as<Event::PermissionResolved>()) AgentChatHistoryReaders::keepAnswers(m_keptAnswers, m_transcript);
        if (event.as<Event::PermissionResolved>()) notifyContinuityChanged();
        if (registry && m_transcript.pendingQuestions.isEmpty() && m_transcript.pendingPermissions().isEmpty())
            registry->chatAttentionCleared(m_id);
    }

    const Kind status = m_transcript.status.kind;
    if (status == Kind::idle || status == Kind::failed || canSteerLiveTurn()) m_followUps->scheduleNext();
    publish();
}

// --- Starting and stopping -------------------------------------------------------------

QCoro::Task<> AgentChatSession::start() {
    if (m_lifecycle->isStartingWith(m_launchConfiguration)) co_return;
    const std::uint64_t generation = m_lifecycle->beginStart(m_launchConfiguration);

    m_stream.clear();
    m_followUps->pauseAll();
    m_isSending = false;
    m_lifecycle->finishInterrupt();
    m_followUps->stopDraining();
    m_lifecycle->retireAdapter();

    AgentChatTranscript fresh;
    fresh.conversationID = m_transcript.conversationID;
    fresh.model = m_launchConfiguration.model;
    fresh.permissionMode = rawValue(m_launchConfiguration.permissionMode);
    m_transcript = std::move(fresh);
    publish();

    const QPointer<AgentChatSession> self(this);
    auto connecting = m_lifecycle->connect(generation);
    co_await std::move(connecting);
    if (self) endStart(generation);
}
void AgentChatSession::endStart(std::uint64_t generation) {
    if (!m_lifecycle->endStart(generation)) return;
    // An agent that replays its conversation itself replays no answers.
    AgentChatHistoryReaders::restoreAnswers(m_transcript, m_keptAnswers);
    m_followUps->releaseWhenReady(adapter() && m_transcript.status.kind != Kind::exited);
    m_followUps->scheduleNext();
    publish();
}
QCoro::Task<> AgentChatSession::restart(TerminalAgentLaunchConfiguration configuration) {
    const bool sameConversation =
        configuration.sessionMode == SessionMode::exact && configuration.sessionSelector == m_transcript.conversationID;
    if (!sameConversation) m_followUps->startNewContext();
    const TerminalAgentLaunchConfiguration previous = m_launchConfiguration;
    m_launchConfiguration = configuration;
    qCInfo(lcAgentChat, "restart agent=%s mode=%s selector=%s", raw(m_agent).constData(),
           rawValue(configuration.sessionMode).toUtf8().constData(),
           textOrNil(configuration.sessionSelector).constData());

    // Under the conversation they answered, before the card moves to another.
    AgentChatHistoryReaders::keepAnswers(m_keptAnswers, m_transcript);
    std::optional<QString> notice;
    switch (configuration.sessionMode) {
    case SessionMode::new_: m_transcript.conversationID = configuration.newSessionID; break;
    case SessionMode::exact:
        m_transcript.conversationID = configuration.sessionSelector;
        notice = QStringLiteral("Reopened conversation ") + configuration.sessionSelector.value_or(QString()).left(8);
        break;
    case SessionMode::latest:
    case SessionMode::picker:
        m_transcript.conversationID.reset();
        notice = QStringLiteral("Resumed the latest conversation");
        break;
    }
    if (configuration.sessionMode != SessionMode::new_) {
        const QStringList changes =
            AgentChatLaunchPolicy::launchChanges(m_agent, previous, configuration, m_services.catalog);
        if (!changes.isEmpty())
            notice = QStringLiteral("Restarted with ") + changes.join(QStringLiteral(", ")) +
                     QStringLiteral(" · same conversation");
    }
    m_lifecycle->setPendingBanner(notice);
    // Saved once the settings and the conversation are the new ones: the owner copies the
    // conversation with the settings, and must not adopt the one being left.
    if (!sameConversation) notifyContinuityChanged();
    publish();
    auto starting = start();
    co_await std::move(starting);
}

void AgentChatSession::stop() {
    m_lifecycle->halt();
    m_git->cancel();
    m_followUps->forgetWhenReady();
    m_stream.clear();
    m_followUps->pauseAll();
    m_lifecycle->settleStopped();
    m_isSending = false;
    m_followUps->stopDraining();
    if (m_transcript.status.kind != Kind::exited) apply(Event::Exited{});
    publish();
}
// --- Sending ---------------------------------------------------------------------------

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::send(QString text) {
    m_lastDeliveryTaskID.reset();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return Outcome::notSent;

    enum class Path { queue, restart, steer, deliver };
    const Path path = [this] {
        const Kind status = m_transcript.status.kind;
        if (m_lifecycle->isConnecting()) return Path::queue;
        if (!adapter() || status == Kind::exited) return Path::restart;
        if (m_followUps->hasWaiting() || m_lifecycle->isInterrupting()) return Path::queue;
        if (status == Kind::working || status == Kind::needsApproval) {
            if (canSteerLiveTurn() && !m_isSending && !m_followUps->isDraining()) return Path::steer;
            return Path::queue;
        }
        if (m_isSending || m_followUps->isDraining() || status == Kind::starting) return Path::queue;
        return Path::deliver;
    }();

    QList<AgentChatAttachment> attachments = m_attachments.takeAll();
    const QString messageID = newMessageID();

    if (path == Path::deliver) {
        auto delivering = deliver(trimmed, attachments, messageID);
        co_return co_await std::move(delivering);
    }
    if (path == Path::restart) {
        auto reconnecting = reconnectThenSend(trimmed, attachments, messageID);
        co_return co_await std::move(reconnecting);
    }
    AgentChatQueuedFollowUp followUp{.id = messageID,
                                     .text = trimmed,
                                     .attachments = attachments,
                                     .queuedAt = clock().now(),
                                     .contextID = std::nullopt,
                                     .paused = false};
    if (path == Path::steer) {
        followUp.contextID = m_followUps->queue().contextID;
        const QPointer<AgentChatSession> self(this);
        auto steering = steerLiveTurn(followUp);
        const AgentChatSteerResult result = co_await std::move(steering);
        if (result == AgentChatSteerResult::steered) co_return Outcome::steered;
        if (result == AgentChatSteerResult::requeued) co_return Outcome::queued;
        if (self) m_attachments.restore(attachments);
        co_return Outcome::failed;
    }
    m_followUps->enqueue(followUp, m_lifecycle->isConnecting() || m_lifecycle->isInterrupting());
    qCInfo(lcAgentChat, "queued follow-up agent=%s chars=%ld position=%ld", raw(m_agent).constData(),
           long(trimmed.size()), long(m_followUps->queue().items().size()));
    m_followUps->scheduleNext();
    co_return Outcome::queued;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::submitDraft(QString expectedIdentity) {
    if (m_draftIdentity != expectedIdentity) co_return Outcome::notSent;
    const QString taken = m_draft;
    QString message = taken;
    // Files alone still make a message.
    if (message.isEmpty() && !m_attachments.items().isEmpty()) message = QStringLiteral("Here are the files.");
    const QPointer<AgentChatSession> self(this);
    auto sending = send(std::move(message));
    const Outcome outcome = co_await std::move(sending);
    if (self && isAccepted(outcome)) clearHandedOffDraft(taken, expectedIdentity);
    co_return outcome;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::deliver(QString text, QList<AgentChatAttachment> attachments,
                                                                  QString messageID) {
    const Kind status = m_transcript.status.kind;
    if (!adapter() || (status != Kind::idle && status != Kind::failed) || m_isSending) co_return Outcome::notSent;
    qCInfo(lcAgentChat, "send agent=%s chars=%ld attachments=%ld status=%s", raw(m_agent).constData(),
           long(text.size()), long(attachments.size()), statusLabel(status).toUtf8().constData());

    const std::uint64_t generation = m_lifecycle->generation();
    m_isSending = true;
    std::optional<QUuid> taskID;
    if (AgentChatTaskSink* registry = taskSink()) {
        taskID = registry->recordChatDelivery(
            {.id = m_id, .agent = m_agent, .title = m_title, .status = m_transcript.status}, text);
    }
    m_lastDeliveryTaskID = taskID;
    apply(Event::UserMessage{messageID, text, attachments});
    m_transcript.lastError.reset();
    m_transcript.status = AgentChatStatus::working();
    publish();

    const QPointer<AgentChatSession> self(this);
    const std::shared_ptr<AgentChatAdapter> current = adapter();
    auto sending = current->send(text, attachments, messageID);
    const AgentChatAdapter::Result result = co_await std::move(sending);
    if (!self || m_lifecycle->generation() != generation) co_return Outcome::failed;
    if (result) {
        m_lastDeliveryTaskID = taskID;
        m_isSending = false;
        m_followUps->scheduleNext();
        publish();
        co_return Outcome::delivered;
    }
    const QString description = describe(result.error());
    if (AgentChatTaskSink* registry = taskSink())
        registry->chatTurnFinished(m_id, true,
                                   QStringLiteral("The provider did not accept the message: ") + description);
    m_attachments.restore(attachments);
    apply(Event::Failure{QStringLiteral("Message wasn't delivered: ") + description});
    m_isSending = false;
    m_followUps->scheduleNext();
    publish();
    co_return Outcome::failed;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::reconnectThenSend(QString text,
                                                                            QList<AgentChatAttachment> attachments,
                                                                            QString messageID) {
    m_followUps->enqueueForStart({.id = messageID,
                                  .text = text,
                                  .attachments = attachments,
                                  .queuedAt = clock().now(),
                                  .contextID = std::nullopt,
                                  .paused = false});
    qCInfo(lcAgentChat, "reconnect to send agent=%s status=%s", raw(m_agent).constData(),
           statusLabel(m_transcript.status.kind).toUtf8().constData());

    const QPointer<AgentChatSession> self(this);
    auto starting = start();
    co_await std::move(starting);
    if (!self) co_return Outcome::failed;
    if (adapter() && m_transcript.status.kind != Kind::exited) co_return Outcome::queued;

    const std::optional<AgentChatQueuedFollowUp> cancelled = m_followUps->withdraw(messageID);
    if (cancelled) m_attachments.restore(attachments);
    co_return Outcome::failed;
}

QCoro::Task<AgentChatSteerResult> AgentChatSession::steerLiveTurn(AgentChatQueuedFollowUp followUp) {
    if (!adapter()) {
        m_followUps->putBack(followUp);
        co_return AgentChatSteerResult::requeued;
    }
    qCInfo(lcAgentChat, "steer agent=%s chars=%ld attachments=%ld", raw(m_agent).constData(),
           long(followUp.text.size()), long(followUp.attachments.size()));
    const std::uint64_t generation = m_lifecycle->generation();
    m_isSending = true;
    publish();

    const QPointer<AgentChatSession> self(this);
    const std::shared_ptr<AgentChatAdapter> current = adapter();
    auto steering = current->steer(followUp.text, followUp.attachments, followUp.id);
    const AgentChatAdapter::Result result = co_await std::move(steering);
    if (!self || m_lifecycle->generation() != generation) co_return AgentChatSteerResult::stale;
    if (result) {
        apply(Event::UserMessage{followUp.id, followUp.text, followUp.attachments});
        const Kind status = m_transcript.status.kind;
        if (status == Kind::idle || status == Kind::failed) m_transcript.status = AgentChatStatus::working();
        if (AgentChatTaskSink* registry = taskSink()) {
            m_lastDeliveryTaskID = registry->recordChatSteer(
                {.id = m_id, .agent = m_agent, .title = m_title, .status = m_transcript.status}, followUp.text);
        }
        m_isSending = false;
        m_followUps->scheduleNext();
        publish();
        co_return AgentChatSteerResult::steered;
    }
    m_liveSteerRefusedThisTurn = true;
    m_followUps->putBack(followUp);
    // The refusal's text may repeat the agent's; its kind is enough here.
    qCInfo(lcAgentChat, "steer refused agent=%s kind=%d", raw(m_agent).constData(), int(result.error().kind()));
    m_isSending = false;
    m_followUps->scheduleNext();
    publish();
    co_return AgentChatSteerResult::requeued;
}

bool AgentChatSession::canSteerQueuedFollowUp() const {
    if (m_isSending || m_followUps->isDraining() || m_lifecycle->isConnecting() || m_lifecycle->isInterrupting())
        return false;
    if (!adapter() || !adapter()->isRunning()) return false;
    const Kind status = m_transcript.status.kind;
    if (status == Kind::idle || status == Kind::failed) return true;
    return canInterrupt();
}

void AgentChatSession::steerQueuedFollowUp(const QString& followUpID) { m_followUps->steer(followUpID); }

void AgentChatSession::cancelQueuedFollowUp(const QString& followUpID) { m_followUps->cancel(followUpID); }

void AgentChatSession::returnToComposer(const AgentChatQueuedFollowUp& followUp) {
    if (m_draft.isEmpty()) {
        setDraft(followUp.text);
    } else {
        setDraft(m_draft + QStringLiteral("\n\n") + followUp.text);
    }
    m_attachments.giveBack(followUp.attachments);
}

bool AgentChatSession::canInterrupt() const {
    if (m_lifecycle->isConnecting() || m_lifecycle->isInterrupting() || !adapter()) return false;
    if (!adapter()->isRunning() || !adapter()->supportsInterrupt()) return false;
    return m_transcript.status.kind == Kind::working || m_transcript.status.kind == Kind::needsApproval;
}

void AgentChatSession::interrupt() {
    if (!canInterrupt() || !adapter()) return;
    m_followUps->pauseAll();
    m_lifecycle->requestInterrupt(m_followUps->queue().items().size());
    publish();
}
void AgentChatSession::interruptEnded() { m_followUps->forgetPendingSteer(); }

void AgentChatSession::interruptUnconfirmed() {
    apply(Event::Notice{QStringLiteral("Stopping was not confirmed. You can try Stop again.")});
    m_followUps->releaseWhenReady(adapter() && adapter()->isRunning());
    m_followUps->scheduleNext();
    publish();
}
// --- Resume failures and history ---------------------------------------------------------

void AgentChatSession::resumeFailed(const QString& message) {
    m_isSending = false;
    m_followUps->stopDraining();
    m_stream.clear();
    m_transcript.apply(Event::Failure{message}, now());
    m_transcript.apply(Event::Exited{}, now());
    m_followUps->pauseAll();
}
void AgentChatSession::hydrateFromLocalHistory(const std::optional<QString>& conversationID) {
    if (!conversationID) return;
    (void)hydrate(m_lifecycle->generation(), *conversationID);
}

QCoro::Task<> AgentChatSession::hydrate(std::uint64_t generation, QString conversationID) {
    const QPointer<AgentChatSession> self(this);
    const QString home = homeFolder();
    // Replayed where it is read: a history of a million messages would hold the main
    // thread for seconds, which takes only the merge.
    auto reading = WorkerThread::run<std::optional<AgentChatTranscript>>(
        [agent = m_agent, home, folder = m_directory, conversationID, stamp = now()] {
            return AgentChatHistoryReaders::replay(agent, home, folder, conversationID, stamp);
        });
    std::optional<AgentChatTranscript> history = co_await std::move(reading);
    if (!self || m_lifecycle->generation() != generation || !history) co_return;
    m_transcript = AgentChatHistoryReaders::merged(std::move(*history), m_transcript);
    AgentChatHistoryReaders::restoreAnswers(m_transcript, m_keptAnswers);
    publish();
}

}  // namespace qm
