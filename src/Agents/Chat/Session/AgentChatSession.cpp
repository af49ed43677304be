#include "Agents/Chat/Session/AgentChatSession.h"

#include <algorithm>
#include <utility>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaObject>
#include <QPointer>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Catalog/SavedConversationFormats.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Adapters/CodexChatAdapter.h"
#include "Agents/Chat/Adapters/CursorStreamJSONParser.h"
#include "Agents/Chat/Session/AgentChatTaskSink.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Chat/Transcript/ClaudeStreamJSONParser.h"
#include "Agents/Chat/Transcript/GeminiChatHydration.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcAgentChat, "agent-chat")

using Event = AgentChatEvent;
using Kind = AgentChatStatus::Kind;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
using Outcome = AgentChatSubmissionOutcome;

// A history file larger than this is not replayed.
constexpr qsizetype kMaximumHistoryBytes = qsizetype(512) * 1024 * 1024;
// A Gemini CLI ".project_root" file holds one path.
constexpr qsizetype kMaximumProjectRootBytes = 64 * 1024;

// The project folder and at most 11 above it.
constexpr int kGitSearchDepth = 12;
// A ".git" file or HEAD holds one line.
constexpr qsizetype kMaximumGitFileBytes = 64 * 1024;
const QString kGitProgram = QStringLiteral("/usr/bin/git");
constexpr double kGitTimeoutSeconds = 4;
constexpr qint64 kGitOutputBytes = 20000;

bool present(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

QByteArray raw(AgentKind agent) { return rawValue(agent).toUtf8(); }

// An optional text for a log line: "nil" when absent.
QByteArray textOrNil(const std::optional<QString>& text) { return text ? text->toUtf8() : QByteArrayLiteral("nil"); }

const char* stageName(AgentChatActivity::Kind kind) {
    switch (kind) {
    case AgentChatActivity::Kind::retrying: return "Retrying connection";
    case AgentChatActivity::Kind::diagnostic: return "Provider notice";
    case AgentChatActivity::Kind::waiting: return "Waiting for response";
    case AgentChatActivity::Kind::thinking: return "Thinking";
    case AgentChatActivity::Kind::responding: return "Responding";
    case AgentChatActivity::Kind::tool: return "Running tool";
    case AgentChatActivity::Kind::compacting: return "Compacting conversation";
    case AgentChatActivity::Kind::reconnecting: return "Reconnecting";
    }
    return "";
}

bool isStreaming(const AgentChatEvent& event) {
    return event.as<Event::AssistantTextDelta>() || event.as<Event::ThinkingDelta>() || event.as<Event::Usage>();
}

QString intentText(const AgentChatConversationIntent& intent) {
    if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value))
        return fresh->mintedID ? QStringLiteral("new(%1)").arg(*fresh->mintedID) : QStringLiteral("new");
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value))
        return QStringLiteral("resume(%1)").arg(resume->id);
    return QStringLiteral("latest");
}

std::optional<QString> resumedID(const AgentChatConversationIntent& intent) {
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value)) return resume->id;
    return std::nullopt;
}

// A value that reaches the agent's command line must not read as a flag of its own:
// the launch configuration's refusal, or none.
std::optional<QString> optionLikeRefusal(const TerminalAgentLaunchConfiguration& configuration,
                                         const AgentChatConversationIntent& intent) {
    using Error = TerminalAgentLaunchConfiguration::ConfigurationError;
    const auto optionLike = [](const std::optional<QString>& value) {
        return value && value->startsWith(QLatin1Char('-'));
    };
    if (optionLike(configuration.model)) return describe(Error::optionLikeValue(QStringLiteral("model")));
    if (optionLike(configuration.reasoningEffort))
        return describe(Error::optionLikeValue(QStringLiteral("reasoning effort")));
    std::optional<QString> conversation = resumedID(intent);
    if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value))
        conversation = fresh->mintedID;
    if (optionLike(conversation)) return describe(Error::optionLikeValue(QStringLiteral("session id")));
    return std::nullopt;
}

QString modelDisplayName(const std::optional<QString>& model) {
    if (!present(model)) return QStringLiteral("Default");
    const qsizetype bracket = model->indexOf(QLatin1Char('['));
    return bracket >= 0 ? model->left(bracket) : *model;
}

// What a restart to `next` changes of `previous`, as the notice lists it.
QStringList launchChanges(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                          const TerminalAgentLaunchConfiguration& next) {
    QStringList changes;
    if (previous.model != next.model) changes.append(modelDisplayName(next.model));
    if (previous.reasoningEffort != next.reasoningEffort)
        changes.append(QStringLiteral("effort ") + TerminalPresentationPolicy::effortDisplayName(next.reasoningEffort));
    if (previous.permissionMode != next.permissionMode)
        changes.append(TerminalPresentationPolicy::permissionDisplayName(agent, rawValue(next.permissionMode)));
    if (previous.fastMode != next.fastMode)
        changes.append(QStringLiteral("fast mode ") +
                       (next.fastMode == true ? QStringLiteral("on") : QStringLiteral("off")));
    return changes;
}

// The notice of a live change: one note per setting that changed, in this order.
QStringList liveChangeNotes(AgentKind agent, const TerminalAgentLaunchConfiguration& previous,
                            const TerminalAgentLaunchConfiguration& next) {
    const QString arrow = QStringLiteral(" \u2192 ");
    QStringList notes;
    if (previous.model != next.model) notes.append(QStringLiteral("Model") + arrow + modelDisplayName(next.model));
    if (previous.reasoningEffort != next.reasoningEffort)
        notes.append(QStringLiteral("Effort") + arrow +
                     TerminalPresentationPolicy::effortDisplayName(next.reasoningEffort));
    if (previous.permissionMode != next.permissionMode)
        notes.append(QStringLiteral("Permissions") + arrow +
                     TerminalPresentationPolicy::permissionDisplayName(agent, rawValue(next.permissionMode)));
    if (previous.fastMode != next.fastMode)
        notes.append(QStringLiteral("Fast mode") + arrow +
                     (next.fastMode == true ? QStringLiteral("on") : QStringLiteral("off")));
    return notes;
}

// The file's lines, empty ones dropped (lines are not trimmed); none when it cannot be read.
std::optional<QStringList> historyLines(const QString& path) {
    const std::optional<QByteArray> bytes = ConversationFiles::wholeFile(path, kMaximumHistoryBytes);
    if (!bytes) return std::nullopt;
    QStringList lines;
    for (const QString& line : QString::fromUtf8(*bytes).split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) lines.append(line);
    }
    return lines;
}

