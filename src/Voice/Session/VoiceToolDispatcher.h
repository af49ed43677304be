#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Voice/Live/GeminiLiveEvent.h"

namespace qm {

// Where the voice model's tool calls go: one answer per call, in call order, that
// the session sends back to the model. Main thread.
class VoiceToolDispatcher {
public:
    struct Context {
        QString conversationID;
        qint64 sessionGeneration = 0;
        qint64 connectionGeneration = 0;
        quint64 userIntentEpoch = 0;
        // The user's final words of the turn, when they are known.
        QString finalUserAuthorityText;
        // The best words of the turn so far, final or not.
        QString latestUserIntentText;
        // The session's last user turns, oldest first.
        QStringList recentUserIntents;
        // The model may have heard its own voice as the user's in this turn.
        bool echoSuspect = false;
        // The session's action trace, when it belongs to this turn.
        std::optional<QUuid> voiceActionTraceID;
    };

    virtual ~VoiceToolDispatcher();
    // `stop` is requested when the session no longer wants the answers.
    virtual QCoro::Task<QList<QJsonObject>> dispatch(QList<GeminiLiveEvent::FunctionCallPayload> calls, Context context,
                                                     std::stop_token stop) = 0;
};

// Until the tool router and its safety gate are wired in, every call is answered
// with an honest failure the model can say aloud; nothing is ever run.
class UnavailableVoiceToolDispatcher final : public VoiceToolDispatcher {
public:
    static constexpr char message[] = "That action isn't available yet.";

    QCoro::Task<QList<QJsonObject>> dispatch(QList<GeminiLiveEvent::FunctionCallPayload> calls, Context context,
                                             std::stop_token stop) override;
    static QJsonObject unavailableResult();
};

}  // namespace qm
