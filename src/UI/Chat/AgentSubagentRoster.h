#pragma once

#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>

#include "Agents/Chat/Transcript/AgentChatBlock.h"
#include "Agents/Chat/Transcript/AgentChatSearchPolicy.h"
#include "UI/Chat/AgentChatRowListModel.h"

namespace qm {

// The card above a transcript that lists the sub-agents the chat's agent delegated work
// to: the latest list's count summary, whether it is open, and one keyed row per sub-agent
// with its status, model, cut task and message. Its only state is `expanded`, changed by
// the header and by a search match in a sub-agent (which opens it and never closes it).
// Main thread only.
class AgentSubagentRoster : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The transcript makes its roster.")
    Q_PROPERTY(bool shows READ shows NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(int activeCount READ activeCount NOTIFY changed)
    Q_PROPERTY(bool expanded READ expanded NOTIFY changed)
    Q_PROPERTY(QString headerAccessibleLabel READ headerAccessibleLabel NOTIFY changed)
    // A sub-agent search match is selected: the card draws its selection border.
    Q_PROPERTY(bool selected READ selected NOTIFY changed)
    Q_PROPERTY(qm::AgentChatRowListModel* rows READ rows CONSTANT)

public:
    // A task or message longer than this is cut to one character less and an ellipsis.
    static constexpr qsizetype shownTextCharacters = 600;
    // The accessibility label quotes at most this many characters of the description.
    static constexpr qsizetype spokenCharacters = 480;

    explicit AgentSubagentRoster(QObject* parent = nullptr);

    bool shows() const { return !m_agents.isEmpty(); }
    QString summary() const;
    int activeCount() const;
    bool expanded() const { return m_expanded; }
    QString headerAccessibleLabel() const;
    bool selected() const { return m_selected; }
    AgentChatRowListModel* rows() const { return m_rows; }

    // The transcript's latest sub-agents and the selected search match, whatever it is.
    void update(const QList<AgentSubagent>& agents, const std::optional<AgentChatSearchMatch>& selectedMatch);
    // Opens the card for a selected sub-agent match; any other match changes nothing.
    void reveal(const std::optional<AgentChatSearchMatch>& selectedMatch);
    Q_INVOKABLE void toggle();

Q_SIGNALS:
    void changed();

private:
    void rebuildRows();

    QList<AgentSubagent> m_agents;
    bool m_expanded = false;
    bool m_selected = false;
    AgentChatRowListModel* m_rows;
};

}  // namespace qm
