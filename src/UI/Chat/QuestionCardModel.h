#pragma once

#include <cstdint>

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "Agents/Chat/Session/AgentChatQuestionPolicy.h"
#include "Agents/Chat/Session/AgentChatQuestionRequest.h"

namespace qm {

class AgentChatRowListModel;
class AgentChatSession;

// The form of one structured question an agent waits on: the request as it stood when the
// card was made, the run (`generation`) that asked it, the user's answers so far and the
// message under the form. Answers go only to the session's current copy of the request,
// and only while the run that asked it still runs. Answers may be secret: nothing here logs
// or copies them, and they are wiped when the card goes. Main thread only.
class QuestionCardModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat card")
    Q_MOC_INCLUDE("UI/Chat/AgentChatRowListModel.h")
    Q_PROPERTY(QString key READ key CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // One row per field, keyed by its position; roles "fieldID", "title" (with " *" when
    // required), "detail", "showsDetail", "options" (a row list: "optionID", "label",
    // "detail", "showsDetail", "selected", "symbol"), "showsInput", "masked", "placeholder",
    // "text".
    Q_PROPERTY(qm::AgentChatRowListModel* fields READ fields CONSTANT)
    Q_PROPERTY(bool showsPageStep READ showsPageStep CONSTANT)
    // The page to open: empty unless its address is http or https.
    Q_PROPERTY(QUrl page READ page CONSTANT)
    Q_PROPERTY(QString primaryCaption READ primaryCaption CONSTANT)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool showsError READ showsError NOTIFY errorChanged)

public:
    QuestionCardModel(AgentChatSession& session, AgentChatQuestionRequest request, std::uint64_t generation,
                      QObject* parent = nullptr);
    ~QuestionCardModel() override;

    // "{generation}-{request id}", the card's identity.
    static QString keyFor(std::uint64_t generation, const QString& requestID);

    QString key() const { return keyFor(m_generation, m_request.id); }
    QString title() const { return m_request.title; }
    AgentChatRowListModel* fields() const { return m_fields; }
    // A page to visit first: only an http or https address.
    bool showsPageStep() const { return !m_page.isEmpty(); }
    const QUrl& page() const { return m_page; }
    QString primaryCaption() const;
    const QString& error() const { return m_error; }
    bool showsError() const { return !m_error.isEmpty(); }

    const AgentChatQuestionRequest& request() const { return m_request; }
    std::uint64_t generation() const { return m_generation; }
    const AgentChatQuestionPolicy::Answers& answers() const { return m_answers; }

    // A single choice replaces the field's answer with the option (a second press keeps
    // it); a multiple choice adds the option at the end or takes it out.
    Q_INVOKABLE void pick(const QString& fieldID, const QString& optionID);
    // The whole typed text becomes the field's answer, replacing any picked options.
    Q_INVOKABLE void setText(const QString& fieldID, const QString& text);
    // Checks the answers, then hands them (or the decline) to the session's current copy
    // of the request; false, with the reason in `error`, when nothing went to the agent.
    Q_INVOKABLE bool submit(bool cancelled);
    // Opens the page in the user's browser; nothing without one.
    Q_INVOKABLE void openPage() const;

Q_SIGNALS:
    void errorChanged();

private:
    void setError(const QString& error);
    void refresh();

    QPointer<AgentChatSession> m_session;
    const AgentChatQuestionRequest m_request;
    const std::uint64_t m_generation;
    AgentChatQuestionPolicy::Answers m_answers;
    QString m_error;
    QUrl m_page;
    AgentChatRowListModel* m_fields;
    // Each field's option rows, in the order of the fields.
    QList<AgentChatRowListModel*> m_options;
};

}  // namespace qm
