#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Voice/Live/GeminiReadinessProbe.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class Clock;
class GeminiReadinessCache;
struct GeminiLiveError;

// Which Live model a key can really hold a voice conversation with: the models
// the key is offered, kept to Live-capable ones, proven in a fixed order of
// preference by the readiness probe. Main thread.
namespace GeminiModels {

// One Live model of the catalogue and how a session speaks to it.
struct LiveModel {
    QString name;  // bare, without "models/"
    // Typed turns go as realtime input rather than as whole client-content turns.
    bool takesRealtimeText = false;
    // The sampling temperature of the session's setup.
    double temperature = 0.2;
};

// The catalogue, in order of preference; the first is required.
QList<LiveModel> liveModelCatalog();
// The catalogue's names, in its order.
QStringList preferredLiveModels();
// The catalogue's row for `model`, bare or as "models/<name>"; none for a model it
// does not hold, which is spoken to with the row defaults.
std::optional<LiveModel> liveModel(const QString& model);

using Discover =
    std::function<QCoro::Task<std::expected<QStringList, GeminiValidationError>>(QString apiKey, std::stop_token stop)>;

// The advertised Live-capable model names, bare, in the order of the reply. The
// key travels in the "x-goog-api-key" header, never in the address.
QCoro::Task<std::expected<QStringList, GeminiValidationError>> discoverAdvertisedLiveModels(
    Clock& clock, GenerativeLanguageEndpoint endpoint, QString apiKey, std::stop_token stop = {});

// The bare name of the first preferred model that passes the probe.
QCoro::Task<std::expected<QString, GeminiValidationError>> selectFunctionalLiveModel(
    QString apiKey, QString voiceName, double probeTimeout, Clock& clock, GeminiReadinessCache& cache,
    Discover discover, GeminiReadinessProbe::Exchange probe, std::stop_token stop = {});

// selectFunctionalLiveModel with a 10 s probe time-out and the default discovery;
// a null `probe` means the live check against `endpoint`.
QCoro::Task<std::expected<QString, GeminiValidationError>> validateKeyAndPickLiveModel(
    QString apiKey, QString voiceName, Clock& clock, GeminiReadinessCache& cache, GenerativeLanguageEndpoint endpoint,
    GeminiReadinessProbe::Exchange probe = {}, std::stop_token stop = {});

// Whether a Live close says the model itself has gone.
bool isModelUnavailable(const std::optional<GeminiLiveError>& error);

}  // namespace GeminiModels
}  // namespace qm
