#include "UI/Cards/AgentTUIChatViewModel.h"

#include <QCoro/QCoroTask>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "UI/Chat/AgentChatRowListModel.h"

namespace qm {

AgentTUIChatViewModel::AgentTUIChatViewModel(AgentChatSession& session, QObject* parent)
    : QObject(parent), m_session(&session), m_questions(new AgentChatRowListModel({"title"}, this)) {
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
    const QString generation = QString::number(m_session->questionGeneration());
    QList<AgentChatRowListModel::Row> rows;
    for (const AgentChatQuestionRequest& question : m_session->pendingQuestions())
        rows.append({generation + u'-' + question.id, {question.title}});
    m_questions->update(std::move(rows));
    Q_EMIT changed();
}

}  // namespace qm
