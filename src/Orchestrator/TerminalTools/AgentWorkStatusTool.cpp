#include "Orchestrator/TerminalTools/AgentWorkStatusTool.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Agents/Chat/Transcript/AgentChatStatus.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/AgentWorkStatusPolicy.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

QM_LOGGING_CATEGORY(lcAgentWorkStatus, "agent-work-status")

namespace qm {

namespace {

using namespace std::chrono_literals;
using WorkStatusSwitchResult = std::expected<CanvasStore::WorkspaceSwitchOutcome, WorkspaceStoreError>;

constexpr int kWorkStatusSwitchPolls = 24;
constexpr Nanoseconds kWorkStatusSwitchPollStep = 125ms;
constexpr int kWorkStatusEngagePolls = 15;
constexpr Nanoseconds kWorkStatusEngagePollStep = 75ms;

const QString kMatchedNote = QStringLiteral(
    "Report each result using its terminal name, coding-agent provider, workspace, working_on description, and "
    "status.");
const QString kNoMatchNote = QStringLiteral("No live agent or tracked task matched that description.");
const QString kAmbiguousNote =
    QStringLiteral("Several agents match. Report their names and statuses and ask which one to focus.");
const QString kNoWorkspaceNote =
    QStringLiteral("The matching agent was found, but its workspace identity is unavailable, so it was not focused.");
const QString kSwitchSettlingNote =
    QStringLiteral("The matching agent was found, but another workspace switch is still settling.");
const QString kWorkspaceFailedNote =
    QStringLiteral("The matching agent was found, but its workspace could not be opened: ");
const QString kFocusedNote = QStringLiteral(
    "Report the matching agent's name, provider, workspace, working_on description, and status, then say that its "
    "card is now focused.");
const QString kUnverifiedNote = QStringLiteral(
    "Quillmere opened the matching workspace and began focusing the agent, but the final focused layout was not "
    "verified.");
const QString kCancelledAfterSwitchNote = QStringLiteral(
    "Quillmere opened the matching workspace, but the request was cancelled before the agent's card was focused.");
const QString kCardMissingNote = QStringLiteral("The workspace opened, but the matching agent card did not reopen.");

// A chat's status as its card's label says it, as one word: "needs_you", "ready".
QString chatStatusWord(AgentChatStatus::Kind kind) { return statusLabel(kind).toLower().replace(u' ', u'_'); }

bool chatIsActive(AgentChatStatus::Kind kind) {
    return kind == AgentChatStatus::Kind::working || kind == AgentChatStatus::Kind::needsApproval;
}

QString workDescription(const TerminalTask& task) {
    if (task.origin == TerminalTaskOrigin::observed) return QStringLiteral("a run you started");
    if (!task.promptSummary.isEmpty()) return task.promptSummary;
    return QStringLiteral("the drafted prompt");
}

std::optional<QString> queryArgument(const QJsonObject& args) {
    const QJsonValue value = args.value(QLatin1String("query"));
    if (!value.isString()) return std::nullopt;
    const QString trimmed = value.toString().trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QJsonObject workStatusMatch(const AgentWorkStatusRecord& record) {
    QJsonObject match{
        {"terminal", record.terminalTitle},
        {"agent", record.agentName},
        {"status", record.status},
        {"working_on", record.workDescription},
        {"active", record.active},
        {"task_source", record.observed ? "observed_user_started_run" : "quillmere_tracked"},
    };
    if (record.workspaceName) match.insert("workspace", *record.workspaceName);
    return match;
}

QJsonObject workStatusReport(const QList<AgentWorkStatusRecord>& matches, const std::optional<QString>& query,
                             bool focusRequested) {
    QJsonArray array;
    for (const AgentWorkStatusRecord& record : matches) array.append(workStatusMatch(record));
    QJsonObject result = ToolResults::succeeded(true, {
                                                          {"matches", array},
                                                          {"match_count", matches.size()},
                                                          {"focus_requested", focusRequested},
                                                          {"focus_performed", false},
                                                      });
    result.insert("note", matches.isEmpty() ? kNoMatchNote : kMatchedNote);
    if (query) result.insert("query", *query);
    return result;
}

// The report, marked as falling short of the focus for the reason `note` gives.
QJsonObject shortOfFocus(QJsonObject report, const QString& status, const QString& note) {
    report.insert("status", status);
    report.insert("verified", false);
    report.insert("note", note);
    return report;
}

QJsonArray warningArray(const QStringList& warnings) {
    QJsonArray array;
    for (const QString& warning : warnings) array.append(warning);
    return array;
}

// A cancellation that came once a switch had run still leaves that switch in place.
QJsonObject cancelledAfter(const QJsonObject& report, bool switched) {
    if (!switched) return ToolResults::cancelledBeforeLocalCommit();
    QJsonObject result = shortOfFocus(report, QStringLiteral("uncertain"), kCancelledAfterSwitchNote);
    result.insert("effect_committed", true);
    return result;
}

}  // namespace

AgentWorkStatusTool::AgentWorkStatusTool(const ToolRouter::Services& services) : m_services(services) {}

void AgentWorkStatusTool::install(ToolRouter& router) {
    if (!m_services.terminals || !m_services.canvas || !m_services.workspaces || !m_services.clock) return;
    router.setHandler(ToolName::agentWorkStatus,
                      [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                          return agentWorkStatus(std::move(args), std::move(token));
                      });
}

AgentWorkStatusRecord AgentWorkStatusTool::sessionIdentity(const TerminalSession& session) const {
    AgentWorkStatusRecord record;
    record.terminalID = session.id;
    record.terminalTitle = session.title();
    record.agentName = displayName(session.agent);
    record.workspaceID = m_services.terminals->workspaceID(session.id);
    if (record.workspaceID) {
        if (const auto workspace = m_services.workspaces->workspace(*record.workspaceID))
            record.workspaceName = workspace->name;
    }
    return record;
}

QList<AgentWorkStatusRecord> AgentWorkStatusTool::records() const {
    // Every workspace's agents, running or not; a plain shell is no agent.
    QHash<QUuid, const TerminalSession*> agents;
    const auto& sessions = m_services.terminals->sessions();
    for (auto it = sessions.cbegin(); it != sessions.cend(); ++it)
        if (it.value() && it.value()->agent != AgentKind::shell) agents.insert(it.key(), it.value());

    QList<AgentWorkStatusRecord> taskRecords;
    QSet<QUuid> described;
    const TerminalTaskRegistry* registry = m_services.terminalTasks ? m_services.terminalTasks() : nullptr;
    if (registry) {
        for (const TerminalTask& task : registry->tasks()) {
            const TerminalSession* session = agents.value(task.terminalID);
            if (!session) continue;
            AgentWorkStatusRecord record = sessionIdentity(*session);
            record.taskID = task.id;
            record.status = rawValue(task.state);
            record.workDescription = workDescription(task);
            record.active = task.isOpen();
            record.observed = task.origin == TerminalTaskOrigin::observed;
            record.updatedAt = task.finishedAt.value_or(task.startedAt.value_or(task.deliveredAt));
            if (task.state != TerminalTaskState::superseded) described.insert(task.terminalID);
            taskRecords.append(std::move(record));
        }
    }

    QList<AgentWorkStatusRecord> sessionRecords;
    for (auto it = agents.cbegin(); it != agents.cend(); ++it) {
        if (described.contains(it.key())) continue;
        AgentWorkStatusRecord record = sessionIdentity(*it.value());
        record.workDescription = QStringLiteral("no Quillmere-tracked task yet");
        // The distant past: any task of another terminal is newer.
        record.updatedAt = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
        if (const AgentChatSession* chat = m_services.canvas->chats().session(it.key())) {
            const AgentChatStatus::Kind status = chat->transcript().status.kind;
            record.status = chatStatusWord(status);
            record.active = chatIsActive(status);
            if (auto current = chat->transcript().currentTaskDescription()) record.workDescription = *current;
        } else {
            record.status = rawValue(it.value()->runtimeState());
        }
        sessionRecords.append(std::move(record));
    }
    return taskRecords + sessionRecords;
}

QCoro::Task<QJsonObject> AgentWorkStatusTool::agentWorkStatus(QJsonObject args, EffectCancellationTokenPtr token) {
    if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
    const std::optional<QString> query = queryArgument(args);
    const QJsonValue focusValue = args.value(QLatin1String("focus"));
    const bool focusRequested = focusValue.isBool() && focusValue.toBool();

    const QList<AgentWorkStatusRecord> matches = AgentWorkStatusPolicy::records(query, records());
    QJsonObject result = workStatusReport(matches, query, focusRequested);
    qCInfo(lcAgentWorkStatus, "report matches=%lld query=%d focus=%d", static_cast<long long>(matches.size()),
           query.has_value(), focusRequested);
    if (!focusRequested || matches.isEmpty()) co_return result;
    if (matches.size() > 1) {
        result.insert("focus_ambiguous", true);
        result.insert("note", kAmbiguousNote);
        co_return result;
    }
    auto focusing = focusMatch(std::move(result), matches.first(), std::move(token));
    co_return co_await std::move(focusing);
}

QCoro::Task<QJsonObject> AgentWorkStatusTool::focusMatch(QJsonObject report, AgentWorkStatusRecord match,
                                                         EffectCancellationTokenPtr token) {
    if (!match.workspaceID || !m_services.workspaces->workspace(*match.workspaceID))
        co_return shortOfFocus(std::move(report), QStringLiteral("partial"), kNoWorkspaceNote);

    auto settling = waitForSettledSwitch(report, token);
    if (std::optional<QJsonObject> answer = co_await std::move(settling)) co_return std::move(*answer);

    auto opening = openWorkspace(report, *match.workspaceID, token);
    Opening opened = co_await std::move(opening);
    if (opened.answer) co_return std::move(*opened.answer);

    auto focusing = focusCard(std::move(report), std::move(match), std::move(opened), std::move(token));
    co_return co_await std::move(focusing);
}

QCoro::Task<std::optional<QJsonObject>> AgentWorkStatusTool::waitForSettledSwitch(QJsonObject report,
                                                                                  EffectCancellationTokenPtr token) {
    const std::weak_ptr<const bool> alive = m_alive;
    for (int poll = 0; poll < kWorkStatusSwitchPolls && m_services.canvas->isSwitchingWorkspace(); ++poll) {
        if (token->isCancelled()) co_return ToolResults::cancelledBeforeLocalCommit();
        // A wait cut short counts as a whole one.
        auto waiting = m_services.clock->sleep(kWorkStatusSwitchPollStep);
        co_await std::move(waiting);
        if (alive.expired()) co_return ToolResults::cancelledBeforeLocalCommit();
    }
    if (m_services.canvas->isSwitchingWorkspace())
        co_return shortOfFocus(std::move(report), QStringLiteral("partial"), kSwitchSettlingNote);
    co_return std::nullopt;
}

QCoro::Task<AgentWorkStatusTool::Opening> AgentWorkStatusTool::openWorkspace(QJsonObject report, QUuid workspaceID,
                                                                             EffectCancellationTokenPtr token) {
    if (m_services.workspaces->activeWorkspaceID() == workspaceID) co_return Opening{};
    const std::weak_ptr<const bool> alive = m_alive;
    std::optional<QCoro::Task<WorkStatusSwitchResult>> switching;
    if (!token->performIfActive([&] { switching.emplace(m_services.canvas->switchWorkspace(workspaceID)); }))
        co_return Opening{.answer = ToolResults::cancelledBeforeLocalCommit()};
    const WorkStatusSwitchResult outcome = co_await std::move(*switching);
    if (alive.expired()) co_return Opening{.answer = ToolResults::handlerFailed()};
    if (!outcome) {
        qCWarning(lcAgentWorkStatus, "focus workspace_switch=failed");
        co_return Opening{.answer = shortOfFocus(std::move(report), QStringLiteral("partial"),
                                                 kWorkspaceFailedNote + describe(outcome.error()))};
    }
    // A switch that never started (another one held the canvas) changed nothing.
    if (!outcome->switched)
        co_return Opening{.answer = shortOfFocus(std::move(report), QStringLiteral("partial"), kSwitchSettlingNote)};
    co_return Opening{.switched = true, .warnings = outcome->warnings};
}

QCoro::Task<QJsonObject> AgentWorkStatusTool::focusCard(QJsonObject report, AgentWorkStatusRecord match,
                                                        Opening opening, EffectCancellationTokenPtr token) {
    if (token->isCancelled()) co_return cancelledAfter(report, opening.switched);
    // The switch may have closed or replaced cards: look the card up again.
    CanvasStore& canvas = *m_services.canvas;
    const QUuid id = match.terminalID;
    if (!m_services.terminals->sessions().value(id) || !canvas.node(id)) {
        QJsonObject result = shortOfFocus(std::move(report), QStringLiteral("partial"), kCardMissingNote);
        if (!opening.warnings.isEmpty()) result.insert("reopen_warnings", warningArray(opening.warnings));
        if (opening.switched) result.insert("effect_committed", true);
        co_return result;
    }
    const bool focused = token->performIfActive([&] {
        canvas.bringToFront(id);
        canvas.camera().focus(id);
        canvas.flashInjection(id);
    });
    if (!focused) co_return cancelledAfter(report, opening.switched);

    const std::weak_ptr<const bool> alive = m_alive;
    bool engaged = canvas.camera().focusEngaged(id);
    for (int poll = 0; poll < kWorkStatusEngagePolls && !engaged && !token->isCancelled(); ++poll) {
        auto waiting = m_services.clock->sleep(kWorkStatusEngagePollStep);
        co_await std::move(waiting);
        if (alive.expired()) co_return ToolResults::handlerFailed();
        engaged = canvas.camera().focusEngaged(id);
    }
    qCInfo(lcAgentWorkStatus, "focus switched=%d engaged=%d warnings=%lld", opening.switched, engaged,
           static_cast<long long>(opening.warnings.size()));
    if (!engaged) {
        QJsonObject result = shortOfFocus(std::move(report), QStringLiteral("uncertain"), kUnverifiedNote);
        result.insert("effect_committed", true);
        co_return result;
    }
    report.insert("focus_performed", true);
    report.insert("effect_committed", true);
    report.insert("focused_terminal", match.terminalTitle);
    report.insert("focused_workspace", match.workspaceName.value_or(QString()));
    report.insert("note", kFocusedNote);
    if (!opening.warnings.isEmpty()) report.insert("reopen_warnings", warningArray(opening.warnings));
    co_return report;
}

}  // namespace qm
