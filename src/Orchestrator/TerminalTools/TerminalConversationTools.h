#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ListedConversation.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

class TerminalCardTools;

// The terminal tools over an agent's saved conversations: list_agent_conversations finds
// them for a card's or the active workspace's folder, reopen_terminal_conversation makes a
// card continue its latest or the one named. Both search the agent's history in bounded
// steps for at most 8 s and answer "incomplete" rather than "none" when time runs out.
// What the agents' files hold reaches the model only as capped plain text. Main thread.
class TerminalConversationTools {
public:
    static constexpr qsizetype rowsShown = 12;
    static constexpr qsizetype selectorsKept = 96;

    // `services`, `cards` and `router` outlive these tools.
    TerminalConversationTools(const ToolRouter::Services& services, const TerminalCardTools& cards,
                              const ToolRouter& router);

    // Installs the handlers when the terminals, the canvas, the catalog and the clock exist.
    void install(ToolRouter& router);

    // The identifiers and titles of the conversations listed last, newest listing first,
    // at most 96; a request may name one of them without the user having spoken it.
    const QStringList& recentlyListedConversationSelectors() const { return m_recentSelectors; }
    // The chat `selector` names by its id or title in the latest listing; none when it names
    // none there.
    std::optional<ListedConversation> listedConversation(const QString& selector) const;

    QCoro::Task<QJsonObject> listAgentConversations(QJsonObject args, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> reopenTerminalConversation(QJsonObject args, EffectCancellationTokenPtr token);

private:
    QJsonObject reopenLatest(const QUuid& sessionID, const EffectCancellationTokenPtr& token);
    void remember(const QStringList& selectors);

    const ToolRouter::Services& m_services;
    const TerminalCardTools& m_cards;
    const ToolRouter& m_router;
    QStringList m_recentSelectors;
    // The latest listing: what it searched for and the id and title of each chat it showed.
    QString m_lastQuery;
    QList<std::pair<QString, QString>> m_lastShown;
    std::optional<AgentKind> m_lastAgent;
    std::optional<QUuid> m_lastCard;
    // Coroutines check it after each wait: the router may be gone by then.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};

}  // namespace qm
