#pragma once

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

namespace qm {

// What the voice session asks of the open spoken confirmations, which the
// orchestrator keeps. The container wires each to the orchestrator; an empty member
// does nothing (none, 0, false, the result unchanged). Main thread.
struct VoiceConfirmationHooks {
    struct Pending {
        QString token;
        QString conversationID;
        qint64 sessionGeneration = 0;
        quint64 originUserIntentEpoch = 0;
    };

    // A result reached the model.
    std::function<void(const QJsonObject& result)> markDelivered;
    // The question became visible to the user (spoken caption or typed pill).
    std::function<void(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch,
                       const QString& visibleAssistantText, const std::optional<QString>& expectedToken)>
        arm;
    // Cancels every confirmation matching the given filters (none = any); answers how many.
    std::function<int(const std::optional<QString>& conversationID, const std::optional<QSet<QString>>& originCallIDs,
                      std::optional<qint64> sessionGeneration, const QString& reason)>
        cancelMatching;
    std::function<void(const QString& token, const QString& reason)> cancel;
    std::function<QList<Pending>()> pending;
    // True while the result is a confirmation request that waits for the turn's final words.
    std::function<bool(const QJsonObject& result)> awaitsFinalAuthority;
    // The user's final words arrived: plans made on the provisional ones are retired.
    std::function<void(const QString& conversationID, qint64 sessionGeneration, quint64 userIntentEpoch,
                       const QString& finalText)>
        retireProvisional;
    // The form in which the result may be sent to the model.
    std::function<QJsonObject(const QJsonObject& result)> reconciled;
};

}  // namespace qm
