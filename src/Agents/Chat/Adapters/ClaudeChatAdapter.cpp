#include "Agents/Chat/Adapters/ClaudeChatAdapter.h"

#include <coroutine>
#include <utility>

#include <QDir>
#include <QUuid>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/AgentChatAttachmentEncoding.h"
#include "Agents/Chat/Adapters/AgentChatProcess.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Files/LocalDataProtection.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {

const QString kDeclined = QStringLiteral("The user declined this action in Quillmere.");
const QString kUnsupported = QStringLiteral("Unsupported by Quillmere");
const QString kStopped = QStringLiteral("Stopped");
const QString kExitedMidTurn = QStringLiteral("Claude exited before completing this turn.");

// A file larger than a source file is not read to count an edit's places.
constexpr qint64 kCountedFileLimit = 8 * 1024 * 1024;

// The places `text` stands in the file, as a replace-all finds them, none overlapping; none
// when the file cannot be read. Blocks: for a worker thread.
std::optional<qsizetype> occurrencesIn(const QString& path, const QString& text) {
    const auto bytes = LocalDataProtection::read(path, kCountedFileLimit, LocalDataProtection::trustedRootFor(path));
    if (!bytes) return std::nullopt;
    const QString content = QString::fromUtf8(*bytes);
    qsizetype places = 0;
    for (qsizetype at = content.indexOf(text); at >= 0; at = content.indexOf(text, at + text.size())) ++places;
    return places;
}

using AgentChatProtocolSupport::objectMember;
using AgentChatProtocolSupport::stringMember;

// A member taken as the agent sent it; missing and null count as absent.
std::optional<QJsonValue> anyMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    return value;
}

template <class Object>
bool isTrue(const Object& object, const char* key) {
    const auto value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

// A control record as its handlers read it: they are few, and answer the agent in Qt's JSON.
const QJsonObject& controlRecord(const QJsonObject& record) { return record; }
QJsonObject controlRecord(const AgentChatJsonObject& record) { return record.toJsonObject(); }

std::optional<QString> intentID(const AgentChatConversationIntent& intent) {
    if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value)) return fresh->mintedID;
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value)) return resume->id;
    return std::nullopt;
}

// The messages written to the agent, built outside the coroutines: GCC 12 miscompiles
// initializer lists inside them.
using AgentChatProtocolSupport::pair;
using AgentChatProtocolSupport::with;

QJsonObject userMessage(const QString& id, const QJsonArray& content) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("user")},
                       {QStringLiteral("uuid"), id},
                       {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                               {QStringLiteral("content"), content}}}};
}

QJsonObject controlRequest(const QString& id, const QJsonObject& request) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("control_request")},
                       {QStringLiteral("request_id"), id},
                       {QStringLiteral("request"), request}};
}

QJsonObject controlResponse(const QJsonObject& response) {
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("control_response")},
                       {QStringLiteral("response"), response}};
}

bool containsAny(const QString& text, std::initializer_list<const char*> fragments) {
    for (const char* fragment : fragments)
        if (text.contains(QLatin1String(fragment))) return true;
    return false;
}

}  // namespace

// A control request's caller, with the time-out that gives up on the answer.
struct ClaudeChatAdapter::ControlWaiter : Completion<std::optional<QJsonObject>> {
    TimerId timeout = 0;
};

ClaudeChatAdapter::ClaudeChatAdapter(AgentChatLaunchContext context, Clock& clock, std::shared_ptr<ImageCodec> images)
    : m_context(std::move(context)),
      m_clock(clock),
      m_images(std::move(images)),
      m_process(
          std::make_shared<AgentChatProcess>(clock, m_context.limits, AgentChatProcess::OutputReading::jsonLines)) {}

ClaudeChatAdapter::~ClaudeChatAdapter() {
    if (m_heldCompletion) m_clock.cancel(*m_heldCompletion);
    for (const auto& waiter : std::as_const(m_controlContinuations)) m_clock.cancel(waiter->timeout);
}

std::shared_ptr<ClaudeChatAdapter> ClaudeChatAdapter::self() {
    return std::static_pointer_cast<ClaudeChatAdapter>(shared_from_this());
}

bool ClaudeChatAdapter::isRunning() const { return m_process->isRunning(); }

AgentChatTimestamp ClaudeChatAdapter::now() const { return agentChatTimestamp(m_clock.now()); }

