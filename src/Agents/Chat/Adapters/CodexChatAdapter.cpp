#include "Agents/Chat/Adapters/CodexChatAdapter.h"

#include <utility>

#include <QCoreApplication>
#include <QJsonArray>
#include <QUuid>

#include "Agents/Chat/Adapters/AgentChatAttachmentEncoding.h"
#include "Agents/Chat/Adapters/AgentChatClientInfo.h"
#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Chat/Session/AgentChatQuestionPolicy.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatJsonTree.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;
using Mode = TerminalAgentLaunchConfiguration::PermissionMode;

namespace {

const QString kRequestKeyPrefix = QStringLiteral("codex-approval-");

QString approvalPolicy(Mode mode) {
    if (mode == Mode::unrestricted) return QStringLiteral("never");
    return QStringLiteral("on-request");
}

QString sandbox(Mode mode) {
    switch (mode) {
    case Mode::plan: return QStringLiteral("read-only");
    case Mode::unrestricted: return QStringLiteral("danger-full-access");
    case Mode::default_:
    case Mode::edits:
    case Mode::auto_: return QStringLiteral("workspace-write");
    }
    return QStringLiteral("workspace-write");
}

// The turn's form of a thread's sandbox setting.
QJsonObject sandboxPolicy(const QString& sandbox) {
    if (sandbox == QLatin1String("read-only")) return QJsonObject{{QStringLiteral("type"), QStringLiteral("readOnly")}};
    if (sandbox == QLatin1String("danger-full-access"))
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("dangerFullAccess")}};
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("workspaceWrite")},
                       {QStringLiteral("networkAccess"), true}};
}

// The messages are built outside the coroutines: GCC 12 miscompiles initializer lists
// inside them.
using AgentChatProtocolSupport::pair;
using AgentChatProtocolSupport::with;

QJsonObject initializeParams() {
    return QJsonObject{
        {QStringLiteral("clientInfo"), AgentChatClientInfo::payload(QCoreApplication::applicationVersion())},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}}};
}

template <class Object>
std::optional<QString> turnID(const Object& object) {
    return P::string(object.value(QLatin1String("turn")).toObject().value(QLatin1String("id")));
}

AgentChatAdapter::Result failed(const AgentChatAdapterError& error) { return std::unexpected(error); }

QString decision(AgentPermissionOptionKind kind) {
    switch (kind) {
    case AgentPermissionOptionKind::allowOnce: return QStringLiteral("accept");
    case AgentPermissionOptionKind::allowAlways: return QStringLiteral("acceptForSession");
    case AgentPermissionOptionKind::rejectOnce:
    case AgentPermissionOptionKind::rejectAlways: return QStringLiteral("decline");
    }
    return QStringLiteral("decline");
}

// The few requests no card reads on the tree take Qt's objects.
const QJsonObject& qtObject(const QJsonObject& object) { return object; }
QJsonObject qtObject(const AgentChatJsonObject& object) { return object.toJsonObject(); }

}  // namespace

CodexChatAdapter::CodexChatAdapter(AgentChatLaunchContext context, Clock& clock)
    : fastMode(context.configuration.fastMode),
      m_context(std::move(context)),
      m_clock(clock),
      m_client(AgentJSONRPCClient::create(clock, m_context.limits)),
      m_model(m_context.configuration.model),
      m_reasoningEffort(m_context.configuration.reasoningEffort),
      m_permissionMode(m_context.configuration.permissionMode) {}

CodexChatAdapter::~CodexChatAdapter() = default;

std::shared_ptr<CodexChatAdapter> CodexChatAdapter::self() {
    return std::static_pointer_cast<CodexChatAdapter>(shared_from_this());
}

bool CodexChatAdapter::isRunning() const { return m_client->process().isRunning(); }

AgentChatTimestamp CodexChatAdapter::now() const { return agentChatTimestamp(m_clock.now()); }

std::expected<QString, ShellQuoteError> CodexChatAdapter::command(const QString& executablePath) {
    return ShellQuote::commandLine(QStringList{executablePath, QStringLiteral("app-server")});
}

