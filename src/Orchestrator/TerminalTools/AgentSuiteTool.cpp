#include "Orchestrator/TerminalTools/AgentSuiteTool.h"

#include <QFileInfo>
#include <QJsonArray>

#include "Canvas/Store/CanvasStore.h"
#include "Core/Stores/MemoryStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

QM_LOGGING_CATEGORY(lcAgentSuite, "terminal")

namespace qm {

namespace {

const QString kSuiteFolderUnavailable = QStringLiteral(
    "The active workspace folder is unavailable. Choose an existing project folder for the workspace before opening "
    "agents.");

QStringList displayNames(const QList<AgentKind>& agents) {
    QStringList names;
    for (const AgentKind agent : agents) names << displayName(agent);
    return names;
}

// The suite stopped at a card that could not open; the cards before it stay and are listed.
QJsonObject stoppedSuiteResult(const QList<AgentKind>& missing, const QList<AgentKind>& opened,
                               const TerminalLaunchError& failure) {
    const bool committed = !opened.isEmpty();
    QJsonObject result{{QStringLiteral("verified"), true},
                       {QStringLiteral("effect_committed"), committed},
                       {QStringLiteral("opened"), QJsonArray::fromStringList(displayNames(opened))},
                       {QStringLiteral("opened_count"), qint64(opened.size())}};
    if (failure.kind() == TerminalLaunchError::Kind::cancelled) {
        qCInfo(lcAgentSuite, "open_all cancelled — requested=%ld, opened=%ld", long(missing.size()),
               long(opened.size()));
        result.insert(QStringLiteral("status"), committed ? QStringLiteral("partial") : QStringLiteral("cancelled"));
        result.insert(QStringLiteral("note"),
                      committed ? QStringLiteral("Cancellation arrived after some verified panels opened; the listed "
                                                 "panels are the complete committed prefix.")
                                : QStringLiteral("The agent suite launch was cancelled before any panel opened."));
        return result;
    }
    qCWarning(lcAgentSuite, "open_all commit failed — requested=%ld, opened=%ld", long(missing.size()),
              long(opened.size()));
    result.insert(QStringLiteral("error"), describe(failure));
    result.insert(QStringLiteral("status"), committed ? QStringLiteral("partial") : QStringLiteral("failed"));
    result.insert(QStringLiteral("failure_code"), QStringLiteral("agent_suite_commit_failed"));
    return result;
}

}  // namespace

AgentSuiteTool::AgentSuiteTool(const ToolRouter::Services& services, const ToolRouter& router, Host host)
    : m_services(services), m_router(router), m_host(std::move(host)) {}

QSet<AgentKind> AgentSuiteTool::liveProviders() const {
    QSet<AgentKind> live;
    const QSet<QUuid> visible = m_services.canvas->activeTerminalSessionIDs();
    for (const TerminalSession* session : m_services.terminals->sessions())
        if (session && visible.contains(session->id) && m_services.canvas->isTerminalDestinationLive(*session))
            live.insert(session->agent);
    return live;
}

QCoro::Task<QJsonObject> AgentSuiteTool::openAgentSuite(ToolExecutionContext context,
                                                        EffectCancellationTokenPtr token) {
    if (!token) token = std::make_shared<EffectCancellationToken>();
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const std::optional<QString> folder = m_router.availableActiveWorkspaceFolder();
    if (!folder)
        co_return ToolResults::refused(kSuiteFolderUnavailable, QStringLiteral("workspace_folder_unavailable"));

    const QList<AgentKind> providers = AgentKinds::codingAgents();
    QList<AgentKind> missing;
    const QSet<AgentKind> live = liveProviders();
    for (const AgentKind agent : providers)
        if (!live.contains(agent)) missing << agent;
    if (missing.isEmpty()) {
        qCInfo(lcAgentSuite, "open_all idempotent — requested=%ld, opened=0, verified=true", long(providers.size()));
        co_return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("succeeded")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("opened_count"), 0},
            {QStringLiteral("already_open"), QJsonArray::fromStringList(displayNames(providers))},
            {QStringLiteral("note"), QStringLiteral("Every supported coding provider already has a live panel. To "
                                                    "open more agents, including more of the same provider, call "
                                                    "create once per agent.")}};
    }

    const std::weak_ptr<const bool> alive = m_alive;
    auto checking = uninstalledProviders(missing, token);
    const std::expected<QList<AgentKind>, QJsonObject> uninstalled = co_await std::move(checking);
    if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    if (!uninstalled) co_return uninstalled.error();

    if (!uninstalled->isEmpty()) {
        QJsonArray offers;
        for (const AgentKind agent : *uninstalled) {
            auto offering = m_host.missingAgentResult(agent, *folder, context, token);
            QJsonObject offer = co_await std::move(offering);
            // A cancelled offer is no offer: the whole answer is the cancellation.
            if (alive.expired() || token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
            offer.insert(QStringLiteral("agent"), displayName(agent));
            offers.append(offer);
        }
        qCInfo(lcAgentSuite, "open_all preflight blocked — requested=%ld, unavailable=%ld, opened=0",
               long(missing.size()), long(uninstalled->size()));
        co_return QJsonObject{
            {QStringLiteral("status"), QStringLiteral("needs_install")},
            {QStringLiteral("verified"), true},
            {QStringLiteral("effect_committed"), false},
            {QStringLiteral("missing_agents"), QJsonArray::fromStringList(displayNames(*uninstalled))},
            {QStringLiteral("install_offers"), offers},
            {QStringLiteral("note"),
             QStringLiteral("No new panel was opened because the complete provider suite is not "
                            "installed. Ask to install the named missing agents using only "
                            "their returned offer tokens.")}};
    }

    auto opening = openSuiteCards(missing, *folder, token);
    QJsonObject result = co_await std::move(opening);
    co_return result;
}