QString ClaudeChatAdapter::permissionModeName(PermissionMode mode) {
    switch (mode) {
    case PermissionMode::default_: return QStringLiteral("default");
    case PermissionMode::plan: return QStringLiteral("plan");
    case PermissionMode::edits: return QStringLiteral("acceptEdits");
    case PermissionMode::auto_: return QStringLiteral("auto");
    case PermissionMode::unrestricted: return QStringLiteral("bypassPermissions");
    }
    return QStringLiteral("default");
}

QStringList ClaudeChatAdapter::arguments(const AgentChatLaunchContext& context,
                                         const AgentChatConversationIntent& intent) {
    QStringList words{QStringLiteral("-p"),
                      QStringLiteral("--input-format"),
                      QStringLiteral("stream-json"),
                      QStringLiteral("--output-format"),
                      QStringLiteral("stream-json"),
                      QStringLiteral("--verbose"),
                      QStringLiteral("--include-partial-messages"),
                      QStringLiteral("--permission-prompt-tool"),
                      QStringLiteral("stdio"),
                      QStringLiteral("--replay-user-messages"),
                      QStringLiteral("--name"),
                      context.title};
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value)) {
        words << QStringLiteral("--resume") << resume->id;
    } else if (const auto* fresh = std::get_if<AgentChatConversationIntent::New>(&intent.value)) {
        if (fresh->mintedID) words << QStringLiteral("--session-id") << *fresh->mintedID;
    } else {
        words << QStringLiteral("--continue");
    }
    const TerminalAgentLaunchConfiguration& configuration = context.configuration;
    if (configuration.model) words << QStringLiteral("--model") << *configuration.model;
    if (configuration.reasoningEffort && *configuration.reasoningEffort != QLatin1String("ultra"))
        words << QStringLiteral("--effort") << *configuration.reasoningEffort;
    if (configuration.permissionMode == PermissionMode::unrestricted)
        words << QStringLiteral("--allow-dangerously-skip-permissions");
    if (configuration.permissionMode != PermissionMode::default_)
        words << QStringLiteral("--permission-mode") << permissionModeName(configuration.permissionMode);
    return words;
}

std::expected<QString, ShellQuoteError> ClaudeChatAdapter::command(const AgentChatLaunchContext& context,
                                                                   const AgentChatConversationIntent& intent) {
    return ShellQuote::commandLine(QStringList{context.executablePath} + arguments(context, intent));
}

std::optional<QString> ClaudeChatAdapter::diagnosticSummary(const QString& line) {
    const QString lower = line.toLower();
    if (containsAny(lower, {"authentication", "unauthorized", "invalid api key"}))
        return QStringLiteral("Claude reported an authentication problem. Check your Claude sign-in.");
    if (containsAny(lower, {"rate limit", "rate_limit", "overloaded"}))
        return QStringLiteral("Claude reported a provider capacity limit. Waiting for its retry or final result.");
    if (containsAny(lower, {"connection", "timed out", "timeout", "econn"}))
        return QStringLiteral("Claude reported a connection problem. Waiting for its retry or final result.");
    if (containsAny(lower, {"error:", "fatal"}))
        return QStringLiteral("Claude reported a diagnostic error. Waiting for its final result.");
    return std::nullopt;
}

std::expected<void, AgentChatAdapterError> ClaudeChatAdapter::launch(const AgentChatConversationIntent& intent) {
    const auto line = command(m_context, intent);
    if (!line) return std::unexpected(AgentChatAdapterError::launchFailed(describe(line.error())));
    auto process =
        std::make_shared<AgentChatProcess>(m_clock, m_context.limits, AgentChatProcess::OutputReading::jsonLines);
    const std::weak_ptr<ClaudeChatAdapter> weakAdapter = self();
    const std::weak_ptr<AgentChatProcess> weakProcess = process;
    // Each callback acts only while the adapter lives and its process is still this one,
    // and keeps both alive for the call: an event may make the session drop the adapter.
    const auto current = [weakAdapter, weakProcess] {
        auto adapter = weakAdapter.lock();
        auto owner = weakProcess.lock();
        if (!adapter || !owner || adapter->m_process != owner) adapter.reset();
        return std::pair{std::move(adapter), std::move(owner)};
    };
    process->onLine = [current](const QByteArray& text) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleLine(text);
    };
    process->onStderrLines = [current](const QStringList& lines) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleStandardError(lines);
    };
    process->onFailure = [current](const AgentChatAdapterError& error) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleFailure(error);
    };
    process->onExit = [current](std::optional<std::int32_t> code) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleExit(code);
    };
    process->searchPath = m_context.searchPath;
    if (auto launched = process->launch(*line, m_context.directory, {}); !launched) return launched;
    m_replacedProcess = std::exchange(m_process, std::move(process));
    m_unreadLines.clear();
    m_lastDiagnostic.reset();
    m_reportedFailure = false;
    return {};
}