QJsonObject CodexChatAdapter::threadParams() const {
    QJsonObject params;
    params.insert(QStringLiteral("cwd"), m_context.directory);
    if (m_model) params.insert(QStringLiteral("model"), *m_model);
    params.insert(QStringLiteral("approvalPolicy"), approvalPolicy(m_permissionMode));
    params.insert(QStringLiteral("sandbox"), sandbox(m_permissionMode));
    if (m_permissionMode == Mode::auto_)
        params.insert(QStringLiteral("approvalsReviewer"), QStringLiteral("auto_review"));
    if (fastMode == true) params.insert(QStringLiteral("serviceTier"), QStringLiteral("priority"));
    return params;
}

QJsonObject CodexChatAdapter::turnParams(const QString& text, const Attachments& attachments,
                                         const std::optional<QString>& clientMessageID) const {
    QJsonObject params;
    params.insert(QStringLiteral("threadId"), m_threadID.value_or(QString()));
    params.insert(QStringLiteral("input"), AgentChatAttachmentEncoding::codexInput(text, attachments));
    params.insert(QStringLiteral("summary"), QStringLiteral("auto"));
    if (clientMessageID) params.insert(QStringLiteral("clientUserMessageId"), *clientMessageID);
    if (m_model) params.insert(QStringLiteral("model"), *m_model);
    if (m_reasoningEffort) params.insert(QStringLiteral("effort"), *m_reasoningEffort);
    params.insert(QStringLiteral("approvalPolicy"), approvalPolicy(m_permissionMode));
    params.insert(QStringLiteral("sandboxPolicy"), sandboxPolicy(sandbox(m_permissionMode)));
    if (m_permissionMode == Mode::auto_)
        params.insert(QStringLiteral("approvalsReviewer"), QStringLiteral("auto_review"));
    if (fastMode == true) params.insert(QStringLiteral("serviceTier"), QStringLiteral("priority"));
    return params;
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::start() {
    auto keep = self();
    const std::weak_ptr<CodexChatAdapter> weak = keep;
    // Each callback keeps the adapter alive for the call: an event may make the session drop it.
    m_client->onNotification = [weak](const QString& method, const QJsonObject& params) {
        if (const auto adapter = weak.lock()) adapter->handleNotification(method, params);
    };
    m_client->readOnTree({.notification =
                              [weak](const QString& method, const AgentChatJsonObject& params) {
                                  if (const auto adapter = weak.lock()) adapter->handleNotification(method, params);
                              },
                          .request =
                              [weak](const QJsonValue& id, const QString& method, const AgentChatJsonObject& params) {
                                  if (const auto adapter = weak.lock()) adapter->handleRequest(id, method, params);
                              }});
    m_client->onRequest = [weak](const QJsonValue& id, const QString& method, const QJsonObject& params) {
        if (const auto adapter = weak.lock()) adapter->handleRequest(id, method, params);
    };
    m_client->onFailure = [weak](const AgentChatAdapterError& error) {
        if (const auto adapter = weak.lock()) adapter->emitEvent(E::Failure{describe(error)});
    };
    m_client->onExit = [weak](std::optional<std::int32_t> code) {
        if (const auto adapter = weak.lock()) adapter->emitEvent(E::Exited{code});
    };
    const auto line = command(m_context.executablePath);
    if (!line) co_return failed(AgentChatAdapterError::launchFailed(describe(line.error())));
    m_client->process().searchPath = m_context.searchPath;
    if (auto launched = m_client->process().launch(*line, m_context.directory, {}); !launched)
        co_return failed(launched.error());

    Result started = co_await initialize();
    if (started) {
        QJsonObject params = threadParams();
        if (const auto* resumed = std::get_if<AgentChatConversationIntent::Resume>(&m_context.intent.value)) {
            started = co_await resume(with(std::move(params), QStringLiteral("threadId"), resumed->id));
        } else {
            const auto thread = co_await m_client->request(QStringLiteral("thread/start"), std::move(params),
                                                           requestTimeout, {}, threadStartMembers());
            if (thread) {
                started = adoptThread(*thread);
            } else {
                started = failed(thread.error());
            }
        }
    }
    if (!started) abandon();
    co_return started;
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::initialize() {
    auto keep = self();
    const auto answer = co_await m_client->request(QStringLiteral("initialize"), initializeParams(), requestTimeout, {},
                                                   AgentJSONRPCResultMembers::none());
    if (!answer) co_return failed(answer.error());
    m_client->notify(QStringLiteral("initialized"), QJsonObject());
    co_return Result{};
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::resume(QJsonObject params) {
    auto keep = self();
    // The thread comes back without its turns, which are then paged: Codex deprecates
    // the full-history resume and says so each time it is used.
    params.insert(QStringLiteral("excludeTurns"), true);
    auto resumed =
        co_await m_client->request(QStringLiteral("thread/resume"), params, resumeTimeout, {}, resumeMembers());
    if (!resumed) {
        if (!describe(resumed.error()).toLower().contains(QLatin1String("is archived")))
            co_return failed(resumed.error());
        QJsonObject unarchive = pair(QStringLiteral("threadId"), params.value(QLatin1String("threadId")));
        const auto unarchived = co_await m_client->request(QStringLiteral("thread/unarchive"), std::move(unarchive),
                                                           unarchiveTimeout, {}, AgentJSONRPCResultMembers::none());
        if (!unarchived) co_return failed(unarchived.error());
        resumed =
            co_await m_client->request(QStringLiteral("thread/resume"), params, resumeTimeout, {}, resumeMembers());
        if (!resumed) co_return failed(resumed.error());
    }
    const QJsonObject thread = resumed->value(QLatin1String("thread")).toObject();
    if (const auto id = P::string(thread.value(QLatin1String("id")))) {
        auto hydration = std::make_shared<CodexAppServerParser::Hydration>(now());
        const auto paged = co_await historyTurns(*id, hydration);
        QList<AgentChatEvent> events;
        if (paged) {
            events = std::move(*hydration).events();
        } else {
            // The thread goes on; only what came before it cannot be shown.
            emitEvent(E::Notice{QStringLiteral("Codex did not return this conversation's earlier turns: ") +
                                describe(paged.error())});
            events = CodexAppServerParser::hydrationEvents(thread, now());
        }
        for (const AgentChatEvent& event : events) emitEvent(event);
    }
    co_return adoptThread(*resumed);
}

QCoro::Task<std::expected<void, AgentChatAdapterError>> CodexChatAdapter::historyTurns(
    QString threadID, std::shared_ptr<CodexAppServerParser::Hydration> hydration) {
    auto keep = self();
    std::optional<QString> cursor;
    QStringList seenCursors;
    while (true) {
        QJsonObject page = pair(QStringLiteral("threadId"), threadID);
        page.insert(QStringLiteral("limit"), historyPageTurns);
        page.insert(QStringLiteral("sortDirection"), QStringLiteral("asc"));
        page.insert(QStringLiteral("itemsView"), QStringLiteral("full"));
        if (cursor) page.insert(QStringLiteral("cursor"), *cursor);
        // The page's turns are mapped as the answer is read: only the cursor comes back here.
        const auto listed = co_await m_client->request(QStringLiteral("thread/turns/list"), std::move(page),
                                                       resumeTimeout, {}, historyPageMembers(hydration));
        if (!listed) co_return std::unexpected(listed.error());
        cursor = P::string(listed->value(QLatin1String("nextCursor")));
        // A cursor handed out twice would page forever.
        if (!cursor || cursor->isEmpty() || seenCursors.contains(*cursor)) break;
        seenCursors.append(*cursor);
    }
    co_return {};
}

// Built here rather than in the coroutines: GCC 12 miscompiles initializer lists inside them.
AgentJSONRPCResultMembers CodexChatAdapter::threadStartMembers() {
    return AgentJSONRPCResultMembers::only(
        {{QLatin1String("thread"), QLatin1String("id")}, {QLatin1String("model")}, {QLatin1String("reasoningEffort")}});
}

AgentJSONRPCResultMembers CodexChatAdapter::turnStartMembers() {
    return AgentJSONRPCResultMembers::only({{QLatin1String("turn"), QLatin1String("id")}});
}

AgentJSONRPCResultMembers CodexChatAdapter::resumeMembers() {
    return AgentJSONRPCResultMembers::only({{QLatin1String("thread"), QLatin1String("id")},
                                            {QLatin1String("thread"), QLatin1String("turns")},
                                            {QLatin1String("model")},
                                            {QLatin1String("reasoningEffort")}});
}

AgentJSONRPCResultMembers CodexChatAdapter::historyPageMembers(
    std::shared_ptr<CodexAppServerParser::Hydration> hydration) {
    return AgentJSONRPCResultMembers::only({{QLatin1String("nextCursor")}})
        .readingWith({.tree = [hydration](const AgentChatJsonObject& page) { hydration->addPage(page); },
                      .qt = [hydration](const QJsonObject& page) { hydration->addPage(page); }});
}

// Reads only the members `threadStartMembers` names.
AgentChatAdapter::Result CodexChatAdapter::adoptThread(const QJsonObject& result) {
    const QJsonValue thread = result.value(QLatin1String("thread"));
    const auto id = thread.isObject() ? P::string(thread.toObject().value(QLatin1String("id"))) : std::nullopt;
    if (!id) return failed(AgentChatAdapterError::protocolFailure(QStringLiteral("Codex did not return a thread id.")));
    m_threadID = id;
    m_parser.threadID = id;
    auto model = P::string(result.value(QLatin1String("model")));
    if (!model) model = m_model;
    emitEvent(E::SessionStarted{id, model});
    if (const QJsonValue effort = result.value(QLatin1String("reasoningEffort"));
        effort.isString() && !m_reasoningEffort)
        m_reasoningEffort = effort.toString();
    return {};
}

void CodexChatAdapter::abandon() {
    m_client->onNotification = {};
    m_client->readOnTree({});
    m_client->onRequest = {};
    m_client->onFailure = {};
    m_client->onExit = {};
    if (m_client->process().isRunning()) m_client->process().terminate();
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::send(QString text, Attachments attachments) {
    auto keep = self();
    co_return co_await send(std::move(text), std::move(attachments), std::nullopt);
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::send(QString text, Attachments attachments,
                                                             std::optional<QString> clientMessageID) {
    auto keep = self();
    if (!m_threadID || !isRunning()) co_return failed(AgentChatAdapterError::notRunning());
    QJsonObject params = turnParams(text, attachments, clientMessageID);
    m_turnStartInFlight = true;
    const auto answer = co_await m_client->request(QStringLiteral("turn/start"), std::move(params), requestTimeout, {},
                                                   turnStartMembers());
    if (!answer) {
        m_interruptPending = false;
        m_turnStartInFlight = false;
        emitEvent(E::Failure{describe(answer.error())});
        co_return failed(answer.error());
    }
    // The turn may have completed before its start was answered; then it is not current.
    if (const auto id = turnID(*answer); id && id != m_lastCompletedTurnID) {
        m_currentTurnID = id;
        sendPendingInterruptIfReady();
    }
    if (!m_currentTurnID) m_interruptPending = false;
    m_turnStartInFlight = false;
    co_return Result{};
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::steer(QString text, Attachments attachments) {
    auto keep = self();
    co_return co_await steer(std::move(text), std::move(attachments), std::nullopt);
}

QCoro::Task<AgentChatAdapter::Result> CodexChatAdapter::steer(QString text, Attachments attachments,
                                                              std::optional<QString> clientMessageID) {
    auto keep = self();
    if (!m_threadID || !isRunning()) co_return failed(AgentChatAdapterError::notRunning());
    if (!m_currentTurnID)
        co_return failed(AgentChatAdapterError::protocolFailure(QStringLiteral("No Codex turn is running.")));
    QJsonObject params = pair(QStringLiteral("threadId"), *m_threadID);
    params.insert(QStringLiteral("expectedTurnId"), *m_currentTurnID);
    params.insert(QStringLiteral("input"), AgentChatAttachmentEncoding::codexInput(text, attachments));
    if (clientMessageID) params.insert(QStringLiteral("clientUserMessageId"), *clientMessageID);
    const auto answer = co_await m_client->request(QStringLiteral("turn/steer"), std::move(params), requestTimeout, {},
                                                   AgentJSONRPCResultMembers::none());
    if (!answer) co_return failed(answer.error());
    co_return Result{};
}

void CodexChatAdapter::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    const auto found = m_pendingRequestIDs.constFind(request.id);
    if (found == m_pendingRequestIDs.cend()) return;
    const QJsonValue id = m_pendingRequestIDs.take(request.id);
    m_client->respond(id, pair(QStringLiteral("decision"), decision(option.kind)));
    emitEvent(E::PermissionResolved{request.id, option.label});
}

bool CodexChatAdapter::respond(const AgentChatQuestionRequest& question, const Answers& answers, bool cancelled) {
    const auto result = AgentChatQuestionPolicy::response(question, answers, cancelled);
    if (!result || !m_pendingRequestIDs.contains(question.id)) return false;
    const QJsonValue id = m_pendingRequestIDs.take(question.id);
    m_client->respond(id, *result);
    emitEvent(E::QuestionResolved{question.id});
    return true;
}

QCoro::Task<bool> CodexChatAdapter::setModel(std::optional<QString> model) {
    auto keep = self();
    m_model = model;
    emitEvent(E::ModelChanged{std::move(model)});
    co_return true;
}

QCoro::Task<bool> CodexChatAdapter::setReasoningEffort(std::optional<QString> effort) {
    m_reasoningEffort = std::move(effort);
    co_return true;
}

QCoro::Task<bool> CodexChatAdapter::setPermissionMode(PermissionMode mode) {
    auto keep = self();
    m_permissionMode = mode;
    emitEvent(E::PermissionModeChanged{rawValue(mode)});
    co_return true;
}

void CodexChatAdapter::interrupt() {
    if (!m_threadID) return;
    if (!m_currentTurnID) {
        // The turn's id comes with the start's answer or its "turn/started", whichever is first.
        if (m_turnStartInFlight) m_interruptPending = true;
        return;
    }
    m_interruptPending = false;
    sendInterrupt();
}

void CodexChatAdapter::sendPendingInterruptIfReady() {
    if (!m_interruptPending || !m_threadID || !m_currentTurnID) return;
    m_interruptPending = false;
    sendInterrupt();
}

void CodexChatAdapter::sendInterrupt() {
    QJsonObject params = pair(QStringLiteral("threadId"), *m_threadID);
    params.insert(QStringLiteral("turnId"), *m_currentTurnID);
    requestInterrupt(self(), std::move(params));
}

QCoro::Task<> CodexChatAdapter::requestInterrupt(std::shared_ptr<CodexChatAdapter> adapter, QJsonObject params) {
    if (!adapter->isRunning()) co_return;
    // The turn's end arrives as "turn/completed"; the answer and any error tell nothing more.
    co_await adapter->m_client->request(QStringLiteral("turn/interrupt"), std::move(params), requestTimeout, {},
                                        AgentJSONRPCResultMembers::none());
}

void CodexChatAdapter::stop() {
    if (m_client->process().isRunning()) m_client->process().terminate();
}

template <class Object>
void CodexChatAdapter::handleNotification(const QString& method, const Object& params) {
    if (method == QLatin1String("turn/started")) {
        m_currentTurnID = turnID(params);
    } else if (method == QLatin1String("turn/completed")) {
        const auto completed = turnID(params);
        m_lastCompletedTurnID = completed ? completed : m_currentTurnID;
        m_currentTurnID.reset();
        m_interruptPending = false;
    }
    for (const AgentChatEvent& event : m_parser.events(method, params, now())) emitEvent(event);
    if (method == QLatin1String("turn/started")) sendPendingInterruptIfReady();
}

template <class Object>
void CodexChatAdapter::handleRequest(const QJsonValue& id, const QString& method, const Object& params) {
    const QString key = kRequestKeyPrefix + P::string(id).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    if (auto request = m_parser.permissionRequest(method, key, params, now())) {
        m_pendingRequestIDs.insert(key, id);
        emitEvent(E::PermissionRequested{m_currentTurnID, std::move(*request)});
        return;
    }
    if (method == QLatin1String("item/tool/requestUserInput") ||
        method == QLatin1String("mcpServer/elicitation/request")) {
        AgentChatQuestionRequest question = AgentChatQuestionPolicy::request(key, method, qtObject(params));
        m_pendingRequestIDs.insert(key, id);
        emitEvent(E::QuestionRequested{std::move(question)});
        return;
    }
    m_client->respond(id, -32601, QStringLiteral("Quillmere does not provide ") + method);
}

}  // namespace qm
