#pragma once

#include <QString>

namespace qm {

// Why a key could not be validated or no Live model chosen. `cancelled` is the
// caller's own stop, never shown as a validation failure. `unreachable` is the one
// failure that says nothing of the key or the service: the request found no route,
// no name, no TLS session or no answer in time. `network` is any other reply that
// was not an answer (a server error, a malformed list).
struct GeminiValidationError {
    enum class Kind { network, unreachable, badKey, noLiveModel, noFunctionalLiveModel, quota, cancelled };

    Kind kind = Kind::network;
    QString detail;  // network and unreachable only

    friend bool operator==(const GeminiValidationError&, const GeminiValidationError&) = default;
};

// The sentence shown to the user as it is.
QString describe(const GeminiValidationError& error);

}  // namespace qm
