#include "UI/Chat/AgentSubagentRoster.h"

#include <algorithm>

#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatRenderingPolicy.h"

namespace qm {

namespace {

namespace Rendering = AgentChatRenderingPolicy;
using Row = AgentChatRowListModel::Row;

const QList<QByteArray> kRosterRoles = {"name",      "statusLabel",  "colorKey", "throbbing",
                                        "modelName", "showsModel",   "task",     "showsTask",
                                        "message",   "showsMessage", "tooltip",  "accessibleLabel"};

struct SubagentStatusLook {
    // Shown as it is, never translated: the agent's own states.
    const char* label;
    // A theme property.
    const char* color;
};

SubagentStatusLook subagentStatusLook(AgentSubagentStatus status) {
    switch (status) {
    case AgentSubagentStatus::pending: return {"Starting", "chatBusy"};
    case AgentSubagentStatus::running: return {"Working", "chatBusy"};
    case AgentSubagentStatus::interrupted: return {"Interrupted", "chatOff"};
    case AgentSubagentStatus::completed: return {"Done", "chatOk"};
    case AgentSubagentStatus::failed: return {"Failed", "chatBadText"};
    case AgentSubagentStatus::stopped: return {"Stopped", "chatOff"};
    case AgentSubagentStatus::unknown: return {"Status unknown", "chatOff"};
    }
    return {"Status unknown", "chatOff"};
}

// The first `limit` characters and an ellipsis when the text is longer than `limit`.
QString cut(const QString& text, qsizetype limit, qsizetype keep) {
    const Rendering::RenderedText head = Rendering::renderedText(text, limit);
    if (head.remainingCharacters() <= 0) return text;
    return Rendering::renderedText(text, keep).text + QStringLiteral("…");
}

bool present(const std::optional<QString>& text) { return text && !text->isEmpty(); }

}  // namespace

AgentSubagentRoster::AgentSubagentRoster(QObject* parent)
    : QObject(parent), m_rows(new AgentChatRowListModel(kRosterRoles, this)) {}

int AgentSubagentRoster::activeCount() const {
    return int(std::ranges::count_if(m_agents, [](const AgentSubagent& agent) { return isActive(agent.status); }));
}

QString AgentSubagentRoster::summary() const {
    const auto count = [this](AgentSubagentStatus status) {
        return std::ranges::count(m_agents, status, &AgentSubagent::status);
    };
    // Plain digits and fixed words, whatever the number.
    QStringList parts{QString::number(m_agents.size()) + QStringLiteral(" total")};
    if (const int active = activeCount(); active > 0)
        parts.append(QString::number(active) + QStringLiteral(" working"));
    if (const auto done = count(AgentSubagentStatus::completed); done > 0)
        parts.append(QString::number(done) + QStringLiteral(" done"));
    if (const auto failed = count(AgentSubagentStatus::failed); failed > 0)
        parts.append(QString::number(failed) + QStringLiteral(" failed"));
    return parts.join(QStringLiteral(" · "));
}

QString AgentSubagentRoster::headerAccessibleLabel() const {
    return tr("%1 sub-agents, %2").arg(m_expanded ? tr("Collapse") : tr("Expand"), summary());
}

void AgentSubagentRoster::update(const QList<AgentSubagent>& agents,
                                 const std::optional<AgentChatSearchMatch>& selectedMatch) {
    const bool selected = selectedMatch && selectedMatch->field == AgentChatSearchField::subagent;
    if (agents == m_agents && selected == m_selected) return;
    m_agents = agents;
    m_selected = selected;
    rebuildRows();
    Q_EMIT changed();
}

void AgentSubagentRoster::reveal(const std::optional<AgentChatSearchMatch>& selectedMatch) {
    if (!selectedMatch || selectedMatch->field != AgentChatSearchField::subagent || m_expanded) return;
    m_expanded = true;
    Q_EMIT changed();
}

void AgentSubagentRoster::toggle() {
    m_expanded = !m_expanded;
    Q_EMIT changed();
}

void AgentSubagentRoster::rebuildRows() {
    QList<Row> rows;
    rows.reserve(m_agents.size());
    for (const AgentSubagent& agent : m_agents) {
        const SubagentStatusLook look = subagentStatusLook(agent.status);
        const QString status = QString::fromLatin1(look.label);
        const QString task = cut(agent.task.value_or(QString()), shownTextCharacters, shownTextCharacters - 1);
        const QString message = cut(agent.message.value_or(QString()), shownTextCharacters, shownTextCharacters - 1);
        const bool showsTask = present(agent.task);
        const bool showsMessage = present(agent.message) && agent.message != agent.task;
        const QString description = agent.task ? *agent.task : agent.message ? *agent.message : tr("delegated work");
        const QString name = agent.name();
        rows.append(
            Row{agent.id,
                {name, status, QString::fromLatin1(look.color), isActive(agent.status), agent.model.value_or(QString()),
                 present(agent.model), task, showsTask, message, showsMessage, agent.path.value_or(agent.id),
                 name + QStringLiteral(", ") + status + QStringLiteral(", ") +
                     cut(description, spokenCharacters, spokenCharacters)}});
    }
    m_rows->update(std::move(rows));
}

}  // namespace qm
