#include "Terminal/Sessions/TerminalLiveConversationDiscovery.h"

#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Foundation/Runtime/Logging.h"

namespace qm::TerminalLiveConversationDiscovery {
namespace {

QM_LOGGING_CATEGORY(lcConversationDiscovery, "conversation-discovery")

AgentConversationLookup lookupOf(AgentKind agent) { return agentProfile(agent).conversation.liveLookup; }

}  // namespace

bool shouldStart(const StartConditions& c) {
    if (lookupOf(c.agent) == AgentConversationLookup::none || !c.isRunning || c.inFlight) return false;
    if (!c.force && c.lastStartedAt && c.now - *c.lastStartedAt < throttle) return false;
    return c.processID > 0;
}

QCoro::Task<std::optional<QString>> search(AgentKind agent, qint64 childProcessId, QString directory, QString home,
                                           ProcessRun run, AgentConversationService conversations) {
    const AgentConversationLookup lookup = lookupOf(agent);
    if (lookup == AgentConversationLookup::none || !run) co_return std::nullopt;

    // A failed or cut table still leaves the child itself to ask.
    auto tableRun = run(processTableProgram, {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("pid=,ppid=")},
                        processTimeoutSeconds, processTableMaximumBytes);
    const BoundedProcessRunner::Result table = co_await tableRun;
    if (table.launchError) {
        qCInfo(lcConversationDiscovery, "event=process_table_unavailable program=%s",
               qUtf8Printable(processTableProgram));
    }
    QList<qint64> candidates{childProcessId};
    candidates += TerminalConversationRecoveryPolicy::descendantPIDs(childProcessId, table.standardOutput);

    if (lookup == AgentConversationLookup::sessionFiles) {
        if (!conversations.sessionFileConversation) co_return std::nullopt;
        auto reading = conversations.sessionFileConversation(agent, candidates, directory, home);
        co_return co_await reading;
    }

    QStringList identifiers;
    for (const qint64 pid : candidates) identifiers.append(QString::number(pid));
    auto listingRun = run(openFilesProgram,
                          {QStringLiteral("-a"), QStringLiteral("-p"), identifiers.join(u','), QStringLiteral("-Fn")},
                          processTimeoutSeconds, openFileListingMaximumBytes);
    const BoundedProcessRunner::Result listing = co_await listingRun;
    if (listing.launchError) {
        // Without lsof nothing can be learnt; the card keeps what it has.
        qCWarning(lcConversationDiscovery, "event=open_files_unavailable program=%s reason=%s",
                  qUtf8Printable(openFilesProgram), qUtf8Printable(*listing.launchError));
        co_return std::nullopt;
    }
    if (listing.timedOut || listing.cancelled) co_return std::nullopt;
    for (const qint64 pid : candidates) {
        if (auto found =
                TerminalConversationRecoveryPolicy::ownedCodexConversation(listing.standardOutput, pid, home)) {
            co_return found;
        }
    }
    co_return std::nullopt;
}

ProcessRun boundedProcessRun() {
    return [](QString executable, QStringList arguments, double timeout,
              qint64 maximumRetainedBytes) -> QCoro::Task<BoundedProcessRunner::Result> {
        return BoundedProcessRunner::run(std::move(executable), std::move(arguments), timeout, maximumRetainedBytes,
                                         std::nullopt, {}, std::nullopt, nullptr);
    };
}

ChatContinuityRebinding chatContinuityRebinding(const std::optional<std::optional<QString>>& continuity,
                                                const QString& found) {
    if (!continuity) return ChatContinuityRebinding::none;
    if (!*continuity) return ChatContinuityRebinding::adopt;
    if (continuity->value().compare(found, Qt::CaseInsensitive) == 0) return ChatContinuityRebinding::unchanged;
    return ChatContinuityRebinding::rebindPausingQueue;
}

}  // namespace qm::TerminalLiveConversationDiscovery
