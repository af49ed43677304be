#include "Agents/Chat/Adapters/ACPChatAdapter.h"

#include <coroutine>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QJsonArray>
#include <QUrl>
#include <QUuid>

#include "Agents/Chat/Adapters/AgentChatClientInfo.h"
#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"
#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"
#include "Agents/Kinds/AgentLaunchFlags.h"
#include "Agents/Kinds/AgentProfile.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace acpAdapter {

const QString kPermissionPrefix = QStringLiteral("acp-permission-");
constexpr std::int64_t kMethodNotFound = -32601;
// JSON-RPC's range for an implementation's own errors.
constexpr std::int64_t kTooManyOpen = -32000;

// The messages written, built outside the coroutines: GCC 12 miscompiles initializer lists
// inside them.
QJsonObject initializeParams() {
    QJsonObject files;
    files.insert(QStringLiteral("readTextFile"), false);
    files.insert(QStringLiteral("writeTextFile"), false);
    QJsonObject capabilities;
    capabilities.insert(QStringLiteral("fs"), files);
    capabilities.insert(QStringLiteral("terminal"), false);
    QJsonObject params;
    params.insert(QStringLiteral("protocolVersion"), 1);
    params.insert(QStringLiteral("clientCapabilities"), capabilities);
    params.insert(QStringLiteral("clientInfo"), AgentChatClientInfo::payload(QCoreApplication::applicationVersion()));
    return params;
}

QJsonObject sessionParams(const QString& directory) {
    QJsonObject params;
    params.insert(QStringLiteral("cwd"), directory);
    params.insert(QStringLiteral("mcpServers"), QJsonArray());
    return params;
}

QJsonObject loadParams(const QString& sessionID, const QString& directory) {
    QJsonObject params = sessionParams(directory);
    params.insert(QStringLiteral("sessionId"), sessionID);
    return params;
}

QJsonObject withSession(const QString& sessionID, const QString& key, const QJsonValue& value) {
    QJsonObject params;
    params.insert(QStringLiteral("sessionId"), sessionID);
    if (!key.isEmpty()) params.insert(key, value);
    return params;
}

QJsonObject promptParams(const QString& sessionID, const QString& text, const QList<AgentChatAttachment>& attachments) {
    QJsonArray blocks{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}};
    for (const AgentChatAttachment& attachment : attachments) {
        if (attachment.state == AgentChatAttachment::State::failed) continue;
        blocks.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("resource_link")},
                        {QStringLiteral("uri"), QUrl::fromLocalFile(attachment.path).toString(QUrl::FullyEncoded)},
                        {QStringLiteral("name"), attachment.name}});
    }
    return withSession(sessionID, QStringLiteral("prompt"), blocks);
}

QJsonObject selectedOutcome(const QString& optionID) {
    return QJsonObject{{QStringLiteral("outcome"), QJsonObject{{QStringLiteral("outcome"), QStringLiteral("selected")},
                                                               {QStringLiteral("optionId"), optionID}}}};
}

// Only a JSON true: a string "true" or a number is no promise to reload.
bool loadsSessions(const QJsonObject& initializeResult) {
    const QJsonValue capabilities = initializeResult.value(QLatin1String("agentCapabilities"));
    if (!capabilities.isObject()) return false;
    const QJsonValue loadSession = capabilities.toObject().value(QLatin1String("loadSession"));
    return loadSession.isBool() && loadSession.toBool();
}

// The option ids the request's parameters carry: the card's fallback answers are ours and
// mean nothing to the agent.
QStringList offeredOptionIDs(const QJsonObject& params) {
    QStringList ids;
    for (const QJsonValue& option : params.value(QLatin1String("options")).toArray())
        if (const auto id = P::string(option.toObject().value(QLatin1String("optionId")))) ids << *id;
    return ids;
}

std::optional<QString> resumeID(const AgentChatConversationIntent& intent) {
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&intent.value)) return resume->id;
    return std::nullopt;
}

QString cannotReopenText(AgentKind agent) {
    return displayName(agent) + QStringLiteral(" cannot reopen saved conversations over ACP.");
}

}  // namespace acpAdapter
}  // namespace

ACPChatAdapter::ACPChatAdapter(AgentChatLaunchContext context, Clock& clock)
    : m_context(std::move(context)), m_clock(clock), m_client(AgentJSONRPCClient::create(clock, m_context.limits)) {}

ACPChatAdapter::~ACPChatAdapter() = default;

std::shared_ptr<ACPChatAdapter> ACPChatAdapter::self() {
    return std::static_pointer_cast<ACPChatAdapter>(shared_from_this());
}

