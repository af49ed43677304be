#include "Core/AppShell/ApiKeyFormatError.h"

namespace qm {

QString describe(ApiKeyFormatError error) {
    switch (error) {
    case ApiKeyFormatError::empty: return QStringLiteral("Paste your API key first.");
    case ApiKeyFormatError::controlCharacter:
        return QStringLiteral(
            "That key contains a line break or another control character, so it was not checked or saved. Paste "
            "the key on its own and try again.");
    case ApiKeyFormatError::tooLong:
        return QStringLiteral(
            "That is too long to be an API key, so it was not checked or saved. Paste the key on its own (it "
            "starts with \"AIza\") and try again.");
    }
    return {};
}

}  // namespace qm
