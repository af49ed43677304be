#include "Voice/Live/GeminiValidationError.h"

namespace qm {

QString describe(const GeminiValidationError& error) {
    using Kind = GeminiValidationError::Kind;
    switch (error.kind) {
    case Kind::network:
    case Kind::unreachable: return QStringLiteral("Couldn't reach Google to check the key. ") + error.detail;
    case Kind::badKey:
        return QStringLiteral("That key didn't work. Double-check it and try again — keys start with \"AIza\".");
    case Kind::noLiveModel:
        return QStringLiteral(
            "This key does not advertise access to a Gemini Live voice model. Check model access in Google AI "
            "Studio.");
    case Kind::noFunctionalLiveModel:
        return QStringLiteral(
            "The Gemini Live voice model did not complete the voice capability check. No command was run and the "
            "model was not changed. Please retry.");
    case Kind::quota:
        return QStringLiteral(
            "Every Gemini Live voice model this key can use has reached its quota. Check your Google API billing "
            "and limits, then retry.");
    case Kind::cancelled: return QStringLiteral("The key check was cancelled. Nothing was changed.");
    }
    return {};
}

}  // namespace qm
