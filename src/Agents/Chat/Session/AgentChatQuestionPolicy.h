#pragma once

#include <expected>
#include <utility>

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include "Agents/Chat/Session/AgentChatQuestionRequest.h"

namespace qm {

// Structured questions an agent asks through its JSON-RPC requests: Codex's own questions
// ("item/tool/requestUserInput") and a tool server's form or link request (any other
// method). Turns a request's parameters into the form the chat shows, and the user's
// answers into the result sent back, checking them first. Pure; any thread. Answers
// may be secret: nothing here logs them.
namespace AgentChatQuestionPolicy {

// Field id to answers in order: option ids for a choice, the typed text first for
// free input.
using Answers = QMap<QString, QStringList>;

// Answers that cannot be sent; the text is shown under the form as it stands.
class InvalidAnswer {
public:
    static InvalidAnswer field(QString text) { return InvalidAnswer(std::move(text)); }
    const QString& text() const { return m_text; }
    bool operator==(const InvalidAnswer&) const = default;

private:
    explicit InvalidAnswer(QString text) : m_text(std::move(text)) {}
    QString m_text;
};

// The form for one request; `id` is the adapter's key of the pending request. Never
// fails: what is missing or mistyped takes a default. A question without an id gets a
// fresh one on every call.
AgentChatQuestionRequest request(const QString& id, const QString& method, const QJsonObject& params);
// The result object to send; nothing is to be sent when it fails.
std::expected<QJsonObject, InvalidAnswer> response(const AgentChatQuestionRequest& request, const Answers& answers,
                                                   bool cancelled);

QString describe(const InvalidAnswer& error);

}  // namespace AgentChatQuestionPolicy

}  // namespace qm