// The Gemini CLI chat of `conversationID` saved for the project `directory`: the first
// project folder listed whose ".project_root" names it and holds a chat of that id.
std::optional<QJsonObject> geminiChat(const QString& home, const QString& directory, const QString& conversationID) {
    const QString root = home + QStringLiteral("/.gemini/tmp");
    for (const QString& project : ConversationFiles::entries(root, true)) {
        const QString folder = root + QLatin1Char('/') + project;
        const std::optional<QByteArray> named =
            ConversationFiles::wholeFile(folder + QStringLiteral("/.project_root"), kMaximumProjectRootBytes);
        if (!named || QString::fromUtf8(*named).trimmed() != directory) continue;
        const QString chats = folder + QStringLiteral("/chats");
        for (const QString& name : ConversationFiles::entries(chats, false)) {
            if (QFileInfo(name).suffix() != QLatin1String("json")) continue;
            const std::optional<QByteArray> bytes =
                ConversationFiles::wholeFile(chats + QLatin1Char('/') + name, kMaximumHistoryBytes);
            if (!bytes) continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
            if (error.error != QJsonParseError::NoError || !document.isObject()) continue;
            const QJsonObject chat = document.object();
            // A string, or a number in its textual form; a boolean names nothing.
            const QJsonValue id = chat.value(QLatin1String("sessionId"));
            if (!id.isString() && !id.isDouble()) continue;
            if (AgentChatProtocolSupport::string(id) == conversationID) return chat;
        }
        // Gemini CLI writes a chat as JSON lines, under a name that holds only the id's start.
        const std::optional<QString> lined = AgentConversationCatalog::geminiChatFile(chats, conversationID);
        if (lined && lined->endsWith(QLatin1String(".jsonl"))) {
            const QList<QByteArray> lines = ConversationFiles::headLines(*lined, kMaximumHistoryBytes);
            if (!lines.isEmpty()) return TerminalPresentationPolicy::geminiChatObject(lines);
        }
    }
    return std::nullopt;
}

// The saved conversation's replay, read off the main thread: Claude Code's and Cursor's
// transcripts and Gemini CLI's chat files; every other agent replays itself or nothing.
QList<AgentChatEvent> readLocalHistory(AgentKind agent, const QString& home, const QString& directory,
                                       const QString& conversationID, AgentChatTimestamp now) {
    if (home.isEmpty()) return {};
    // Checked before any path is built: "../../x" reads nothing.
    if (!ConversationFiles::isSafeConversationID(conversationID)) return {};
    switch (agent) {
    case AgentKind::claude: {
        const QString path = home + QStringLiteral("/.claude/projects/") +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(directory) + QLatin1Char('/') +
                             conversationID + QStringLiteral(".jsonl");
        const std::optional<QStringList> lines = historyLines(path);
        return lines ? ClaudeStreamJSONParser::hydrationEvents(*lines, now) : QList<AgentChatEvent>();
    }
    case AgentKind::cursor: {
        QString project = TerminalPresentationPolicy::claudeProjectDirectoryName(directory);
        if (project.startsWith(QLatin1Char('-'))) project.remove(0, 1);
        const QString path = home + QStringLiteral("/.cursor/projects/") + project +
                             QStringLiteral("/agent-transcripts/") + conversationID + QLatin1Char('/') +
                             conversationID + QStringLiteral(".jsonl");
        const std::optional<QStringList> lines = historyLines(path);
        return lines ? CursorStreamJSONParser::hydrationEvents(*lines, now) : QList<AgentChatEvent>();
    }
    case AgentKind::gemini: {
        const std::optional<QJsonObject> chat = geminiChat(home, directory, conversationID);
        return chat ? GeminiChatHydration::events(*chat) : QList<AgentChatEvent>();
    }
    case AgentKind::shell:
    case AgentKind::codex:
    case AgentKind::opencode:
    case AgentKind::grok: return {};
    }
    return {};
}

}  // namespace

// --- Session model -------------------------------------------------------------------

AgentChatSession::AgentChatSession(AgentChatSessionSettings settings, AgentChatServices services, QObject* parent)
    : QObject(parent),
      id(settings.id),
      agent(settings.agent),
      directory(std::move(settings.directory)),
      title(std::move(settings.title)),
      launchConfiguration(std::move(settings.launchConfiguration)),
      m_services(std::move(services)) {
    continuity.draftIdentity = freshDraftIdentity();
    if (settings.conversationID) {
        transcript.conversationID = settings.conversationID;
    } else if (launchConfiguration.sessionMode == SessionMode::exact) {
        transcript.conversationID = launchConfiguration.sessionSelector;
    } else if (launchConfiguration.sessionMode == SessionMode::new_) {
        transcript.conversationID = launchConfiguration.newSessionID;
    }
    transcript.model = launchConfiguration.model;
    transcript.permissionMode = rawValue(launchConfiguration.permissionMode);
}

AgentChatSession::AgentChatSession(QUuid sessionID, QObject* parent)
    : AgentChatSession(AgentChatSessionSettings{.id = sessionID}, {}, parent) {}

AgentChatSession::~AgentChatSession() {
    if (m_flushTimer != 0) clock().cancel(m_flushTimer);
    if (m_interruptTimer != 0) clock().cancel(m_interruptTimer);
    if (m_adapter) m_adapter->stop();
}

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
    return m_adapter && m_adapter->isRunning() && transcript.status.kind != Kind::exited;
}

bool AgentChatSession::canSteerLiveTurn() const {
    if (!m_adapter || !m_adapter->supportsLiveSteer()) return false;
    if (m_liveSteerRefusedThisTurn || isConnecting || isInterrupting || m_pendingSteerID) return false;
    return transcript.status.kind == Kind::working || transcript.status.kind == Kind::needsApproval;
}

void AgentChatSession::setDraft(const QString& draft) {
    if (continuity.draft == draft) return;
    continuity.draft = draft;
    continuityChanged();
    continuity.draftIdentity = freshDraftIdentity();
    continuityChanged();
}

void AgentChatSession::restoreContinuity(AgentChatContinuity restored, bool pauseQueue) {
    continuity = std::move(restored);
    continuityChanged();
    if (pauseQueue) {
        continuity.queue.pauseAll();
        continuityChanged();
    }
    if (continuity.conversationID) transcript.conversationID = continuity.conversationID;
    publish();
}

void AgentChatSession::continuityChanged() {
    if (onContinuityChange) onContinuityChange(*this);
    Q_EMIT changed();
}

bool AgentChatSession::respond(const AgentChatQuestionRequest& question, const QHash<QString, QStringList>& answers,
                               bool cancelled) {
    if (!m_adapter) return false;
    QMap<QString, QStringList> ordered;
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) ordered.insert(it.key(), it.value());
    return m_adapter->respond(question, ordered, cancelled);
}

// --- Live setting changes ----------------------------------------------------------------

