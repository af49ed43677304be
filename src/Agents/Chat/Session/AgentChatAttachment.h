#pragma once

#include <expected>
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "Foundation/Json/StoredJson.h"

namespace qm {

// A file attached to a chat card's composer or to a queued follow-up. Stored in the
// canvas file as {"id", "name", "path", "state"}.
struct AgentChatAttachment {
    enum class State { queued, attached, failed };

    QString id;
    QString name;
    QString path;
    State state = State::attached;

    bool operator==(const AgentChatAttachment&) const = default;

    QJsonObject toJson() const;
    static std::expected<AgentChatAttachment, StoredJsonError> fromJson(const QJsonValue& value);

    // The "attachments" array of a continuity or a follow-up; one bad element refuses the list.
    static QJsonArray listToJson(const QList<AgentChatAttachment>& attachments);
    static std::expected<QList<AgentChatAttachment>, StoredJsonError> listFromJson(const QJsonValue& value);
};

QString rawValue(AgentChatAttachment::State state);
// Exact raw values only.
std::optional<AgentChatAttachment::State> agentChatAttachmentStateFromRawValue(const QString& text);

}  // namespace qm