QCoro::Task<AgentChatAdapter::Result> ClaudeChatAdapter::start() {
    auto keep = self();
    if (auto launched = launch(m_context.intent); !launched) co_return std::unexpected(launched.error());
    m_sessionID = intentID(m_context.intent);
    emitEvent(E::SessionStarted{m_sessionID, m_context.configuration.model});
    co_return Result{};
}

QCoro::Task<AgentChatAdapter::Result> ClaudeChatAdapter::send(QString text, Attachments attachments) {
    auto keep = self();
    if (!isRunning()) co_return std::unexpected(AgentChatAdapterError::notRunning());
    m_interruptRequested = false;
    m_lastDiagnostic.reset();
    m_reportedFailure = false;
    co_return co_await writeUserLine(std::move(text), std::move(attachments));
}

QCoro::Task<AgentChatAdapter::Result> ClaudeChatAdapter::steer(QString text, Attachments attachments) {
    auto keep = self();
    if (!isRunning()) co_return std::unexpected(AgentChatAdapterError::notRunning());
    co_return co_await writeUserLine(std::move(text), std::move(attachments));
}

QCoro::Task<AgentChatAdapter::Result> ClaudeChatAdapter::writeUserLine(QString text, Attachments attachments) {
    auto keep = self();
    const QJsonArray content =
        co_await AgentChatAttachmentEncoding::claudeContent(std::move(text), std::move(attachments), m_images);
    // The agent may have ended while the attachments were encoded.
    if (!isRunning()) co_return std::unexpected(AgentChatAdapterError::notRunning());
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString line = P::jsonLine(userMessage(id, content));
    m_unreadLines.append({id, line});
    // Held for the write: its completion comes only while the process object lives.
    const std::shared_ptr<AgentChatProcess> writtenTo = m_process;
    auto waiter = std::make_shared<WriteWaiter>();
    writtenTo->send(
        line, [waiter](std::expected<void, AgentChatAdapterError> result) { waiter->complete(std::move(result)); });
    WriteWaiter::Awaiter written{waiter};
    const auto result = co_await written;
    if (result) co_return Result{};
    const auto entry = std::ranges::find(m_unreadLines, id, &UnreadLine::id);
    if (entry == m_unreadLines.end()) co_return std::unexpected(result.error());
    // A relaunch replaced the process meanwhile and writes the line again.
    if (writtenTo != m_process) co_return Result{};
    m_unreadLines.erase(entry);
    co_return std::unexpected(result.error());
}

void ClaudeChatAdapter::write(const QJsonObject& message) { m_process->send(P::jsonLine(message)); }

QCoro::Task<std::optional<QJsonObject>> ClaudeChatAdapter::control(QJsonObject request) {
    auto keep = self();
    if (!isRunning()) co_return std::nullopt;
    const QString id = QStringLiteral("quillmere-") + QString::number(++m_controlCounter);
    auto waiter = std::make_shared<ControlWaiter>();
    m_controlContinuations.insert(id, waiter);
    const std::weak_ptr<ClaudeChatAdapter> weakAdapter = keep;
    const std::weak_ptr<ControlWaiter> weakWaiter = waiter;
    waiter->timeout = m_clock.schedule(controlResponseTimeout, [weakAdapter, weakWaiter, id] {
        const auto adapter = weakAdapter.lock();
        const auto timedOut = weakWaiter.lock();
        if (!adapter || !timedOut || adapter->m_controlContinuations.value(id) != timedOut) return;
        adapter->m_controlContinuations.remove(id);
        timedOut->complete(std::nullopt);
    });
    write(controlRequest(id, request));
    ControlWaiter::Awaiter answered{waiter};
    co_return co_await answered;
}