QCoro::Task<std::expected<QList<AgentKind>, QJsonObject>> AgentSuiteTool::uninstalledProviders(
    QList<AgentKind> missing, EffectCancellationTokenPtr token) {
    const std::weak_ptr<const bool> alive = m_alive;
    QList<AgentKind> uninstalled;
    for (const AgentKind agent : missing) {
        if (token->isCancelled()) co_return std::unexpected(ToolResults::cancelledBeforeLocalCommit());
        auto resolving = m_services.terminals->prepareExecutable(agent, token);
        const TerminalManager::ExecutableResult found = co_await std::move(resolving);
        if (alive.expired()) co_return std::unexpected(ToolResults::cancelledBeforeLocalCommit());
        if (found) {
            const QFileInfo program(found->value_or(QString()));
            if (!*found || !program.isFile() || !program.isExecutable()) uninstalled << agent;
            continue;
        }
        switch (found.error().kind()) {
        case TerminalLaunchError::Kind::executableUnavailable: uninstalled << agent; break;
        case TerminalLaunchError::Kind::cancelled: co_return std::unexpected(ToolResults::cancelledBeforeLocalCommit());
        case TerminalLaunchError::Kind::invalidDirectory:
            co_return std::unexpected(
                ToolResults::refused(describe(found.error()), QStringLiteral("agent_suite_preflight_failed")));
        }
    }
    co_return uninstalled;
}

QCoro::Task<QJsonObject> AgentSuiteTool::openSuiteCards(QList<AgentKind> missing, QString folder,
                                                        EffectCancellationTokenPtr token) {
    const std::weak_ptr<const bool> alive = m_alive;
    QList<AgentKind> opened;
    for (const AgentKind agent : missing) {
        auto resolving = m_services.terminals->prepareExecutable(agent, token);
        const TerminalManager::ExecutableResult executable = co_await std::move(resolving);
        if (alive.expired()) co_return stoppedSuiteResult(missing, opened, TerminalLaunchError::cancelled());
        const std::expected<CanvasNode, TerminalLaunchError> card = m_host.openCard(agent, executable, folder, *token);
        if (!card) co_return stoppedSuiteResult(missing, opened, card.error());
        opened << agent;
        if (m_services.memory)
            m_services.memory->recordHabit(QStringLiteral("agent"), displayName(agent),
                                           m_router.abbreviatedFolder(folder));
    }
    co_return completedSuiteResult(missing, opened);
}

QJsonObject AgentSuiteTool::completedSuiteResult(const QList<AgentKind>& missing,
                                                 const QList<AgentKind>& opened) const {
    // The cards just added prove nothing: a program may have ended at once.
    const QList<AgentKind> providers = AgentKinds::codingAgents();
    const QSet<AgentKind> live = liveProviders();
    bool everyLive = true;
    for (const AgentKind agent : providers) everyLive = everyLive && live.contains(agent);
    qCInfo(lcAgentSuite, "open_all completed — requested=%ld, opened=%ld, verified=%s", long(missing.size()),
           long(opened.size()), everyLive ? "true" : "false");
    return {{QStringLiteral("status"), everyLive ? QStringLiteral("succeeded") : QStringLiteral("uncertain")},
            {QStringLiteral("verified"), everyLive},
            {QStringLiteral("effect_committed"), true},
            {QStringLiteral("opened"), QJsonArray::fromStringList(displayNames(opened))},
            {QStringLiteral("opened_count"), qint64(opened.size())},
            {QStringLiteral("all_agent_providers"), QJsonArray::fromStringList(displayNames(providers))}};
}
}  // namespace qm
