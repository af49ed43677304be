#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace qm {

class AgentChatRowListModel;
class AgentChatSession;
class QuestionCardModel;

// What a chat card shows around its transcript and composer: the notice while the agent
// has exited, with its retry, and the agent's open questions, each keyed by the start of
// the session that asked it ("{questionGeneration}-{id}"), so a question's view lives as
// long as its request within one start and is made afresh after the next. Each question's
// card model lives exactly as long as its key stays pending, so the answers typed into it
// go with it. Main thread only.
class AgentTUIChatViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat card")
    Q_MOC_INCLUDE("UI/Chat/AgentChatRowListModel.h")
    Q_PROPERTY(bool showsExitNotice READ showsExitNotice NOTIFY changed)
    // One row per pending question, in the transcript's order; its roles "title" and
    // "card" (its QuestionCardModel).
    Q_PROPERTY(qm::AgentChatRowListModel* questions READ questions CONSTANT)

public:
    explicit AgentTUIChatViewModel(AgentChatSession& session, QObject* parent = nullptr);
    ~AgentTUIChatViewModel() override;

    bool showsExitNotice() const;
    AgentChatRowListModel* questions() const { return m_questions; }

    // Starts the agent again on its conversation; the session reports a failure itself.
    Q_INVOKABLE void retryConversation();

Q_SIGNALS:
    void changed();

private:
    void sync();

    QPointer<AgentChatSession> m_session;
    AgentChatRowListModel* m_questions;
    QHash<QString, QuestionCardModel*> m_cards;
};

}  // namespace qm
