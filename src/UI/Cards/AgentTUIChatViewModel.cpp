#include "UI/Cards/AgentTUIChatViewModel.h"

#include <cstdint>
#include <utility>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/QuestionCardModel.h"

namespace qm {

AgentTUIChatViewModel::AgentTUIChatViewModel(AgentChatSession& session, QObject* parent)
    : QObject(parent), m_session(&session), m_questions(new AgentChatRowListModel({"title", "card"}, this)) {
    connect(&session, &AgentChatSession::changed, this, &AgentTUIChatViewModel::sync);
    sync();
}

AgentTUIChatViewModel::~AgentTUIChatViewModel() = default;

bool AgentTUIChatViewModel::showsExitNotice() const {
    return m_session && m_session->transcript().status.kind == AgentChatStatus::Kind::exited;
}

void AgentTUIChatViewModel::retryConversation() {
    if (m_session) (void)m_session->start();
}

void AgentTUIChatViewModel::sync() {
    if (!m_session) return;
    const std::uint64_t generation = m_session->questionGeneration();
    QList<AgentChatRowListModel::Row> rows;
    QHash<QString, QuestionCardModel*> kept;
    for (const AgentChatQuestionRequest& question : m_session->pendingQuestions()) {
        const QString key = QuestionCardModel::keyFor(generation, question.id);
        // A repeated id is one card: the first copy is the one the session answers.
        if (kept.contains(key)) continue;
        QuestionCardModel* card = m_cards.take(key);
        if (!card) card = new QuestionCardModel(*m_session, question, generation, this);
        kept.insert(key, card);
        rows.append({key, {question.title, QVariant::fromValue(static_cast<QObject*>(card))}});
    }
    m_questions->update(std::move(rows));
    // Later, not now: this may run inside a card's own submit, while the agent resolves
    // the question it answered.
    for (QuestionCardModel* gone : std::as_const(m_cards)) gone->deleteLater();
    m_cards = std::move(kept);
    Q_EMIT changed();
}

}  // namespace qm
