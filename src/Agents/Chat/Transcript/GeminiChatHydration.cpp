#include "Agents/Chat/Transcript/GeminiChatHydration.h"

#include <QJsonArray>
#include <QStringList>

#include "Agents/Chat/Transcript/AgentChatProtocolSupport.h"

namespace qm {

namespace P = AgentChatProtocolSupport;
using E = AgentChatEvent;

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace gemini {

// A string content as it is; the "text" strings of an array of objects joined by line
// feeds. Anything else, an array with a stray element included, holds no text.
QString contentText(const QJsonValue& content) {
    if (content.isString()) return content.toString();
    QStringList texts;
    for (const QJsonValue& item : content.toArray()) {
        if (!item.isObject()) return {};
        const QJsonValue part = item.toObject().value(QLatin1String("text"));
        if (part.isString()) texts.append(part.toString());
    }
    return texts.join(u'\n');
}

}  // namespace gemini
}  // namespace

QList<AgentChatEvent> GeminiChatHydration::events(const QJsonObject& chatObject) {
    const QJsonValue messages = chatObject.value(QLatin1String("messages"));
    if (!messages.isArray()) return {};
    const QJsonArray list = messages.toArray();
    for (const QJsonValue& message : list)
        if (!message.isObject()) return {};

    QList<AgentChatEvent> result;
    for (qsizetype k = 0; k < list.size(); ++k) {
        const QJsonObject message = list.at(k).toObject();
        const QString role = P::string(message.value(QLatin1String("type")))
                                 .value_or(P::string(message.value(QLatin1String("role"))).value_or(QString()));
        const std::optional<QString> visible =
            P::visibleReplayText(gemini::contentText(message.value(QLatin1String("content"))));
        if (!visible) continue;
        const QString body = visible->trimmed();
        if (role == u"user") {
            result.append(E::UserMessage{QStringLiteral("gemini-user-") + QString::number(k), body, {}});
        } else if (role == u"gemini" || role == u"assistant" || role == u"model") {
            const QString id = QStringLiteral("gemini-assistant-") + QString::number(k);
            result.append(E::AssistantText{id, id + QStringLiteral(".text"), body});
        }
    }
    result.append(E::TurnCompleted{QStringLiteral("hydrated")});
    return result;
}

}  // namespace qm
