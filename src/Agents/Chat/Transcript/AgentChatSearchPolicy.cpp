#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"

#include <algorithm>
#include <array>
#include <variant>

#include "Agents/Chat/Transcript/AgentChatTextMatcher.h"

namespace qm {

namespace {

constexpr std::array<const char16_t*, 11> kFields{u"text",       u"thinking",   u"toolTitle",    u"toolDetail",
                                                  u"toolOutput", u"toolDiff",   u"toolLocation", u"permission",
                                                  u"plan",       u"attachment", u"subagent"};

// Reserved up front whatever the limit; the list grows past it only as matches are found.
constexpr qsizetype kReservedMatches = 256;

// One search: the matcher, the limit and what was found so far.
class Search {
public:
    Search(const QString& query, qsizetype limit) : m_matcher(query), m_limit(std::max<qsizetype>(limit, 1)) {
        m_results.query = m_matcher.query();
        m_results.matches.reserve(std::min(m_limit, kReservedMatches));
    }

    bool isEmpty() const { return m_matcher.query().isEmpty(); }

    void message(const AgentChatMessage& message, qsizetype messageIndex) {
        m_message = &message;
        m_messageIndex = messageIndex;
        m_blockID = nullptr;
        for (qsizetype k = 0; k < message.attachments.size(); ++k) {
            const AgentChatAttachment& attachment = message.attachments[k];
            scan(attachment.name + u'\n' + attachment.path, AgentChatSearchField::attachment, k);
        }
        for (qsizetype b = 0; b < message.blocks.size(); ++b) {
            m_blockID = &message.blocks[b].id();
            m_blockIndex = b;
            std::visit([&](const auto& payload) { block(payload); }, message.blocks[b].value);
        }
    }

    AgentChatSearchResults take() { return std::move(m_results); }

private:
    void block(const AgentChatBlock::Text& text) { scan(text.text, AgentChatSearchField::text, 0); }
    void block(const AgentChatBlock::Thinking& thinking) { scan(thinking.text, AgentChatSearchField::thinking, 0); }
    void block(const AgentToolCall& call) {
        scan(call.title, AgentChatSearchField::toolTitle, 0);
        if (call.detail) scan(*call.detail, AgentChatSearchField::toolDetail, 0);
        if (call.output) scan(*call.output, AgentChatSearchField::toolOutput, 0);
        if (call.diff) scan(*call.diff, AgentChatSearchField::toolDiff, 0);
        for (qsizetype k = 0; k < call.locations.size(); ++k)
            scan(call.locations[k], AgentChatSearchField::toolLocation, k);
    }
    void block(const AgentPermissionRequest& request) {
        const std::array<const std::optional<QString>*, 3> optional{&request.detail, &request.description,
                                                                    &request.resolution};
        scan(request.title, AgentChatSearchField::permission, 0);
        for (qsizetype k = 0; k < qsizetype(optional.size()); ++k)
            if (*optional[k]) scan(**optional[k], AgentChatSearchField::permission, k + 1);
        for (qsizetype k = 0; k < request.options.size(); ++k)
            scan(request.options[k].label, AgentChatSearchField::permission, k + 4);
    }
    void block(const AgentChatBlock::Plan& plan) {
        for (qsizetype k = 0; k < plan.entries.size(); ++k) scan(plan.entries[k].text, AgentChatSearchField::plan, k);
    }
    void block(const AgentChatBlock::Subagents& roster) {
        for (qsizetype k = 0; k < roster.agents.size(); ++k) {
            const AgentSubagent& agent = roster.agents[k];
            QString joined = agent.name();
            for (const std::optional<QString>* part : {&agent.path, &agent.task, &agent.model, &agent.message})
                if (*part) joined += u'\n' + **part;
            joined += u'\n' + rawValue(agent.status);
            scan(joined, AgentChatSearchField::subagent, k);
        }
    }

    // The occurrence scan of one text; ids are built only for the matches stored.
    void scan(QStringView text, AgentChatSearchField field, qsizetype sourceIndex) {
        for (auto walk = m_matcher.scan(text); const auto match = walk.next();) {
            ++m_results.totalCount;
            if (m_results.matches.size() >= m_limit) continue;
            const QString blockPart = m_blockID ? *m_blockID : QStringLiteral("message");
            m_results.matches.append(AgentChatSearchMatch{
                .id = m_message->id + u'|' + blockPart + u'|' + rawValue(field) + u'|' + QString::number(sourceIndex) +
                      u'|' + QString::number(match->characterOffset),
                .messageID = m_message->id,
                .messageIndex = m_messageIndex,
                .blockID = m_blockID ? std::optional<QString>(*m_blockID) : std::nullopt,
                .blockIndex = m_blockID ? std::optional<qsizetype>(m_blockIndex) : std::nullopt,
                .field = field,
                .characterOffset = match->characterOffset,
                .characterLength = match->characterLength});
        }
    }

    AgentChatTextMatcher m_matcher;
    qsizetype m_limit;
    AgentChatSearchResults m_results;
    const AgentChatMessage* m_message = nullptr;
    qsizetype m_messageIndex = 0;
    // The block being searched; none for attachments.
    const QString* m_blockID = nullptr;
    qsizetype m_blockIndex = 0;
};

}  // namespace

QString rawValue(AgentChatSearchField field) { return QString::fromUtf16(kFields[static_cast<std::size_t>(field)]); }

std::optional<AgentChatSearchField> agentChatSearchFieldFromRawValue(const QString& text) {
    for (std::size_t i = 0; i < kFields.size(); ++i)
        if (text == QStringView(kFields[i])) return static_cast<AgentChatSearchField>(i);
    return std::nullopt;
}

AgentChatSearchResults AgentChatSearchPolicy::search(const QList<AgentChatMessage>& messages, const QString& query,
                                                     qsizetype maximumStoredMatches) {
    Search search(query, maximumStoredMatches);
    if (search.isEmpty()) return AgentChatSearchResults::empty();
    for (qsizetype m = 0; m < messages.size(); ++m) search.message(messages[m], m);
    return search.take();
}

}  // namespace qm
