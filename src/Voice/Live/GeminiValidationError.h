#pragma once

#include <QString>

namespace qm {

// Why a key could not be validated or no Live model chosen. `cancelled` is the
// caller's own stop, never shown as a validation failure.
struct GeminiValidationError {
    enum class Kind { network, badKey, noLiveModel, noFunctionalLiveModel, quota, cancelled };

    Kind kind = Kind::network;
    QString detail;  // network only

    friend bool operator==(const GeminiValidationError&, const GeminiValidationError&) = default;
};

// The sentence shown to the user as it is.
QString describe(const GeminiValidationError& error);

}  // namespace qm
