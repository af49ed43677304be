#include "Agents/Chat/Session/AgentChatAdapterLifecycle.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QPointer>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/AgentChatAdapter.h"
#include "Agents/Chat/Adapters/AgentChatLaunchContext.h"
#include "Agents/Chat/Session/AgentChatLaunchPolicy.h"
#include "Agents/Chat/Session/AgentChatLifecycleHost.h"
#include "Agents/Chat/Transcript/AgentChatTranscript.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Foundation/Runtime/Logging.h"

namespace qm {

namespace {

QM_LOGGING_CATEGORY(lcAgentChat, "agent-chat")

using Event = AgentChatEvent;
using Kind = AgentChatStatus::Kind;

bool present(const std::optional<QString>& text) { return text.has_value() && !text->isEmpty(); }

QByteArray raw(AgentKind agent) { return rawValue(agent).toUtf8(); }

}  // namespace

AgentChatAdapterLifecycle::AgentChatAdapterLifecycle(AgentChatLifecycleHost& host, AgentChatServices services,
                                                     QObject* parent)
    : QObject(parent), m_host(host), m_services(std::move(services)) {}

AgentChatAdapterLifecycle::~AgentChatAdapterLifecycle() {
    if (m_interruptTimer != 0) clock().cancel(m_interruptTimer);
    if (m_adapter) m_adapter->stop();
}

Clock& AgentChatAdapterLifecycle::clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }

QString AgentChatAdapterLifecycle::homeFolder() const {
    return m_services.homeDirectory.isEmpty() ? QDir::homePath() : m_services.homeDirectory;
}

bool AgentChatAdapterLifecycle::isStartingWith(const TerminalAgentLaunchConfiguration& configuration) const {
    return m_isConnecting && m_connectingConfiguration == configuration;
}

std::uint64_t AgentChatAdapterLifecycle::beginStart(const TerminalAgentLaunchConfiguration& configuration) {
    m_connectingConfiguration = configuration;
    const std::uint64_t generation = ++m_generation;
    m_isConnecting = true;
    m_resumeAttempted = false;
    return generation;
}

void AgentChatAdapterLifecycle::retireAdapter() {
    if (!m_adapter) return;
    // Kept until the next retirement: the adapter may be the one whose event led here.
    m_retiredAdapter = std::exchange(m_adapter, nullptr);
    m_retiredAdapter->stop();
}

void AgentChatAdapterLifecycle::installEvents(const std::shared_ptr<AgentChatAdapter>& adapter,
                                              std::uint64_t generation) {
    adapter->events = [self = QPointer<AgentChatAdapterLifecycle>(this), generation](const AgentChatEvent& event) {
        if (!self || self->m_generation != generation) return;
        self->m_host.apply(event);
    };
}

void AgentChatAdapterLifecycle::failStart(const QString& message) {
    m_host.apply(Event::Failure{message});
    m_host.apply(Event::Exited{});
}

QCoro::Task<AgentChatConversationIntent> AgentChatAdapterLifecycle::refineIntentFromHistory(
    AgentChatConversationIntent intent) {
    const AgentKind agent = m_host.agent();
    if (!std::holds_alternative<AgentChatConversationIntent::Latest>(intent.value) || agent == AgentKind::claude)
        co_return intent;
    const AgentConversationCatalog* catalog = m_services.catalog;
    if (!catalog) co_return AgentChatConversationIntent::new_();
    auto listing = catalog->conversations(agent, m_host.directory());
    const QList<AgentConversationCatalog::Record> records = co_await std::move(listing);
    if (records.isEmpty()) co_return AgentChatConversationIntent::new_();
    co_return AgentChatConversationIntent::resume(records.first().id);
}

QCoro::Task<> AgentChatAdapterLifecycle::connect(std::uint64_t generation) {
    const QPointer<AgentChatAdapterLifecycle> self(this);
    const auto superseded = [&self, generation] { return !self || self->m_generation != generation; };
    const AgentKind agent = m_host.agent();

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
        AgentChatLaunchPolicy::conversationIntent(m_host.launchConfiguration(), m_host.transcript().conversationID,
                                                  agent, m_host.directory(), m_services.catalog);
    auto refining = refineIntentFromHistory(intent);
    intent = co_await std::move(refining);
    if (superseded()) co_return;

    if (const std::optional<QString> refusal =
            AgentChatLaunchPolicy::optionLikeRefusal(m_host.launchConfiguration(), intent)) {
        failStart(*refusal);
        co_return;
    }
    m_resumeAttempted = AgentChatLaunchPolicy::resumedID(intent).has_value();

    if (const std::optional<QString> resumed = AgentChatLaunchPolicy::resumedID(intent)) {
        auto waiting = awaitResumable(generation, *resumed);
        const bool resumable = co_await std::move(waiting);
        if (!resumable) co_return;
    }
    auto launching = launch(generation, executablePath, std::move(intent));
    co_await std::move(launching);
}

QCoro::Task<bool> AgentChatAdapterLifecycle::awaitResumable(std::uint64_t generation, QString conversationID) {
    const QPointer<AgentChatAdapterLifecycle> self(this);
    const AgentKind agent = m_host.agent();
    const auto blockReason = [this, agent, conversationID] {
        const QString home = homeFolder();
        if (m_services.resumeBlockReason) return m_services.resumeBlockReason(agent, conversationID, home);
        return TerminalConversationRecoveryPolicy::resumeBlockReason(agent, conversationID, home);
    };
    std::optional<QString> reason = blockReason();
    int polls = 0;
    while (reason) {
        if (polls == resumeBlockPolls) {
            failResume(*reason);
            co_return false;
        }
        auto sleeping = clock().sleep(resumeBlockPollInterval);
        co_await std::move(sleeping);
        if (!self || m_generation != generation) co_return false;
        ++polls;
        reason = blockReason();
    }
    co_return true;
}