QCoro::Task<bool> ClaudeChatAdapter::setModel(std::optional<QString> model) {
    auto keep = self();
    if (!model || model->isEmpty()) co_return false;
    QJsonObject request =
        with(pair(QStringLiteral("subtype"), QStringLiteral("set_model")), QStringLiteral("model"), *model);
    const auto answer = co_await control(std::move(request));
    if (!answer) co_return false;
    emitEvent(E::ModelChanged{*model});
    co_return true;
}

QCoro::Task<bool> ClaudeChatAdapter::setPermissionMode(PermissionMode mode) {
    auto keep = self();
    QJsonObject request = with(pair(QStringLiteral("subtype"), QStringLiteral("set_permission_mode")),
                               QStringLiteral("mode"), permissionModeName(mode));
    const auto answer = co_await control(std::move(request));
    if (!answer) co_return false;
    emitEvent(E::PermissionModeChanged{rawValue(mode)});
    co_return true;
}

void ClaudeChatAdapter::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    // Only a request this process asked and is still waiting on: an answer to one
    // already answered, stopped or asked by an earlier process would be taken as new.
    if (!m_permissionInputs.contains(request.id)) return;
    const PermissionInput stored = m_permissionInputs.take(request.id);
    QJsonObject decision;
    if (isAllow(option.kind)) {
        decision.insert(QStringLiteral("behavior"), QStringLiteral("allow"));
        if (stored.input) decision.insert(QStringLiteral("updatedInput"), *stored.input);
        if (option.kind == AgentPermissionOptionKind::allowAlways && stored.suggestions)
            decision.insert(QStringLiteral("updatedPermissions"), *stored.suggestions);
    } else {
        decision.insert(QStringLiteral("behavior"), QStringLiteral("deny"));
        decision.insert(QStringLiteral("message"), kDeclined);
    }
    write(controlResponse(QJsonObject{{QStringLiteral("subtype"), QStringLiteral("success")},
                                      {QStringLiteral("request_id"), request.id},
                                      {QStringLiteral("response"), decision}}));
    emitEvent(E::PermissionResolved{request.id, option.label});
}

QCoro::Task<> ClaudeChatAdapter::sendInterrupt(std::shared_ptr<ClaudeChatAdapter> adapter) {
    QJsonObject request = pair(QStringLiteral("subtype"), QStringLiteral("interrupt"));
    co_await adapter->control(std::move(request));
}

void ClaudeChatAdapter::interrupt() {
    m_interruptRequested = true;
    if (m_heldCompletion) {
        // The agent had finished; only lines sent during the turn were pending.
        releaseHeldCompletion(false);
        emitEvent(E::TurnCompleted{QStringLiteral("interrupted")});
    }
    sendInterrupt(self());
}

void ClaudeChatAdapter::stop() {
    m_interruptRequested = false;
    m_respawnAfterExit = false;
    m_unreadLines.clear();
    releaseHeldCompletion(false);
    m_lastDiagnostic.reset();
    // Never started, or already ended: the process is left alone.
    if (m_process->isRunning()) m_process->terminate();
}

template <class Object>
void ClaudeChatAdapter::forwardParsed(const Object& record, bool withholdCompletion) {
    for (const AgentChatEvent& event : m_parser.events(record, now())) {
        if (withholdCompletion && event.as<E::TurnCompleted>()) continue;
        if (event.as<E::Failure>()) m_reportedFailure = true;
        emitEvent(event);
    }
}

void ClaudeChatAdapter::handleLine(const QByteArray& line) {
    // simdjson reads the lines it takes as Qt's reader would; Qt's reader takes the rest,
    // decoded (simdjson takes only valid UTF-8, which decodes and encodes back unchanged).
    if (const AgentChatJsonTree* tree = m_process->lineTree()) {
        handleRecord(tree->root());
        return;
    }
    if (const auto parsed = P::jsonObject(QString::fromUtf8(line))) handleRecord(*parsed);
}