bool ACPChatAdapter::isRunning() const { return m_client->process().isRunning(); }

AgentChatTimestamp ACPChatAdapter::now() const { return agentChatTimestamp(m_clock.now()); }

QStringList ACPChatAdapter::arguments(const AgentChatLaunchContext& context) {
    const AgentLaunch::ChatProtocolFlags* flags = agentProfile(context.agent).chatProtocolFlags;
    if (!flags) return {};
    const TerminalAgentLaunchConfiguration& configuration = context.configuration;
    QStringList words = flags->leading;
    if (flags->modelFlag && configuration.model) words << QString::fromLatin1(flags->modelFlag) << *configuration.model;
    if (flags->effortFlag && configuration.reasoningEffort)
        words << QString::fromLatin1(flags->effortFlag) << *configuration.reasoningEffort;
    if (configuration.permissionMode == PermissionMode::plan) words << flags->plan;
    if (configuration.permissionMode == PermissionMode::edits) words << flags->edits;
    if (configuration.permissionMode == PermissionMode::unrestricted) words << flags->unrestricted;
    words << flags->trailing;
    return words;
}

std::expected<QString, ShellQuoteError> ACPChatAdapter::command(const AgentChatLaunchContext& context) {
    return ShellQuote::commandLine(QStringList{context.executablePath} + arguments(context));
}

std::optional<QString> ACPChatAdapter::modeID(PermissionMode mode, const QList<ACPSessionChoice>& available) {
    QStringList keywords;
    switch (mode) {
    case PermissionMode::default_: keywords = {"default", "build", "normal", "ask"}; break;
    case PermissionMode::plan: keywords = {"plan"}; break;
    case PermissionMode::edits: keywords = {"auto_edit", "autoedit", "accept", "edit"}; break;
    case PermissionMode::auto_: keywords = {"auto", "smart"}; break;
    case PermissionMode::unrestricted: keywords = {"yolo", "bypass", "full", "always", "dontask", "dont_ask"}; break;
    }
    // Keyword order beats the order of the modes.
    for (const QString& keyword : std::as_const(keywords))
        for (const ACPSessionChoice& choice : available)
            if (choice.id.toLower().contains(keyword) || choice.name.toLower().contains(keyword)) return choice.id;
    return std::nullopt;
}

void ACPChatAdapter::installCallbacks() {
    const std::weak_ptr<ACPChatAdapter> weak = self();
    // Each holds the adapter for the call: an event may make the session drop it.
    m_client->onNotification = [weak](const QString& method, const QJsonObject& params) {
        if (const auto adapter = weak.lock()) adapter->handleNotification(method, params);
    };
    m_client->onRequest = [weak](const QJsonValue& id, const QString& method, const QJsonObject& params) {
        if (const auto adapter = weak.lock()) adapter->handleRequest(id, method, params);
    };
    m_client->onFailure = [weak](const AgentChatAdapterError& error) {
        if (const auto adapter = weak.lock()) adapter->emitEvent(E::Failure{describe(error)});
    };
    m_client->onExit = [weak](std::optional<std::int32_t> code) {
        if (const auto adapter = weak.lock()) adapter->handleExit(code);
    };
}

QCoro::Task<AgentChatAdapter::Result> ACPChatAdapter::start() {
    auto keep = self();
    const Result opened = co_await open();
    // A half-opened agent would linger with no card to drive it.
    if (!opened) stop();
    co_return opened;
}