QCoro::Task<> AgentChatAdapterLifecycle::launch(std::uint64_t generation, QString executablePath,
                                                AgentChatConversationIntent intent) {
    const QPointer<AgentChatAdapterLifecycle> self(this);
    const AgentKind agent = m_host.agent();
    const TerminalAgentLaunchConfiguration& configuration = m_host.launchConfiguration();
    qCInfo(lcAgentChat, "start agent=%s intent=%s mode=%s", raw(agent).constData(),
           AgentChatLaunchPolicy::intentText(intent).toUtf8().constData(),
           rawValue(configuration.sessionMode).toUtf8().constData());

    std::optional<QString> searchPath;
    if (m_services.programSearchPath) searchPath = m_services.programSearchPath(executablePath);
    const AgentChatLaunchContext context{.agent = agent,
                                         .executablePath = executablePath,
                                         .directory = m_host.directory(),
                                         .title = m_host.title(),
                                         .configuration = configuration,
                                         .intent = intent,
                                         .limits = {},
                                         .searchPath = searchPath};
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
        m_host.apply(Event::Notice{banner});
    }
    m_supportsLiveModelSwitch = adapter->supportsLiveModelSwitch();
    m_supportsLivePermissionSwitch = adapter->supportsLivePermissionSwitch();
    m_host.publish();
    const bool reloadReplays = agentProfile(agent).conversation.reloadReplaysConversation;
    if (!reloadReplays) m_host.hydrateFromLocalHistory(AgentChatLaunchPolicy::resumedID(intent));

    auto starting = adapter->start();
    const AgentChatAdapter::Result started = co_await std::move(starting);
    if (!self || m_generation != generation) {
        // Whoever took over has stopped it already, unless the session is gone.
        if (!self) adapter->stop();
        co_return;
    }
    if (started) {
        m_supportsLiveModelSwitch = adapter->supportsLiveModelSwitch();
        m_supportsLivePermissionSwitch = adapter->supportsLivePermissionSwitch();
        // The agent's own replay is the conversation; its file stands in only for none.
        const bool replayed = std::ranges::any_of(m_host.transcript().messages, [](const AgentChatMessage& message) {
            return message.role != AgentChatRole::system;
        });
        if (reloadReplays && !replayed) m_host.hydrateFromLocalHistory(AgentChatLaunchPolicy::resumedID(intent));
        if (m_host.transcript().status.kind == Kind::starting) m_host.apply(Event::SessionStarted{});
        m_host.refreshGit();
        m_host.publish();
        co_return;
    }
    // A start that failed after the launch leaves no agent process behind (the resume
    // fallback stops and drops the adapter itself).
    if (m_resumeAttempted) {
        failResume(describe(started.error()));
        co_return;
    }
    adapter->stop();
    failStart(displayName(agent) + QStringLiteral(" couldn't start its native chat: ") + describe(started.error()));
    m_host.refreshGit();
}

bool AgentChatAdapterLifecycle::endStart(std::uint64_t generation) {
    if (m_generation != generation) return false;
    m_isConnecting = false;
    m_connectingConfiguration.reset();
    return true;
}

void AgentChatAdapterLifecycle::halt() {
    ++m_generation;
    finishInterrupt();
    retireAdapter();
}

void AgentChatAdapterLifecycle::settleStopped() {
    m_isConnecting = false;
    m_connectingConfiguration.reset();
    // The run is over: its exit is no failed reopening.
    m_resumeAttempted = false;
}

void AgentChatAdapterLifecycle::failResume(const QString& reason) {
    if (m_resumeFallbackArmed || !m_resumeAttempted) return;
    m_resumeFallbackArmed = true;
    ++m_generation;
    m_isConnecting = false;
    m_connectingConfiguration.reset();
    retireAdapter();
    m_host.resumeFailed(QStringLiteral("Couldn't reopen this conversation · ") +
                        AgentChatLaunchPolicy::friendlyResumeFailure(reason) +
                        QStringLiteral(" · Retry or choose another chat."));
    m_resumeFallbackArmed = false;
    m_host.publish();
}

void AgentChatAdapterLifecycle::requestInterrupt(qsizetype queued) {
    m_isInterrupting = true;
    qCInfo(lcAgentChat, "interrupt requested agent=%s queued=%ld", raw(m_host.agent()).constData(), long(queued));
    m_interruptTimer = clock().schedule(m_interruptTimeout, [self = QPointer<AgentChatAdapterLifecycle>(this)] {
        if (!self) return;
        self->m_interruptTimer = 0;
        self->interruptTimedOut();
    });
    m_adapter->interrupt();
}

void AgentChatAdapterLifecycle::interruptTimedOut() {
    if (!m_isInterrupting) return;
    finishInterrupt();
    qCCritical(lcAgentChat, "interrupt acknowledgement timed out agent=%s", raw(m_host.agent()).constData());
    m_host.interruptUnconfirmed();
}

void AgentChatAdapterLifecycle::finishInterrupt() {
    m_host.interruptEnded();
    if (m_interruptTimer != 0) clock().cancel(std::exchange(m_interruptTimer, 0));
    m_isInterrupting = false;
}

}  // namespace qm
