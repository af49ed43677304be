// The read-only summaries of a chat transcript, beside the reducer so that
// both read the one model.
#include "Agents/Chat/Transcript/AgentChatTranscript.h"

#include <algorithm>
#include <variant>

#include "Agents/Chat/Transcript/AgentChatMessage.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm {

namespace {

constexpr qsizetype kTailMessages = 8;
constexpr qsizetype kSubagentSummaryLimit = 240;
constexpr qsizetype kTaskDescriptionLimit = 600;
constexpr qsizetype kProgressDetailLimit = 300;

// The first `limit` user-perceived characters of the text.
QString prefix(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    return boundaries.size() - 1 <= limit ? text : text.left(boundaries[limit]);
}

QString roleLabel(AgentChatRole role) {
    switch (role) {
    case AgentChatRole::user: return QStringLiteral("You");
    case AgentChatRole::assistant: return QStringLiteral("Agent");
    case AgentChatRole::system: return QStringLiteral("Note");
    }
    return {};
}

QString subagentSummary(const AgentSubagent& agent) {
    const QString summary = agent.task      ? *agent.task
                            : agent.message ? *agent.message
                                            : QStringLiteral("delegated work");
    if (summary.size() <= kSubagentSummaryLimit) return summary;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(summary);
    if (boundaries.size() - 1 <= kSubagentSummaryLimit) return summary;
    return summary.left(boundaries[kSubagentSummaryLimit - 1]) + u'\u2026';
}

void appendLine(QString& out, const QString& line) {
    if (!out.isEmpty()) out += u'\n';
    out += line;
}

}  // namespace

QString AgentChatMessage::plainText() const {
    const QString* first = nullptr;
    QString joined;
    for (const AgentChatBlock& block : blocks) {
        const auto* text = std::get_if<AgentChatBlock::Text>(&block.value);
        if (!text) continue;
        if (!first) {
            first = &text->text;
            continue;
        }
        if (joined.isEmpty()) joined = *first;
        joined += u'\n' + text->text;
    }
    // Two texts that are both empty join to a lone line feed, never to the empty text.
    if (!joined.isEmpty()) return joined;
    return first ? *first : QString();
}

QString AgentChatTranscript::tail(qsizetype maximumCharacters) const {
    if (maximumCharacters < 0) return {};
    QString out;
    for (qsizetype m = std::max<qsizetype>(0, messages.size() - kTailMessages); m < messages.size(); ++m) {
        const AgentChatMessage& message = messages[m];
        for (const AgentChatBlock& block : message.blocks) {
            if (const auto* text = std::get_if<AgentChatBlock::Text>(&block.value)) {
                appendLine(out, roleLabel(message.role) + QStringLiteral(": ") + text->text);
            } else if (const auto* call = std::get_if<AgentToolCall>(&block.value)) {
                appendLine(out, u'[' + rawValue(call->kind) + u' ' + rawValue(call->status) + QStringLiteral("] ") +
                                    call->title);
            } else if (const auto* request = std::get_if<AgentPermissionRequest>(&block.value)) {
                appendLine(out, QStringLiteral("[permission ") +
                                    request->resolution.value_or(QStringLiteral("pending")) + QStringLiteral("] ") +
                                    request->title);
            } else if (const auto* roster = std::get_if<AgentChatBlock::Subagents>(&block.value)) {
                for (const AgentSubagent& agent : roster->agents)
                    appendLine(out, QStringLiteral("[sub-agent ") + rawValue(agent.status) + QStringLiteral("] ") +
                                        agent.name() + QStringLiteral(": ") + subagentSummary(agent));
            }
        }
    }
    if (out.size() <= maximumCharacters) return out;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(out);
    const qsizetype count = boundaries.size() - 1;
    return count <= maximumCharacters ? out : out.mid(boundaries[count - maximumCharacters]);
}

std::optional<QString> AgentChatTranscript::currentTaskDescription() const {
    const qsizetype user = messages.newestUser();
    if (user < 0) return std::nullopt;
    QString joined;
    bool first = true;
    for (const AgentChatBlock& block : messages[user].blocks) {
        const auto* text = std::get_if<AgentChatBlock::Text>(&block.value);
        if (!text) continue;
        if (!first) joined += u' ';
        joined += text->text;
        first = false;
    }
    joined = joined.trimmed();
    if (joined.isEmpty()) return std::nullopt;
    return prefix(joined, kTaskDescriptionLimit);
}

std::optional<QString> AgentChatTranscript::latestAssistantText() const {
    for (qsizetype m = messages.size() - 1; m >= 0; --m) {
        if (messages[m].role != AgentChatRole::assistant) continue;
        QString text = messages[m].plainText();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

std::optional<QString> AgentChatTranscript::currentProgressDetail() const {
    const qsizetype firstOfWindow = messages.newestUser() + 1;
    for (qsizetype m = messages.size() - 1; m >= firstOfWindow; --m)
        for (qsizetype b = messages[m].blocks.size() - 1; b >= 0; --b) {
            const auto* plan = std::get_if<AgentChatBlock::Plan>(&messages[m].blocks[b].value);
            if (!plan) continue;
            for (const AgentPlanEntry& entry : plan->entries)
                if (entry.status == AgentPlanEntryStatus::inProgress) return prefix(entry.text, kProgressDetailLimit);
        }
    for (qsizetype m = messages.size() - 1; m >= firstOfWindow; --m)
        for (qsizetype b = messages[m].blocks.size() - 1; b >= 0; --b)
            if (const auto* call = std::get_if<AgentToolCall>(&messages[m].blocks[b].value);
                call && isOpen(call->status))
                return prefix(call->title, kProgressDetailLimit);
    return activity ? activity->detail() : std::nullopt;
}

QList<AgentSubagent> AgentChatTranscript::subagents() const {
    if (messages.rosters().empty()) return {};
    const auto [m, b] = *messages.rosters().rbegin();
    return std::get<AgentChatBlock::Subagents>(messages[m].blocks[b].value).agents;
}

}  // namespace qm