template <class Object>
void ClaudeChatAdapter::handleRecord(const Object& record) {
    const QString type = stringMember(record, "type").value_or(QString());

    if (type == QLatin1String("user") && isTrue(record, "isReplay")) {
        // The agent took up one of the lines written to it (--replay-user-messages).
        bool matched = false;
        if (const auto uuid = P::string(record.value(QLatin1String("uuid")))) {
            const auto entry = std::ranges::find(m_unreadLines, uuid->toLower(), &UnreadLine::id);
            if (entry != m_unreadLines.end()) {
                m_echoesCarryLineIDs = true;
                m_unreadLines.erase(entry);
                matched = true;
            }
        }
        // Without ids, echoes match lines in the order they were written.
        if (!matched && !m_echoesCarryLineIDs && !m_unreadLines.isEmpty()) m_unreadLines.removeFirst();
        // A line sent during the turn was taken up: the turn goes on.
        releaseHeldCompletion(false);
    }

    if (type == QLatin1String("system") && stringMember(record, "subtype") == QStringLiteral("init")) {
        // A relaunch puts the id on the agent's command line: one no resume could use is not kept.
        if (const auto id = P::string(record.value(QLatin1String("session_id")));
            id && TerminalPresentationPolicy::isResumableConversationID(*id))
            m_sessionID = id;
        m_respawnAfterExit = false;
        releaseHeldCompletion(false);
    }

    if (type == QLatin1String("result") && m_interruptRequested) {
        m_interruptRequested = false;
        if (isTrue(record, "is_error") || stringMember(record, "subtype") != QStringLiteral("success")) {
            // The agent needs a new process to go on with this conversation; the
            // result's own error text is not shown.
            m_respawnAfterExit = true;
            releaseHeldCompletion(false);
            const QStringList open = m_permissionInputs.keys();
            m_permissionInputs.clear();
            for (const QString& requestID : open) emitEvent(E::PermissionResolved{requestID, kStopped});
            emitEvent(E::TurnCompleted{QStringLiteral("interrupted")});
            return;
        }
    }

    if (type == QLatin1String("result")) {
        m_respawnAfterExit = false;
        if (!m_unreadLines.isEmpty()) {
            // Lines sent during the turn are still to be taken up: hold its end back.
            forwardParsed(record, true);
            releaseHeldCompletion(false);
            holdCompletion();
            return;
        }
    }

    if (type == QLatin1String("control_response")) {
        handleControlResponse(controlRecord(record));
        return;
    }
    if (type == QLatin1String("control_request")) {
        handleControlRequest(controlRecord(record));
        return;
    }
    forwardParsed(record, false);
}

void ClaudeChatAdapter::handleControlResponse(const QJsonObject& record) {
    const auto response = objectMember(record, "response");
    if (!response) return;
    const auto requestID = P::string(response->value(QLatin1String("request_id")));
    if (!requestID) return;
    const auto waiter = m_controlContinuations.take(*requestID);
    if (!waiter) return;
    m_clock.cancel(waiter->timeout);
    std::optional<QJsonObject> answer;
    if (stringMember(*response, "subtype") == QStringLiteral("success"))
        answer = objectMember(*response, "response").value_or(QJsonObject());
    waiter->complete(std::move(answer));
}

void ClaudeChatAdapter::handleControlRequest(const QJsonObject& record) {
    const auto requestID = P::string(record.value(QLatin1String("request_id")));
    const auto request = objectMember(record, "request");
    if (!requestID || !request) return;
    if (stringMember(*request, "subtype") == QStringLiteral("can_use_tool")) {
        m_permissionInputs.insert(*requestID,
                                  {anyMember(*request, "input"), anyMember(*request, "permission_suggestions")});
        const auto input = objectMember(*request, "input");
        const bool edit = input && stringMember(*request, "tool_name") == QStringLiteral("Edit");
        for (const AgentChatEvent& event : m_parser.events(record, now())) {
            emitEvent(event);
            if (const auto* asked = event.as<E::PermissionRequested>(); asked && edit)
                (void)countEditPlaces(self(), *asked, *input);
        }
        return;
    }
    write(controlResponse(QJsonObject{{QStringLiteral("subtype"), QStringLiteral("error")},
                                      {QStringLiteral("request_id"), *requestID},
                                      {QStringLiteral("error"), kUnsupported}}));
}