QCoro::Task<AgentChatAdapter::Result> ACPChatAdapter::open() {
    auto keep = self();
    installCallbacks();
    const auto line = command(m_context);
    if (!line) co_return std::unexpected(AgentChatAdapterError::launchFailed(describe(line.error())));
    m_client->process().searchPath = m_context.searchPath;
    if (auto launched = m_client->process().launch(*line, m_context.directory, {}); !launched)
        co_return std::unexpected(launched.error());

    const auto initialized =
        co_await m_client->request(QStringLiteral("initialize"), acpAdapter::initializeParams(), requestTimeout);
    if (!initialized) co_return std::unexpected(initialized.error());

    QJsonObject result;
    if (const auto resume = acpAdapter::resumeID(m_context.intent)) {
        if (!acpAdapter::loadsSessions(*initialized))
            co_return std::unexpected(
                AgentChatAdapterError::protocolFailure(acpAdapter::cannotReopenText(m_context.agent)));
        // The agent replays the conversation as updates while it loads, turn by turn.
        m_parser.beginReplay(agentProfile(m_context.agent).conversation.replaysInternalTurns);
        const auto loaded = co_await m_client->request(
            QStringLiteral("session/load"), acpAdapter::loadParams(*resume, m_context.directory), requestTimeout);
        m_parser.endReplay();
        if (!loaded) co_return std::unexpected(loaded.error());
        m_sessionID = *resume;
        emitEvent(E::TurnCompleted{QStringLiteral("hydrated")});
        result = *loaded;
    } else {
        const auto created = co_await m_client->request(QStringLiteral("session/new"),
                                                        acpAdapter::sessionParams(m_context.directory), requestTimeout);
        if (!created) co_return std::unexpected(created.error());
        m_sessionID = P::string(created->value(QLatin1String("sessionId")));
        result = *created;
    }

    const std::optional<QString> currentMode = readCapabilities(result);
    if (!m_sessionID)
        co_return std::unexpected(
            AgentChatAdapterError::protocolFailure(QStringLiteral("The agent did not return a session id.")));
    std::optional<QString> model = ACPSessionOptions::read(result).currentModelID;
    if (!model) model = m_context.configuration.model;
    emitEvent(E::SessionStarted{m_sessionID, model});
    if (currentMode) emitEvent(E::PermissionModeChanged{*currentMode});

    const TerminalAgentLaunchConfiguration& configuration = m_context.configuration;
    if (m_context.agent == AgentKind::opencode && configuration.model) co_await setModel(configuration.model);
    // Agents report their own starting mode whatever they were launched with (Gemini CLI says
    // "default" under any approval flag), so the configured one is set wherever it differs.
    if (configuration.permissionMode != PermissionMode::default_) {
        const auto wanted = modeID(configuration.permissionMode, m_availableModes);
        if (wanted && wanted != currentMode) co_await setPermissionMode(configuration.permissionMode);
    }
    co_return Result{};
}

std::optional<QString> ACPChatAdapter::readCapabilities(const QJsonObject& result) {
    ACPSessionOptions options = ACPSessionOptions::read(result);
    if (options.availableModes) m_availableModes = std::move(*options.availableModes);
    if (options.availableModels) m_availableModels = std::move(*options.availableModels);
    return options.currentModeID;
}

QCoro::Task<AgentChatAdapter::Result> ACPChatAdapter::send(QString text, Attachments attachments) {
    auto keep = self();
    if (!m_sessionID || !isRunning()) co_return std::unexpected(AgentChatAdapterError::notRunning());
    QJsonObject params = acpAdapter::promptParams(*m_sessionID, text, attachments);
    m_parser.beginTurn();
    m_cancelSent = false;
    emitEvent(E::TurnStarted{});
    auto waiter = std::make_shared<SubmitWaiter>();
    prompt(keep, std::move(params), waiter);
    SubmitWaiter::Awaiter submitted{waiter};
    co_return co_await submitted;
}

QCoro::Task<> ACPChatAdapter::prompt(std::shared_ptr<ACPChatAdapter> adapter, QJsonObject params,
                                     std::shared_ptr<SubmitWaiter> waiter) {
    // The client too: the answer may come after the adapter let go of it.
    const std::shared_ptr<AgentJSONRPCClient> client = adapter->m_client;
    // Named, not a temporary of the co_await: GCC 12 destroys those twice.
    std::function<void()> submitted = [waiter] { waiter->complete(Result{}); };
    const auto answer = co_await client->request(QStringLiteral("session/prompt"), std::move(params), std::nullopt,
                                                 std::move(submitted));
    if (answer) {
        // A stopped turn stays stopped, whatever the agent calls its end: the queue must pause.
        std::optional<QString> reason = P::string(answer->value(QLatin1String("stopReason")));
        if (adapter->m_cancelSent) reason = QStringLiteral("cancelled");
        adapter->emitEvent(E::TurnCompleted{reason});
        co_return;
    }
    waiter->complete(std::unexpected(answer.error()));
    // The client fails the prompt before it reports the exit; the card hears of the exit first.
    if (answer.error().kind() == AgentChatAdapterError::Kind::notRunning && !adapter->m_exitReported) {
        adapter->m_failuresAfterExit.append(answer.error());
        co_return;
    }
    adapter->reportFailedTurn(answer.error());
}

void ACPChatAdapter::reportFailedTurn(const AgentChatAdapterError& error) {
    emitEvent(E::Failure{describe(error)});
    emitEvent(E::TurnCompleted{QStringLiteral("error")});
}