QCoro::Task<bool> AgentChatSession::applyLive(LaunchChange change) {
    TerminalAgentLaunchConfiguration target = launchConfiguration;
    if (change) change(target);
    if (!m_adapter || transcript.status.kind == Kind::exited) co_return false;

    const QPointer<AgentChatSession> self(this);
    const std::uint64_t generation = startGeneration;
    const std::shared_ptr<AgentChatAdapter> adapter = m_adapter;
    // Every changed setting is offered, one after the other; one refusal refuses the whole.
    bool accepted = true;
    if (target.model != launchConfiguration.model) {
        auto setting = adapter->setModel(target.model);
        const bool answer = co_await std::move(setting);
        if (!self || startGeneration != generation) co_return false;
        accepted = answer;
    }
    if (target.reasoningEffort != launchConfiguration.reasoningEffort) {
        auto setting = adapter->setReasoningEffort(target.reasoningEffort);
        const bool answer = co_await std::move(setting);
        if (!self || startGeneration != generation) co_return false;
        accepted = accepted && answer;
    }
    if (target.permissionMode != launchConfiguration.permissionMode) {
        auto setting = adapter->setPermissionMode(target.permissionMode);
        const bool answer = co_await std::move(setting);
        if (!self || startGeneration != generation) co_return false;
        accepted = accepted && answer;
    }
    if (target.fastMode != launchConfiguration.fastMode) {
        // Only Codex takes fast mode in place, from its next turn on.
        auto* codex = dynamic_cast<CodexChatAdapter*>(adapter.get());
        if (!codex) co_return false;
        codex->fastMode = target.fastMode;
    }
    if (!accepted) co_return false;

    const TerminalAgentLaunchConfiguration previous = std::exchange(launchConfiguration, target);
    const QStringList notes = liveChangeNotes(agent, previous, target);
    if (!notes.isEmpty()) apply(Event::Notice{notes.join(QStringLiteral(" \u00B7 "))});
    publish();
    co_return true;
}

// --- Git status ----------------------------------------------------------------------------

std::optional<QString> AgentChatSession::currentBranch(const QString& folder) {
    QString candidate = QDir::cleanPath(folder);
    for (int searched = 0; searched < kGitSearchDepth; ++searched) {
        const QString marker = candidate + QStringLiteral("/.git");
        struct stat status {};
        if (::stat(QFile::encodeName(marker).constData(), &status) == 0) {
            QString gitDirectory = marker;
            if (!S_ISDIR(status.st_mode)) {
                // A linked worktree or a submodule names its git directory.
                const std::optional<QByteArray> named = ConversationFiles::wholeFile(marker, kMaximumGitFileBytes);
                const QString text = named ? QString::fromUtf8(*named) : QString();
                if (const qsizetype at = text.indexOf(QLatin1String("gitdir:")); at >= 0) {
                    const QString path = text.mid(at + 7).trimmed();
                    gitDirectory = QDir::cleanPath(path.startsWith(u'/') ? path : QDir(candidate).filePath(path));
                }
            }
            const std::optional<QByteArray> head =
                ConversationFiles::wholeFile(gitDirectory + QStringLiteral("/HEAD"), kMaximumGitFileBytes);
            if (!head) return std::nullopt;
            const QString text = QString::fromUtf8(*head).trimmed();
            if (text.startsWith(QLatin1String("ref: refs/heads/"))) return text.mid(16);
            return text.left(8);
        }
        const QString parent = QDir::cleanPath(candidate + QStringLiteral("/.."));
        if (parent == candidate) return std::nullopt;
        candidate = parent;
    }
    return std::nullopt;
}

void AgentChatSession::refreshGit() { (void)readGitStatus(++m_gitRefresh, directory); }

QCoro::Task<> AgentChatSession::readGitStatus(std::uint64_t refresh, QString folder) {
    const QPointer<AgentChatSession> self(this);
    auto reading = WorkerThread::run<std::optional<QString>>([folder] { return currentBranch(folder); });
    const std::optional<QString> branch = co_await std::move(reading);
    if (!self || m_gitRefresh != refresh) co_return;
    setGitBranch(branch);
    if (const QFileInfo program(kGitProgram); !branch || !program.isFile() || !program.isExecutable()) {
        setGitDirty(false);
        co_return;
    }
    // The configuration of a repository found up the tree must not run a program, and
    // the agent's own commits must not meet an index lock of ours.
    auto running = BoundedProcessRunner::run(
        kGitProgram,
        {QStringLiteral("-c"), QStringLiteral("core.fsmonitor=false"), QStringLiteral("--no-optional-locks"),
         QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("--untracked-files=no")},
        kGitTimeoutSeconds, kGitOutputBytes, folder, {}, std::nullopt, nullptr);
    const BoundedProcessRunner::Result result = co_await std::move(running);
    if (!self || m_gitRefresh != refresh) co_return;
    setGitDirty(!result.timedOut && result.terminationStatus == 0 && !result.standardOutput.trimmed().isEmpty());
}

void AgentChatSession::setGitBranch(const std::optional<QString>& branch) {
    if (gitBranch == branch) return;
    gitBranch = branch;
    Q_EMIT gitBranchChanged();
    publish();
}

void AgentChatSession::setGitDirty(bool dirty) {
    if (gitDirty == dirty) return;
    gitDirty = dirty;
    Q_EMIT gitDirtyChanged();
    publish();
}

bool AgentChatSession::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    if (!m_adapter) return false;
    const QList<AgentPermissionRequest> pending = transcript.pendingPermissions();
    const auto still = std::ranges::find(pending, request.id, &AgentPermissionRequest::id);
    if (still == pending.end()) return false;
    const auto offered = std::ranges::find(still->options, option.id, &AgentPermissionOption::id);
    if (offered == still->options.end()) return false;
    // The transcript's own copies: what the view held may be stale.
    m_adapter->respond(*still, *offered);
    return true;
}

// --- Attachments ---------------------------------------------------------------------

AgentChatAttachment::State AgentChatSession::attachmentState(const QString& path) const {
    if (!QFileInfo::exists(path)) return AgentChatAttachment::State::failed;
    if (transcript.status.kind == Kind::exited || isConnecting) return AgentChatAttachment::State::queued;
    return AgentChatAttachment::State::attached;
}

void AgentChatSession::attach(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString given = url.isLocalFile() ? url.toLocalFile() : url.path();
        if (given.isEmpty()) continue;
        const QString path = QDir::cleanPath(given);
        const bool known = std::ranges::any_of(
            continuity.attachments, [&](const AgentChatAttachment& existing) { return existing.path == path; });
        if (known) continue;
        AgentChatAttachment attachment;
        attachment.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        attachment.name = url.fileName();
        if (attachment.name.isEmpty()) attachment.name = QFileInfo(path).fileName();
        attachment.path = path;
        attachment.state = attachmentState(path);
        continuity.attachments.append(attachment);
        continuityChanged();
    }
}

void AgentChatSession::removeAttachment(const QString& attachmentID) {
    continuity.attachments.removeIf([&](const AgentChatAttachment& each) { return each.id == attachmentID; });
    continuityChanged();
}

void AgentChatSession::restoreAttachments(const QList<AgentChatAttachment>& attachments) {
    for (auto it = attachments.crbegin(); it != attachments.crend(); ++it) {
        const bool known = std::ranges::any_of(
            continuity.attachments, [&](const AgentChatAttachment& existing) { return existing.path == it->path; });
        if (known) continue;
        AgentChatAttachment copy = *it;
        copy.state = attachmentState(copy.path);
        continuity.attachments.prepend(copy);
        continuityChanged();
    }
}

