#include "Agents/Chat/Adapters/CursorChatAdapter.h"

#include <utility>

#include "Agents/Chat/Adapters/AgentChatProcess.h"
#include "Agents/Chat/Transcript/AgentChatEvent.h"

namespace qm {

using E = AgentChatEvent;

CursorChatAdapter::CursorChatAdapter(AgentChatLaunchContext context, Clock& clock)
    : m_context(std::move(context)),
      m_clock(clock),
      m_model(m_context.configuration.model),
      m_permissionMode(m_context.configuration.permissionMode) {
    if (const auto* resume = std::get_if<AgentChatConversationIntent::Resume>(&m_context.intent.value))
        m_conversationID = resume->id;
}

CursorChatAdapter::~CursorChatAdapter() = default;

std::shared_ptr<CursorChatAdapter> CursorChatAdapter::self() {
    return std::static_pointer_cast<CursorChatAdapter>(shared_from_this());
}

AgentChatTimestamp CursorChatAdapter::now() const { return agentChatTimestamp(m_clock.now()); }

QString CursorChatAdapter::modelSpecification(const QString& model,
                                              const TerminalAgentLaunchConfiguration& configuration) {
    QStringList parts;
    if (configuration.reasoningEffort) parts << QStringLiteral("effort=") + *configuration.reasoningEffort;
    if (configuration.fastMode)
        parts << QStringLiteral("fast=") + (*configuration.fastMode ? QStringLiteral("true") : QStringLiteral("false"));
    if (parts.isEmpty() || model.contains(u'[')) return model;
    return model + u'[' + parts.join(u',') + u']';
}

QString CursorChatAdapter::prompt(const QString& text, const Attachments& attachments) {
    QStringList lines;
    for (const AgentChatAttachment& attachment : attachments) {
        if (attachment.state != AgentChatAttachment::State::failed) lines << QStringLiteral("- ") + attachment.path;
    }
    QString result = text;
    if (!lines.isEmpty()) result += QStringLiteral("\n\nAttached files:\n") + lines.join(u'\n');
    // The last argument is the prompt; "--force …" would otherwise turn a mode on.
    if (result.startsWith(u'-')) result.prepend(u' ');
    return result;
}

QStringList CursorChatAdapter::arguments(const QString& text, const Attachments& attachments) const {
    QStringList words{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                      QStringLiteral("--trust")};
    if (m_conversationID) words << QStringLiteral("--resume") << *m_conversationID;
    if (m_model) words << QStringLiteral("--model") << modelSpecification(*m_model, m_context.configuration);
    switch (m_permissionMode) {
    case PermissionMode::plan: words << QStringLiteral("--mode") << QStringLiteral("plan"); break;
    case PermissionMode::auto_: words << QStringLiteral("--auto-review"); break;
    case PermissionMode::unrestricted: words << QStringLiteral("--force"); break;
    case PermissionMode::default_:
    case PermissionMode::edits: break;
    }
    words << prompt(text, attachments);
    return words;
}

QCoro::Task<AgentChatAdapter::Result> CursorChatAdapter::start() {
    emitEvent(E::SessionStarted{m_conversationID, m_model});
    co_return Result{};
}

QCoro::Task<AgentChatAdapter::Result> CursorChatAdapter::send(QString text, Attachments attachments) {
    auto keep = self();
    const auto command = ShellQuote::commandLine(QStringList{m_context.executablePath} + arguments(text, attachments));
    if (!command) co_return std::unexpected(AgentChatAdapterError::launchFailed(describe(command.error())));
    ++m_turnCounter;
    m_parser.turnMessageID = QStringLiteral("cursor-turn-") + QString::number(m_turnCounter);

    auto run = std::make_shared<AgentChatProcess>(m_clock, m_context.limits);
    const std::weak_ptr<CursorChatAdapter> weakAdapter = keep;
    const std::weak_ptr<AgentChatProcess> weakRun = run;
    // Only the current run is heard; both stay alive for the call, since an event may
    // make the session let the adapter go.
    const auto current = [weakAdapter, weakRun] {
        auto adapter = weakAdapter.lock();
        auto owner = weakRun.lock();
        if (!adapter || !owner || adapter->m_process != owner) adapter.reset();
        return std::pair{std::move(adapter), std::move(owner)};
    };
    run->onLine = [current](const QByteArray& line) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleLine(line);
    };
    run->onFailure = [current](const AgentChatAdapterError& error) {
        if (const auto [adapter, owner] = current(); adapter) adapter->handleFailure(error);
    };
    run->onExit = [current, weakAdapter, weakRun](std::optional<std::int32_t> code) {
        if (const auto [adapter, owner] = current(); adapter) {
            adapter->handleExit(code);
            return;
        }
        // A replaced or stopped run: only let its object go.
        if (const auto adapter = weakAdapter.lock()) adapter->retire(weakRun.lock());
    };
    if (m_process) {
        m_process->terminate();
        retire(std::exchange(m_process, nullptr));
    }
    m_process = run;
    emitEvent(E::TurnStarted{});
    run->searchPath = m_context.searchPath;
    if (auto launched = run->launch(*command, m_context.directory, {}); !launched) {
        if (m_process == run) m_process.reset();
        co_return std::unexpected(launched.error());
    }
    // The agent reads its prompt from the arguments and must see the end of its input.
    run->closeInput();
    co_return Result{};
}