QCoro::Task<bool> ACPChatAdapter::setModel(std::optional<QString> model) {
    auto keep = self();
    if (!m_sessionID || !model) co_return false;
    QString resolved = *model;
    for (const ACPSessionChoice& choice : std::as_const(m_availableModels)) {
        if (choice.id == *model || choice.name == *model) {
            resolved = choice.id;
            break;
        }
    }
    QJsonObject params = acpAdapter::withSession(*m_sessionID, QStringLiteral("modelId"), resolved);
    const auto answer =
        co_await m_client->request(QStringLiteral("session/set_model"), std::move(params), requestTimeout);
    if (!answer) co_return false;
    emitEvent(E::ModelChanged{resolved});
    co_return true;
}

QCoro::Task<bool> ACPChatAdapter::setPermissionMode(PermissionMode mode) {
    auto keep = self();
    if (!m_sessionID) co_return false;
    const auto id = modeID(mode, m_availableModes);
    if (!id) co_return false;
    QJsonObject params = acpAdapter::withSession(*m_sessionID, QStringLiteral("modeId"), *id);
    const auto answer =
        co_await m_client->request(QStringLiteral("session/set_mode"), std::move(params), requestTimeout);
    if (!answer) co_return false;
    emitEvent(E::PermissionModeChanged{rawValue(mode)});
    co_return true;
}

void ACPChatAdapter::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    const auto entry = m_pendingRequestIDs.constFind(request.id);
    if (entry == m_pendingRequestIDs.cend()) return;
    // Card ids repeat across starts (agents count their requests from the same number): an
    // older card under the same id must not answer this agent's request.
    if (request.requestedAt != entry->card.requestedAt || request.options != entry->card.options) return;
    if (!entry->offered.contains(option.id)) return;
    const auto chosen = std::ranges::find(entry->card.options, option.id, &AgentPermissionOption::id);
    const QString label = chosen->label;
    const QJsonValue requestID = entry->requestID;
    m_pendingRequestIDs.erase(entry);
    m_client->respond(requestID, acpAdapter::selectedOutcome(option.id));
    emitEvent(E::PermissionResolved{request.id, label});
}

void ACPChatAdapter::interrupt() {
    if (!m_sessionID) return;
    m_cancelSent = true;
    m_client->notify(QStringLiteral("session/cancel"), acpAdapter::withSession(*m_sessionID, {}, {}));
}

void ACPChatAdapter::stop() {
    // Never started, or already ended: the process is left alone.
    if (isRunning()) m_client->process().terminate();
}

void ACPChatAdapter::handleNotification(const QString& method, const QJsonObject& params) {
    if (method != QLatin1String("session/update") || params.isEmpty()) return;
    const QJsonValue update = params.value(QLatin1String("update"));
    if (!update.isObject()) return;
    for (const AgentChatEvent& event : m_parser.events(update.toObject(), now())) emitEvent(event);
}

void ACPChatAdapter::handleRequest(const QJsonValue& requestID, const QString& method, const QJsonObject& params) {
    if (method != QLatin1String("session/request_permission")) {
        m_client->respond(requestID, acpAdapter::kMethodNotFound,
                          QStringLiteral("Quillmere does not provide ") + method);
        return;
    }
    const QString id = acpAdapter::kPermissionPrefix +
                       P::string(requestID).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // An agent that floods requests would otherwise fill the card, and the answers to the
    // refusals make one that never reads pass its unread-input limit.
    if (m_pendingRequestIDs.size() >= maximumOpenPermissionRequests && !m_pendingRequestIDs.contains(id)) {
        m_client->respond(requestID, acpAdapter::kTooManyOpen,
                          QStringLiteral("Too many permission requests are open in Quillmere."));
        return;
    }
    AgentPermissionRequest card = ACPSessionUpdateParser::permissionRequest(id, params, now());
    QStringList offered;
    for (const QString& optionID : acpAdapter::offeredOptionIDs(params))
        if (std::ranges::find(card.options, optionID, &AgentPermissionOption::id) != card.options.end())
            offered << optionID;
    m_pendingRequestIDs.insert(id, {requestID, card, offered});
    emitEvent(E::PermissionRequested{std::nullopt, std::move(card)});
}

void ACPChatAdapter::handleExit(std::optional<std::int32_t> code) {
    // Their agent is gone: an answer now would reach nobody yet read as given.
    m_pendingRequestIDs.clear();
    m_exitReported = true;
    emitEvent(E::Exited{code});
    for (const AgentChatAdapterError& error : std::exchange(m_failuresAfterExit, {})) reportFailedTurn(error);
}

}  // namespace qm