QCoro::Task<> ClaudeChatAdapter::countEditPlaces(std::weak_ptr<ClaudeChatAdapter> adapter,
                                                 AgentChatEvent::PermissionRequested asked, QJsonObject input) {
    const auto path = stringMember(input, "file_path");
    const auto before = stringMember(input, "old_string");
    if (!ClaudeStreamJSONParser::replacesEveryOccurrence(input) || !path || !before || before->isEmpty() ||
        !QDir::isAbsolutePath(*path))
        co_return;
    auto counting = WorkerThread::run<std::optional<qsizetype>>(
        [file = *path, text = *before] { return occurrencesIn(file, text); });
    const std::optional<qsizetype> places = co_await std::move(counting);
    const std::shared_ptr<ClaudeChatAdapter> self = adapter.lock();
    if (!self || !places || !self->m_permissionInputs.contains(asked.request.id)) co_return;
    asked.request.detail = ClaudeStreamJSONParser::editSubject(input, places);
    // The tool's own row shows the same change, place by place.
    const std::optional<QString> toolCallID = asked.request.toolCallID;
    self->emitEvent(asked);
    if (toolCallID && *places > 0)
        self->emitEvent(E::ToolCallUpdated{.id = *toolCallID,
                                           .status = std::nullopt,
                                           .output = std::nullopt,
                                           .appendOutput = false,
                                           .diff = ClaudeStreamJSONParser::editDiff(input, *places),
                                           .title = std::nullopt,
                                           .finishedAt = std::nullopt});
}

void ClaudeChatAdapter::holdCompletion() {
    const std::weak_ptr<ClaudeChatAdapter> weakAdapter = self();
    const auto timer = std::make_shared<TimerId>(0);
    *timer = m_clock.schedule(heldCompletionDelay, [weakAdapter, timer] {
        const auto adapter = weakAdapter.lock();
        if (!adapter || adapter->m_heldCompletion != *timer) return;
        adapter->releaseHeldCompletion(true);
    });
    m_heldCompletion = *timer;
}

void ClaudeChatAdapter::releaseHeldCompletion(bool report) {
    if (!m_heldCompletion) return;
    m_clock.cancel(*std::exchange(m_heldCompletion, std::nullopt));
    if (!report) return;
    // The agent did not take the lines up within the delay.
    m_unreadLines.clear();
    emitEvent(E::TurnCompleted{QStringLiteral("end_turn")});
}

void ClaudeChatAdapter::handleStandardError(const QStringList& lines) {
    // Only the last notice of a read is shown: each replaces the one before, and a flood
    // of them would otherwise redraw the card once a line.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const auto summary = diagnosticSummary(*line);
        if (!summary) continue;
        m_lastDiagnostic = summary;
        emitEvent(E::Activity{AgentChatActivity::diagnostic(*summary)});
        return;
    }
}

void ClaudeChatAdapter::handleFailure(const AgentChatAdapterError& error) {
    // The agent is being ended for what it did: it is not started again, and its exit
    // adds no guess of its own about why.
    m_respawnAfterExit = false;
    m_unreadLines.clear();
    releaseHeldCompletion(false);
    m_lastDiagnostic.reset();
    m_reportedFailure = true;
    emitEvent(E::Failure{describe(error)});
}

void ClaudeChatAdapter::handleExit(std::optional<std::int32_t> code) {
    // Answered last, once the exit has been handled, so that no caller resumes halfway.
    const auto waiters = std::exchange(m_controlContinuations, {});
    for (const auto& waiter : waiters) m_clock.cancel(waiter->timeout);
    releaseHeldCompletion(false);

    bool relaunched = false;
    if (m_respawnAfterExit && m_sessionID) {
        m_respawnAfterExit = false;
        const QList<UnreadLine> kept = m_unreadLines;
        if (launch(AgentChatConversationIntent::resume(*m_sessionID))) {
            m_unreadLines = kept;
            for (const UnreadLine& entry : kept)
                if (m_process->isRunning()) m_process->send(entry.line);
            relaunched = true;
        }
    }
    if (!relaunched) {
        m_respawnAfterExit = false;
        m_unreadLines.clear();
        if ((!code || *code != 0) && !m_reportedFailure && m_lastDiagnostic) {
            QString text = *m_lastDiagnostic;
            text.replace(QStringLiteral("Waiting for its retry or final result."), kExitedMidTurn);
            text.replace(QStringLiteral("Waiting for its final result."), kExitedMidTurn);
            emitEvent(E::Failure{text});
        }
        emitEvent(E::Exited{code});
    }
    for (const auto& waiter : waiters) waiter->complete(std::nullopt);
}

}  // namespace qm