void AgentChatSession::settlePendingAttachments() {
    const qsizetype count = continuity.attachments.size();
    for (qsizetype i = 0; i < count && i < continuity.attachments.size(); ++i) {
        AgentChatAttachment& attachment = continuity.attachments[i];
        if (attachment.state != AgentChatAttachment::State::queued) continue;
        attachment.state = QFileInfo::exists(attachment.path) ? AgentChatAttachment::State::attached
                                                              : AgentChatAttachment::State::failed;
        continuityChanged();
    }
}

QList<AgentChatAttachment> AgentChatSession::takePendingAttachments() {
    QList<AgentChatAttachment> taken = std::exchange(continuity.attachments, {});
    continuityChanged();
    for (AgentChatAttachment& attachment : taken) {
        if (attachment.state != AgentChatAttachment::State::queued) continue;
        attachment.state = QFileInfo::exists(attachment.path) ? AgentChatAttachment::State::attached
                                                              : AgentChatAttachment::State::failed;
    }
    return taken;
}

// --- Events --------------------------------------------------------------------------

void AgentChatSession::installEvents(const std::shared_ptr<AgentChatAdapter>& adapter, std::uint64_t generation) {
    adapter->events = [self = QPointer<AgentChatSession>(this), generation](const AgentChatEvent& event) {
        if (!self || self->startGeneration != generation) return;
        self->apply(event);
    };
}

void AgentChatSession::apply(const AgentChatEvent& event) {
    if (isStreaming(event)) {
        m_pendingEvents.append(event);
        scheduleFlush();
        return;
    }
    flushPendingEvents();
    reduce(event);
}

void AgentChatSession::scheduleFlush() {
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    m_flushTimer = clock().schedule(flushInterval, [self = QPointer<AgentChatSession>(this)] {
        if (!self) return;
        self->m_flushTimer = 0;
        self->m_flushScheduled = false;
        self->flushPendingEvents();
    });
}

void AgentChatSession::flushPendingEvents() {
    if (m_pendingEvents.isEmpty()) return;
    const QList<AgentChatEvent> taken = std::exchange(m_pendingEvents, {});
    AgentChatTranscript copy = transcript;
    for (const AgentChatEvent& event : taken) copy.apply(event, now());
    transcript = std::move(copy);
    publish();
}

void AgentChatSession::reduce(const AgentChatEvent& event) {
    const std::optional<QString> capturedSteerID = m_pendingSteerID;
    const std::optional<AgentChatActivity> previousActivity = transcript.activity;

    transcript.apply(event, now());

    if (const auto* activity = event.as<Event::Activity>();
        activity && (!previousActivity || *previousActivity != activity->activity)) {
        qCInfo(lcAgentChat, "progress agent=%s stage=%s", raw(agent).constData(), stageName(activity->activity.kind));
    }

    const bool endsTurn = event.as<Event::TurnCompleted>() || event.as<Event::Failure>() || event.as<Event::Exited>();
    if (endsTurn) finishInterruptRequest();
    if (endsTurn || event.as<Event::TurnStarted>()) m_liveSteerRefusedThisTurn = false;

    AgentChatTaskSink* registry = taskSink();
    const bool adapterRuns = m_adapter && m_adapter->isRunning();

    if (const auto* started = event.as<Event::SessionStarted>()) {
        continuity.conversationID = transcript.conversationID;
        continuityChanged();
        qCInfo(lcAgentChat, "session started agent=%s id=%s", raw(agent).constData(),
               textOrNil(started->conversationID).constData());
        settlePendingAttachments();
    } else if (event.as<Event::TurnStarted>()) {
        if (registry) registry->chatTurnStarted(id);
    } else if (const auto* completed = event.as<Event::TurnCompleted>()) {
        const std::optional<QString>& reason = completed->stopReason;
        const bool stopped = reason == QStringLiteral("interrupted") || reason == QStringLiteral("cancelled");
        const bool hydrated = reason == QStringLiteral("hydrated");
        if (stopped) {
            continuity.queue.pauseAll();
            continuityChanged();
        }
        if (capturedSteerID && !hydrated) {
            continuity.queue.prioritize(*capturedSteerID);
            continuityChanged();
        }
        releaseSendWhenReady(adapterRuns);
        qCInfo(lcAgentChat, "turn completed agent=%s reason=%s", raw(agent).constData(), textOrNil(reason).constData());
        if (!hydrated) {
            refreshGit();
            if (registry) {
                QString why = QStringLiteral("the agent finished its turn");
                if (transcript.lastError) {
                    why = QStringLiteral("the agent stopped with an error: ") + *transcript.lastError;
                } else if (stopped) {
                    why = QStringLiteral("the turn was stopped");
                }
                registry->chatTurnFinished(id, transcript.lastError.has_value(), why);
            }
        }
    } else if (const auto* failure = event.as<Event::Failure>()) {
        continuity.queue.pauseAll();
        continuityChanged();
        releaseSendWhenReady(adapterRuns);
        // The agent's own words stay out of the log.
        qCCritical(lcAgentChat, "failure agent=%s chars=%lld", raw(agent).constData(),
                   static_cast<long long>(failure->message.size()));
        if (m_resumeAttempted && failure->message.toLower().contains(QStringLiteral("no conversation found")))
            failResumePreservingConversation(failure->message);
    } else if (const auto* exited = event.as<Event::Exited>()) {
        qCInfo(lcAgentChat, "exited agent=%s code=%d", raw(agent).constData(), exited->code ? int(*exited->code) : -1);
        if (registry) registry->chatTurnFinished(id, true, QStringLiteral("the agent process exited"));
        const bool userSpoke = std::ranges::any_of(
            transcript.messages, [](const AgentChatMessage& message) { return message.role == AgentChatRole::user; });
        if (m_resumeAttempted && !userSpoke) {
            QString reason = QStringLiteral("the agent exited while reopening it");
            if (transcript.lastError) reason = *transcript.lastError;
            failResumePreservingConversation(reason);
        }
    } else if (const auto* question = event.as<Event::QuestionRequested>()) {
        if (registry) registry->chatNeedsUser(id, question->request.title);
    } else if (const auto* permission = event.as<Event::PermissionRequested>()) {
        if (registry)
            registry->chatNeedsUser(
                id, displayName(agent) + QStringLiteral(" is asking to ") + permission->request.title.toLower());
    } else if (event.as<Event::QuestionResolved>() || event.as<Event::PermissionResolved>()) {
        if (registry && transcript.pendingQuestions.isEmpty() && transcript.pendingPermissions().isEmpty())
            registry->chatAttentionCleared(id);
    }

    const Kind status = transcript.status.kind;
    if (status == Kind::idle || status == Kind::failed || canSteerLiveTurn()) scheduleQueuedFollowUpIfPossible();
    publish();
}

// --- Starting and stopping -------------------------------------------------------------

