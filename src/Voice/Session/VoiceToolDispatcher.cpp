#include "Voice/Session/VoiceToolDispatcher.h"

namespace qm {

VoiceToolDispatcher::~VoiceToolDispatcher() = default;

QJsonObject UnavailableVoiceToolDispatcher::unavailableResult() {
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("failed")},
                       {QStringLiteral("verified"), true},
                       {QStringLiteral("effect_committed"), false},
                       {QStringLiteral("error"), QString::fromLatin1(message)},
                       {QStringLiteral("message"), QString::fromLatin1(message)}};
}

QCoro::Task<QList<QJsonObject>> UnavailableVoiceToolDispatcher::dispatch(
    QList<GeminiLiveEvent::FunctionCallPayload> calls, Context context, std::stop_token stop) {
    (void)context;
    (void)stop;
    QList<QJsonObject> results;
    results.reserve(calls.size());
    for (qsizetype i = 0; i < calls.size(); ++i) results.append(unavailableResult());
    co_return results;
}

}  // namespace qm
