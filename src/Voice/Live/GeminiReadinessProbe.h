#pragma once

#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Voice/Live/GeminiLiveClient.h"
#include "Voice/Live/GeminiReadinessOutcome.h"

namespace qm {

class Clock;
class GeminiReadinessCache;

// Proves that a Live model really speaks for a key and voice: a short Live
// session of its own asks for one word and judges what comes back. Main thread.
namespace GeminiReadinessProbe {

// One spoken check: (apiKey, model, voice, stop) to its outcome.
using Exchange = std::function<QCoro::Task<GeminiReadinessOutcome>(QString apiKey, QString model, QString voice,
                                                                   std::stop_token stop)>;

inline constexpr char systemPrompt[] =
    "This is a capability check. Reply only with the single word Ready. Do not use tools.";
inline constexpr char probeSentence[] = "Say exactly: Ready.";

// A cached verdict, else `exchange` within `timeout` seconds (running out of time
// is noResponse). Only ready and noResponse are recorded. Stopped: failed.
QCoro::Task<GeminiReadinessOutcome> assess(Clock& clock, QString apiKey, QString model, QString voice, double timeout,
                                           GeminiReadinessCache& cache, Exchange exchange, std::stop_token stop = {});

// The live check over a fresh client; `stop` disconnects it and answers failed.
QCoro::Task<GeminiReadinessOutcome> liveAssessment(Clock& clock, GenerativeLanguageEndpoint endpoint, QString apiKey,
                                                   QString model, QString voice,
                                                   GeminiLiveClient::SocketFactory socketFactory = {},
                                                   std::stop_token stop = {});

// The transcript judge: its letters-only words are exactly "ready".
bool saysReady(const QString& transcript);

}  // namespace GeminiReadinessProbe
}  // namespace qm