AgentChatConversationIntent AgentChatSession::conversationIntent(const TerminalAgentLaunchConfiguration& configuration,
                                                                 const std::optional<QString>& knownConversationID,
                                                                 AgentKind agent, const QString& directory,
                                                                 const AgentConversationCatalog* catalog) {
    switch (configuration.sessionMode) {
    case SessionMode::latest:
    case SessionMode::picker: return AgentChatConversationIntent::latest();
    case SessionMode::exact: {
        if (!present(configuration.sessionSelector)) return AgentChatConversationIntent::new_();
        const QString selector = *configuration.sessionSelector;
        if (agent != AgentKind::codex || !ConversationFiles::isUuidName(selector))
            return AgentChatConversationIntent::resume(selector);
        const CodexRolloutState state = catalog ? catalog->codexRolloutState(selector) : CodexRolloutState::missing;
        if (state != CodexRolloutState::missing) return AgentChatConversationIntent::resume(selector);
        qCInfo(lcAgentChat, "Codex thread %s has no saved rollout; opening a new chat", selector.toUtf8().constData());
        return AgentChatConversationIntent::new_();
    }
    case SessionMode::new_: {
        std::optional<QString> candidate = configuration.newSessionID;
        if (!present(candidate)) candidate = knownConversationID;
        if (!present(candidate)) return AgentChatConversationIntent::new_();
        if (catalog && catalog->conversationExists(*candidate, agent, directory))
            return AgentChatConversationIntent::resume(*candidate);
        if (TerminalPresentationPolicy::capabilities(agent).supportsNewSessionID)
            return AgentChatConversationIntent::new_(candidate);
        return AgentChatConversationIntent::new_();
    }
    }
    return AgentChatConversationIntent::new_();
}

QCoro::Task<AgentChatConversationIntent> AgentChatSession::refineIntentFromHistory(AgentChatConversationIntent intent) {
    if (!std::holds_alternative<AgentChatConversationIntent::Latest>(intent.value) || agent == AgentKind::claude)
        co_return intent;
    const AgentConversationCatalog* catalog = m_services.catalog;
    if (!catalog) co_return AgentChatConversationIntent::new_();
    auto listing = catalog->conversations(agent, directory);
    const QList<AgentConversationCatalog::Record> records = co_await std::move(listing);
    if (records.isEmpty()) co_return AgentChatConversationIntent::new_();
    co_return AgentChatConversationIntent::resume(records.first().id);
}

void AgentChatSession::retireAdapter() {
    if (!m_adapter) return;
    // Kept until the next retirement: the adapter may be the one whose event led here.
    m_retiredAdapter = std::exchange(m_adapter, nullptr);
    m_retiredAdapter->stop();
}

QCoro::Task<> AgentChatSession::start() {
    if (isConnecting && m_connectingConfiguration == launchConfiguration) co_return;
    m_connectingConfiguration = launchConfiguration;
    const std::uint64_t generation = ++startGeneration;
    isConnecting = true;
    m_resumeAttempted = false;

    m_pendingEvents.clear();
    continuity.queue.pauseAll();
    continuityChanged();
    isSending = false;
    finishInterruptRequest();
    m_drainingQueuedFollowUp = false;
    retireAdapter();

    AgentChatTranscript fresh;
    fresh.conversationID = transcript.conversationID;
    fresh.model = launchConfiguration.model;
    fresh.permissionMode = rawValue(launchConfiguration.permissionMode);
    transcript = std::move(fresh);
    publish();

    const QPointer<AgentChatSession> self(this);
    auto connecting = connectAdapter(generation);
    co_await std::move(connecting);
    if (self) endStart(generation);
}

QCoro::Task<> AgentChatSession::connectAdapter(std::uint64_t generation) {
    const QPointer<AgentChatSession> self(this);
    const auto superseded = [&self, generation] { return !self || self->startGeneration != generation; };

    AgentChatServices::ExecutableResult executable = std::optional<QString>();
    if (m_services.executable) {
        auto lookup = m_services.executable(agent);
        executable = co_await std::move(lookup);
        if (superseded()) co_return;
    }
    if (!executable) {
        failStart(describe(executable.error()));
        co_return;
    }
    if (!present(*executable)) {
        failStart(displayName(agent) + QStringLiteral(" has no headless executable."));
        co_return;
    }
    const QString executablePath = **executable;

    AgentChatConversationIntent intent =
        conversationIntent(launchConfiguration, transcript.conversationID, agent, directory, m_services.catalog);
    auto refining = refineIntentFromHistory(intent);
    intent = co_await std::move(refining);
    if (superseded()) co_return;

    if (const std::optional<QString> refusal = optionLikeRefusal(launchConfiguration, intent)) {
        failStart(*refusal);
        co_return;
    }
    m_resumeAttempted = resumedID(intent).has_value();

    if (const std::optional<QString> resumed = resumedID(intent)) {
        const auto blockReason = [this, conversation = *resumed] {
            const QString home = homeFolder();
            if (m_services.resumeBlockReason) return m_services.resumeBlockReason(agent, conversation, home);
            return TerminalConversationRecoveryPolicy::resumeBlockReason(agent, conversation, home);
        };
        std::optional<QString> reason = blockReason();
        int polls = 0;
        while (reason) {
            if (polls == resumeBlockPolls) {
                failResumePreservingConversation(*reason);
                co_return;
            }
            auto sleeping = clock().sleep(resumeBlockPollInterval);
            co_await std::move(sleeping);
            if (superseded()) co_return;
            ++polls;
            reason = blockReason();
        }
    }

    qCInfo(lcAgentChat, "start agent=%s intent=%s mode=%s", raw(agent).constData(),
           intentText(intent).toUtf8().constData(), rawValue(launchConfiguration.sessionMode).toUtf8().constData());

    const AgentChatLaunchContext context{.agent = agent,
                                         .executablePath = executablePath,
                                         .directory = directory,
                                         .title = title,
                                         .configuration = launchConfiguration,
                                         .intent = intent};
    std::shared_ptr<AgentChatAdapter> adapter;
    if (m_services.makeAdapter) adapter = m_services.makeAdapter(context);
    if (!adapter) {
        failStart(displayName(agent) + QStringLiteral(" has no native chat protocol."));
        co_return;
    }
    installEvents(adapter, generation);
    m_adapter = adapter;
    if (m_pendingBanner) {
        const QString banner = *std::exchange(m_pendingBanner, std::nullopt);
        apply(Event::Notice{banner});
    }
    supportsLiveModelSwitch = adapter->supportsLiveModelSwitch();
    supportsLivePermissionSwitch = adapter->supportsLivePermissionSwitch();
    publish();
    const bool reloadReplays = agentProfile(agent).conversation.reloadReplaysConversation;
    if (!reloadReplays) hydrateFromLocalHistory(resumedID(intent));

    auto starting = adapter->start();
    const AgentChatAdapter::Result started = co_await std::move(starting);
    if (superseded()) {
        // Whoever took over has stopped it already, unless the session is gone.
        if (!self) adapter->stop();
        co_return;
    }
    if (started) {
        supportsLiveModelSwitch = adapter->supportsLiveModelSwitch();
        supportsLivePermissionSwitch = adapter->supportsLivePermissionSwitch();
        // The agent's own replay is the conversation; its file stands in only for none.
        const bool replayed = std::ranges::any_of(
            transcript.messages, [](const AgentChatMessage& message) { return message.role != AgentChatRole::system; });
        if (reloadReplays && !replayed) hydrateFromLocalHistory(resumedID(intent));
        if (transcript.status.kind == Kind::starting) apply(Event::SessionStarted{});
        refreshGit();
        publish();
        co_return;
    }
    // A start that failed after the launch leaves no agent process behind (the resume
    // fallback stops and drops the adapter itself).
    if (m_resumeAttempted) {
        failResumePreservingConversation(describe(started.error()));
        co_return;
    }
    adapter->stop();
    failStart(displayName(agent) + QStringLiteral(" couldn't start its native chat: ") + describe(started.error()));
    refreshGit();
}

