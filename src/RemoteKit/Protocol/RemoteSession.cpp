#include "RemoteKit/Protocol/RemoteSession.h"

using namespace Qt::StringLiterals;

namespace qm {

namespace {

constexpr std::array<RemoteAgentKindRow, 7> kAgentKindRows{{
    {RemoteAgentKind::terminal, "Terminal", "Shell", ">_"},
    {RemoteAgentKind::claude, "Claude Code", "Anthropic", "CC"},
    {RemoteAgentKind::codex, "Codex", "OpenAI", "Cx"},
    {RemoteAgentKind::gemini, "Gemini CLI", "Google", "Ge"},
    {RemoteAgentKind::opencode, "OpenCode", "Open source", "Oc"},
    {RemoteAgentKind::cursor, "Cursor", "Cursor", "Cu"},
    {RemoteAgentKind::grok, "Grok Build", "xAI", "Gr"},
}};

constexpr std::array<std::pair<RemoteSessionState, std::string_view>, 6> kStateLabels{{
    {RemoteSessionState::starting, "Starting"},
    {RemoteSessionState::ready, "Ready"},
    {RemoteSessionState::working, "Working"},
    {RemoteSessionState::needsYou, "Needs you"},
    {RemoteSessionState::error, "Error"},
    {RemoteSessionState::exited, "Exited"},
}};

QString latin1(std::string_view text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

}  // namespace

const RemoteAgentKindRow& remoteAgentKindRow(RemoteAgentKind kind) {
    for (const RemoteAgentKindRow& row : kAgentKindRows)
        if (row.kind == kind) return row;
    return kAgentKindRows.front();
}

QString displayName(RemoteAgentKind kind) { return latin1(remoteAgentKindRow(kind).displayName); }

QString vendor(RemoteAgentKind kind) { return latin1(remoteAgentKindRow(kind).vendor); }

QString monogram(RemoteAgentKind kind) { return latin1(remoteAgentKindRow(kind).monogram); }

QString label(RemoteSessionState state) {
    for (const auto& [item, text] : kStateLabels)
        if (item == state) return latin1(text);
    return {};
}

void RemoteSession::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("workspaceId"_L1, workspaceId);
    writer.text("title"_L1, title);
    writer.enumeration("agent"_L1, agent);
    writer.enumeration("presentation"_L1, presentation);
    writer.enumeration("state"_L1, state);
    writer.text("statusText"_L1, statusText);
    writer.boolean("isRunning"_L1, isRunning);
    writer.number("contextPercent"_L1, contextPercent);
    writer.number("rateLimitPercent"_L1, rateLimitPercent);
    writer.date("rateLimitResetsAt"_L1, rateLimitResetsAt);
    writer.text("gitBranch"_L1, gitBranch);
    writer.text("chatTitle"_L1, chatTitle);
}

RemoteSession RemoteSession::decode(RemoteObjectReader& reader) {
    RemoteSession session;
    session.id = reader.text("id"_L1);
    session.workspaceId = reader.text("workspaceId"_L1);
    session.title = reader.text("title"_L1);
    session.agent = reader.enumeration<RemoteAgentKind>("agent"_L1);
    session.presentation = reader.enumeration<RemotePresentation>("presentation"_L1);
    session.state = reader.enumeration<RemoteSessionState>("state"_L1);
    session.statusText = reader.optionalText("statusText"_L1);
    session.isRunning = reader.boolean("isRunning"_L1);
    session.contextPercent = reader.optionalNumber("contextPercent"_L1);
    session.rateLimitPercent = reader.optionalNumber("rateLimitPercent"_L1);
    session.rateLimitResetsAt = reader.optionalDate("rateLimitResetsAt"_L1);
    session.gitBranch = reader.optionalText("gitBranch"_L1);
    session.chatTitle = reader.optionalText("chatTitle"_L1);
    return session;
}

void RemoteAgent::encode(RemoteObjectWriter& writer) const {
    writer.enumeration("id"_L1, id);
    writer.integer("runningSessions"_L1, runningSessions);
    writer.integer("totalSessions"_L1, totalSessions);
    writer.number("usageLeftPercent"_L1, usageLeftPercent);
    writer.date("usageResetsAt"_L1, usageResetsAt);
}

RemoteAgent RemoteAgent::decode(RemoteObjectReader& reader) {
    RemoteAgent agent;
    agent.id = reader.enumeration<RemoteAgentKind>("id"_L1);
    agent.runningSessions = reader.integer("runningSessions"_L1);
    agent.totalSessions = reader.integer("totalSessions"_L1);
    agent.usageLeftPercent = reader.optionalNumber("usageLeftPercent"_L1);
    agent.usageResetsAt = reader.optionalDate("usageResetsAt"_L1);
    return agent;
}

}  // namespace qm