void CursorChatAdapter::handleLine(const QByteArray& line) {
    for (const AgentChatEvent& event : m_parser.events(QString::fromUtf8(line), now())) {
        if (const auto* started = event.as<E::SessionStarted>(); started && started->conversationID)
            m_conversationID = started->conversationID;
        emitEvent(event);
    }
}

void CursorChatAdapter::handleExit(std::optional<std::int32_t> code) {
    const bool interrupted = std::exchange(m_interruptRequested, false);
    // Cleared before the events go out: a send they lead to starts the next run.
    retire(std::exchange(m_process, nullptr));
    if (interrupted) {
        emitEvent(E::TurnCompleted{QStringLiteral("interrupted")});
        return;
    }
    if (code && *code != 0)
        emitEvent(E::Failure{QStringLiteral("Cursor exited with code ") + QString::number(*code) + u'.'});
    emitEvent(E::TurnCompleted{QStringLiteral("end_turn")});
}

void CursorChatAdapter::handleFailure(const AgentChatAdapterError& error) {
    m_interruptRequested = false;
    // The run is being ended for what it did: its turn ends here, and its exit, no
    // longer the current run's, only lets it go.
    retire(std::exchange(m_process, nullptr));
    emitEvent(E::Failure{describe(error)});
    emitEvent(E::TurnCompleted{QStringLiteral("error")});
}

void CursorChatAdapter::retire(std::shared_ptr<AgentChatProcess> run) {
    // Runs that have ended go now, except `run`, whose own callback may be the caller.
    m_retired.removeIf(
        [&run](const std::shared_ptr<AgentChatProcess>& each) { return each != run && !each->isRunning(); });
    if (run && !m_retired.contains(run)) m_retired.append(std::move(run));
}

void CursorChatAdapter::respond(const AgentPermissionRequest& request, const AgentPermissionOption& option) {
    emitEvent(E::PermissionResolved{request.id, option.label});
}

QCoro::Task<bool> CursorChatAdapter::setModel(std::optional<QString> model) {
    m_model = model;
    emitEvent(E::ModelChanged{std::move(model)});
    co_return true;
}

QCoro::Task<bool> CursorChatAdapter::setPermissionMode(PermissionMode mode) {
    m_permissionMode = mode;
    emitEvent(E::PermissionModeChanged{rawValue(mode)});
    co_return true;
}

void CursorChatAdapter::interrupt() {
    if (!m_process) return;
    m_interruptRequested = true;
    m_process->terminate();
}

void CursorChatAdapter::stop() {
    m_interruptRequested = false;
    if (!m_process) return;
    m_process->terminate();
    retire(std::exchange(m_process, nullptr));
}

}  // namespace qm