void AgentChatSession::failStart(const QString& message) {
    apply(Event::Failure{message});
    apply(Event::Exited{});
}

void AgentChatSession::endStart(std::uint64_t generation) {
    if (startGeneration != generation) return;
    isConnecting = false;
    m_connectingConfiguration.reset();
    releaseSendWhenReady(m_adapter && transcript.status.kind != Kind::exited);
    scheduleQueuedFollowUpIfPossible();
    publish();
}

QCoro::Task<> AgentChatSession::restart(TerminalAgentLaunchConfiguration configuration) {
    const bool sameConversation =
        configuration.sessionMode == SessionMode::exact && configuration.sessionSelector == transcript.conversationID;
    if (!sameConversation) {
        continuity.queue.pauseAll();
        continuity.queue.contextID = QUuid::createUuid();
    }
    const TerminalAgentLaunchConfiguration previous = launchConfiguration;
    launchConfiguration = configuration;
    qCInfo(lcAgentChat, "restart agent=%s mode=%s selector=%s", raw(agent).constData(),
           rawValue(configuration.sessionMode).toUtf8().constData(),
           textOrNil(configuration.sessionSelector).constData());

    std::optional<QString> notice;
    switch (configuration.sessionMode) {
    case SessionMode::new_: transcript.conversationID = configuration.newSessionID; break;
    case SessionMode::exact:
        transcript.conversationID = configuration.sessionSelector;
        notice = QStringLiteral("Reopened conversation ") + configuration.sessionSelector.value_or(QString()).left(8);
        break;
    case SessionMode::latest:
    case SessionMode::picker:
        transcript.conversationID.reset();
        notice = QStringLiteral("Resumed the latest conversation");
        break;
    }
    if (configuration.sessionMode != SessionMode::new_) {
        const QStringList changes = launchChanges(agent, previous, configuration);
        if (!changes.isEmpty())
            notice = QStringLiteral("Restarted with ") + changes.join(QStringLiteral(", ")) +
                     QStringLiteral(" · same conversation");
    }
    m_pendingBanner = notice;
    // Saved once the settings and the conversation are the new ones: the owner copies the
    // conversation with the settings, and must not adopt the one being left.
    if (!sameConversation) continuityChanged();
    publish();
    auto starting = start();
    co_await std::move(starting);
}

void AgentChatSession::stop() {
    ++startGeneration;
    ++m_gitRefresh;
    finishInterruptRequest();
    m_sendWhenReady.clear();
    retireAdapter();
    m_pendingEvents.clear();
    continuity.queue.pauseAll();
    continuityChanged();
    isConnecting = false;
    isSending = false;
    m_drainingQueuedFollowUp = false;
    m_connectingConfiguration.reset();
    // The run is over: its exit is no failed reopening.
    m_resumeAttempted = false;
    if (transcript.status.kind != Kind::exited) apply(Event::Exited{});
    publish();
}

// --- Sending ---------------------------------------------------------------------------

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::send(QString text) {
    lastDeliveryTaskID.reset();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return Outcome::notSent;

    enum class Path { queue, restart, steer, deliver };
    const Path path = [this] {
        const Kind status = transcript.status.kind;
        if (isConnecting) return Path::queue;
        if (!m_adapter || status == Kind::exited) return Path::restart;
        if (hasWaitingFollowUps() || isInterrupting) return Path::queue;
        if (status == Kind::working || status == Kind::needsApproval) {
            if (canSteerLiveTurn() && !isSending && !m_drainingQueuedFollowUp) return Path::steer;
            return Path::queue;
        }
        if (isSending || m_drainingQueuedFollowUp || status == Kind::starting) return Path::queue;
        return Path::deliver;
    }();

    QList<AgentChatAttachment> attachments = takePendingAttachments();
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
        followUp.contextID = continuity.queue.contextID;
        const QPointer<AgentChatSession> self(this);
        auto steering = steerLiveTurn(followUp);
        const LiveSteerResult result = co_await std::move(steering);
        if (result == LiveSteerResult::steered) co_return Outcome::steered;
        if (result == LiveSteerResult::requeued) co_return Outcome::queued;
        if (self) restoreAttachments(attachments);
        co_return Outcome::failed;
    }
    continuity.queue.enqueue(followUp);
    continuityChanged();
    if (isConnecting || isInterrupting) m_sendWhenReady.insert(messageID);
    qCInfo(lcAgentChat, "queued follow-up agent=%s chars=%ld position=%ld", raw(agent).constData(),
           long(trimmed.size()), long(continuity.queue.items().size()));
    scheduleQueuedFollowUpIfPossible();
    co_return Outcome::queued;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::submitDraft(QString expectedIdentity) {
    if (continuity.draftIdentity != expectedIdentity) co_return Outcome::notSent;
    const QString taken = continuity.draft;
    QString message = taken;
    // Files alone still make a message.
    if (message.isEmpty() && !continuity.attachments.isEmpty()) message = QStringLiteral("Here are the files.");
    const QPointer<AgentChatSession> self(this);
    auto sending = send(std::move(message));
    const Outcome outcome = co_await std::move(sending);
    if (self && isAccepted(outcome) && continuity.draftIdentity == expectedIdentity && continuity.draft == taken)
        setDraft(QString());
    co_return outcome;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::deliver(QString text, QList<AgentChatAttachment> attachments,
                                                                  QString messageID) {
    const Kind status = transcript.status.kind;
    if (!m_adapter || (status != Kind::idle && status != Kind::failed) || isSending) co_return Outcome::notSent;
    qCInfo(lcAgentChat, "send agent=%s chars=%ld attachments=%ld status=%s", raw(agent).constData(), long(text.size()),
           long(attachments.size()), statusLabel(status).toUtf8().constData());

    const std::uint64_t generation = startGeneration;
    isSending = true;
    std::optional<QUuid> taskID;
    if (AgentChatTaskSink* registry = taskSink()) {
        taskID =
            registry->recordChatDelivery({.id = id, .agent = agent, .title = title, .status = transcript.status}, text);
    }
    lastDeliveryTaskID = taskID;
    apply(Event::UserMessage{messageID, text, attachments});
    transcript.lastError.reset();
    transcript.status = AgentChatStatus::working();
    publish();

    const QPointer<AgentChatSession> self(this);
    const std::shared_ptr<AgentChatAdapter> adapter = m_adapter;
    auto sending = adapter->send(text, attachments, messageID);
    const AgentChatAdapter::Result result = co_await std::move(sending);
    if (!self || startGeneration != generation) co_return Outcome::failed;
    if (result) {
        lastDeliveryTaskID = taskID;
        isSending = false;
        scheduleQueuedFollowUpIfPossible();
        publish();
        co_return Outcome::delivered;
    }
    const QString description = describe(result.error());
    if (AgentChatTaskSink* registry = taskSink())
        registry->chatTurnFinished(id, true, QStringLiteral("The provider did not accept the message: ") + description);
    restoreAttachments(attachments);
    apply(Event::Failure{QStringLiteral("Message wasn't delivered: ") + description});
    isSending = false;
    scheduleQueuedFollowUpIfPossible();
    publish();
    co_return Outcome::failed;
}

QCoro::Task<AgentChatSubmissionOutcome> AgentChatSession::reconnectThenSend(QString text,
                                                                            QList<AgentChatAttachment> attachments,
                                                                            QString messageID) {
    for (const AgentChatQueuedFollowUp& item : continuity.queue.items()) {
        if (!item.paused && continuity.queue.isCurrent(item)) m_sendWhenReady.insert(item.id);
    }
    continuity.queue.enqueue({.id = messageID,
                              .text = text,
                              .attachments = attachments,
                              .queuedAt = clock().now(),
                              .contextID = std::nullopt,
                              .paused = false});
    continuityChanged();
    m_sendWhenReady.insert(messageID);
    qCInfo(lcAgentChat, "reconnect to send agent=%s status=%s", raw(agent).constData(),
           statusLabel(transcript.status.kind).toUtf8().constData());

    const QPointer<AgentChatSession> self(this);
    auto starting = start();
    co_await std::move(starting);
    if (!self) co_return Outcome::failed;
    if (m_adapter && transcript.status.kind != Kind::exited) co_return Outcome::queued;

    m_sendWhenReady.remove(messageID);
    const std::optional<AgentChatQueuedFollowUp> cancelled = continuity.queue.cancel(messageID);
    continuityChanged();
    if (cancelled) restoreAttachments(attachments);
    co_return Outcome::failed;
}

void AgentChatSession::releaseSendWhenReady(bool connected) {
    if (m_sendWhenReady.isEmpty() || isConnecting || isInterrupting) return;
    if (!connected) {
        m_sendWhenReady.clear();
        return;
    }
    QSet<QString> queued;
    for (const AgentChatQueuedFollowUp& item : continuity.queue.items()) {
        if (m_sendWhenReady.contains(item.id)) queued.insert(item.id);
    }
    m_sendWhenReady = queued;
    continuity.queue.resume(queued);
    continuityChanged();
}

// --- Follow-ups, steering and interrupt ----------------------------------------------------

bool AgentChatSession::hasWaitingFollowUps() const {
    const QList<AgentChatQueuedFollowUp> items = continuity.queue.items();
    return std::ranges::any_of(items, [this](const AgentChatQueuedFollowUp& item) {
        return !item.paused && continuity.queue.isCurrent(item);
    });
}

void AgentChatSession::scheduleQueuedFollowUpIfPossible() {
    if (m_drainingQueuedFollowUp || isConnecting || !m_adapter || isSending) return;
    const Kind status = transcript.status.kind;
    if (status != Kind::idle && status != Kind::failed && !canSteerLiveTurn()) return;
    std::optional<AgentChatQueuedFollowUp> claimed = continuity.queue.claimNext();
    if (!claimed) return;
    continuityChanged();
    m_drainingQueuedFollowUp = true;
    const std::uint64_t generation = startGeneration;
    // Its own task, once the main thread is free.
    QMetaObject::invokeMethod(
        this, [this, generation, followUp = std::move(*claimed)] { (void)dispatchFollowUp(generation, followUp); },
        Qt::QueuedConnection);
}

QCoro::Task<> AgentChatSession::dispatchFollowUp(std::uint64_t generation, AgentChatQueuedFollowUp followUp) {
    if (startGeneration != generation) co_return;
    const std::optional<AgentChatQueuedFollowUp> committed =
        continuity.queue.commitDispatch(followUp.id, followUp.contextID.value_or(QUuid()));
    continuityChanged();
    if (!committed) {
        m_drainingQueuedFollowUp = false;
        scheduleQueuedFollowUpIfPossible();
        co_return;
    }

    const QPointer<AgentChatSession> self(this);
    if (canSteerLiveTurn()) {
        auto steering = steerLiveTurn(*committed);
        const LiveSteerResult result = co_await std::move(steering);
        if (!self) co_return;
        if (result == LiveSteerResult::requeued) {
            m_drainingQueuedFollowUp = false;
            scheduleQueuedFollowUpIfPossible();
            co_return;
        }
        m_sendWhenReady.remove(committed->id);
        if (startGeneration != generation) {
            continuity.queue.restore(*committed);
            continuityChanged();
            co_return;
        }
        m_drainingQueuedFollowUp = false;
        scheduleQueuedFollowUpIfPossible();
        co_return;
    }

    auto delivering = deliver(committed->text, committed->attachments, committed->id);
    const Outcome outcome = co_await std::move(delivering);
    if (!self) co_return;
    m_sendWhenReady.remove(committed->id);
    if (startGeneration != generation) {
        continuity.queue.restore(*committed);
        continuityChanged();
        co_return;
    }
    if (outcome != Outcome::delivered) {
        // The whole queue waits for the user.
        m_sendWhenReady.clear();
        continuity.queue.pauseAll();
        continuityChanged();
        continuity.queue.restore(*committed);
        continuityChanged();
    }
    m_drainingQueuedFollowUp = false;
    scheduleQueuedFollowUpIfPossible();
}

QCoro::Task<AgentChatSession::LiveSteerResult> AgentChatSession::steerLiveTurn(AgentChatQueuedFollowUp followUp) {
    if (!m_adapter) {
        continuity.queue.putBack(followUp);
        continuityChanged();
        co_return LiveSteerResult::requeued;
    }
    qCInfo(lcAgentChat, "steer agent=%s chars=%ld attachments=%ld", raw(agent).constData(), long(followUp.text.size()),
           long(followUp.attachments.size()));
    const std::uint64_t generation = startGeneration;
    isSending = true;
    publish();

    const QPointer<AgentChatSession> self(this);
    const std::shared_ptr<AgentChatAdapter> adapter = m_adapter;
    auto steering = adapter->steer(followUp.text, followUp.attachments, followUp.id);
    const AgentChatAdapter::Result result = co_await std::move(steering);
    if (!self || startGeneration != generation) co_return LiveSteerResult::stale;
    if (result) {
        apply(Event::UserMessage{followUp.id, followUp.text, followUp.attachments});
        const Kind status = transcript.status.kind;
        if (status == Kind::idle || status == Kind::failed) transcript.status = AgentChatStatus::working();
        if (AgentChatTaskSink* registry = taskSink()) {
            lastDeliveryTaskID = registry->recordChatSteer(
                {.id = id, .agent = agent, .title = title, .status = transcript.status}, followUp.text);
        }
        isSending = false;
        scheduleQueuedFollowUpIfPossible();
        publish();
        co_return LiveSteerResult::steered;
    }
    m_liveSteerRefusedThisTurn = true;
    continuity.queue.putBack(followUp);
    continuityChanged();
    // The refusal's text may repeat the agent's; its kind is enough here.
    qCInfo(lcAgentChat, "steer refused agent=%s kind=%d", raw(agent).constData(), int(result.error().kind()));
    isSending = false;
    scheduleQueuedFollowUpIfPossible();
    publish();
    co_return LiveSteerResult::requeued;
}

bool AgentChatSession::canSteerQueuedFollowUp() const {
    if (isSending || m_drainingQueuedFollowUp || isConnecting || isInterrupting) return false;
    if (!m_adapter || !m_adapter->isRunning()) return false;
    const Kind status = transcript.status.kind;
    if (status == Kind::idle || status == Kind::failed) return true;
    return canInterrupt();
}

void AgentChatSession::steerQueuedFollowUp(const QString& followUpID) {
    if (!canSteerQueuedFollowUp()) return;
    const QList<AgentChatQueuedFollowUp> items = continuity.queue.items();
    const bool current = std::ranges::any_of(items, [&](const AgentChatQueuedFollowUp& item) {
        return item.id == followUpID && continuity.queue.isCurrent(item);
    });
    if (!current) return;
    const Kind status = transcript.status.kind;
    if (status == Kind::idle || status == Kind::failed || canSteerLiveTurn()) {
        const bool chosen = continuity.queue.prioritize(followUpID);
        continuityChanged();
        if (chosen) scheduleQueuedFollowUpIfPossible();
        return;
    }
    m_pendingSteerID = followUpID;
    interrupt();
}

void AgentChatSession::cancelQueuedFollowUp(const QString& followUpID) {
    if (m_pendingSteerID == followUpID) m_pendingSteerID.reset();
    m_sendWhenReady.remove(followUpID);
    const std::optional<AgentChatQueuedFollowUp> taken = continuity.queue.cancel(followUpID);
    continuityChanged();
    if (!taken) return;
    if (continuity.draft.isEmpty()) {
        setDraft(taken->text);
    } else {
        setDraft(continuity.draft + QStringLiteral("\n\n") + taken->text);
    }
    for (const AgentChatAttachment& attachment : taken->attachments) {
        const bool known = std::ranges::any_of(continuity.attachments, [&](const AgentChatAttachment& existing) {
            return existing.path == attachment.path;
        });
        if (known) continue;
        continuity.attachments.append(attachment);
        continuityChanged();
    }
}

bool AgentChatSession::canInterrupt() const {
    if (isConnecting || isInterrupting || !m_adapter) return false;
    if (!m_adapter->isRunning() || !m_adapter->supportsInterrupt()) return false;
    return transcript.status.kind == Kind::working || transcript.status.kind == Kind::needsApproval;
}

void AgentChatSession::interrupt() {
    if (!canInterrupt() || !m_adapter) return;
    continuity.queue.pauseAll();
    continuityChanged();
    isInterrupting = true;
    qCInfo(lcAgentChat, "interrupt requested agent=%s queued=%ld", raw(agent).constData(),
           long(continuity.queue.items().size()));
    m_interruptTimer = clock().schedule(interruptTimeout, [self = QPointer<AgentChatSession>(this)] {
        if (!self) return;
        self->m_interruptTimer = 0;
        self->interruptAcknowledgementTimedOut();
    });
    m_adapter->interrupt();
    publish();
}

void AgentChatSession::interruptAcknowledgementTimedOut() {
    if (!isInterrupting) return;
    finishInterruptRequest();
    qCCritical(lcAgentChat, "interrupt acknowledgement timed out agent=%s", raw(agent).constData());
    apply(Event::Notice{QStringLiteral("Stopping was not confirmed. You can try Stop again.")});
    releaseSendWhenReady(m_adapter && m_adapter->isRunning());
    scheduleQueuedFollowUpIfPossible();
    publish();
}

void AgentChatSession::finishInterruptRequest() {
    m_pendingSteerID.reset();
    if (m_interruptTimer != 0) clock().cancel(std::exchange(m_interruptTimer, 0));
    isInterrupting = false;
}

// --- Resume failures and history ---------------------------------------------------------

QString AgentChatSession::friendlyResumeFailure(const QString& reason) {
    const QString lower = reason.toLower();
    const auto has = [&lower](const char* fragment) { return lower.contains(QLatin1String(fragment)); };
    if (has("active writer") || has("open in another codex window"))
        return QStringLiteral("it is open in another Codex window");
    if (has("no conversation found") || has("not found") || has("no rollout found"))
        return QStringLiteral("the CLI no longer has it");
    if (has("is archived") || has("unarchive")) return QStringLiteral("Codex could not unarchive it");
    if (has("timed out")) return reason + QStringLiteral(" The saved conversation and draft are preserved.");
    if (reason.size() <= 90) return reason;
    return reason.left(89) + QChar(0x2026);
}

void AgentChatSession::failResumePreservingConversation(const QString& reason) {
    if (m_resumeFallbackArmed || !m_resumeAttempted) return;
    m_resumeFallbackArmed = true;
    ++startGeneration;
    isConnecting = false;
    isSending = false;
    m_drainingQueuedFollowUp = false;
    m_connectingConfiguration.reset();
    m_pendingEvents.clear();
    retireAdapter();
    const QString message = QStringLiteral("Couldn't reopen this conversation · ") + friendlyResumeFailure(reason) +
                            QStringLiteral(" · Retry or choose another chat.");
    transcript.apply(Event::Failure{message}, now());
    transcript.apply(Event::Exited{}, now());
    continuity.queue.pauseAll();
    continuityChanged();
    m_resumeFallbackArmed = false;
    publish();
}

void AgentChatSession::hydrateFromLocalHistory(const std::optional<QString>& conversationID) {
    if (!conversationID) return;
    (void)hydrate(startGeneration, *conversationID);
}

QCoro::Task<> AgentChatSession::hydrate(std::uint64_t generation, QString conversationID) {
    const QPointer<AgentChatSession> self(this);
    const QString home = homeFolder();
    auto reading = WorkerThread::run<QList<AgentChatEvent>>(
        [agent = agent, home, folder = directory, conversationID, stamp = now()] {
            return readLocalHistory(agent, home, folder, conversationID, stamp);
        });
    const QList<AgentChatEvent> events = co_await std::move(reading);
    if (!self || startGeneration != generation || events.isEmpty()) co_return;

    const AgentChatTranscript current = transcript;
    AgentChatTranscript merged = current;
    merged.messages.clear();
    for (const AgentChatEvent& event : events) merged.apply(event, now());
    merged.messages.append(current.messages);
    merged.status = current.status;
    merged.activity = current.activity;
    merged.turnStartedAt = current.turnStartedAt;
    merged.lastProgressAt = current.lastProgressAt;
    transcript = std::move(merged);
    publish();
}

}  // namespace qm
