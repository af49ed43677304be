#include "Core/AppShell/APIKeyFormatError.h"

namespace qm {

QString describe(APIKeyFormatError error) {
    switch (error) {
    case APIKeyFormatError::empty: return QStringLiteral("Paste your API key first.");
    case APIKeyFormatError::controlCharacter:
        return QStringLiteral(
            "That key contains a line break or another control character, so it was not checked or saved. Paste "
            "the key on its own and try again.");
    case APIKeyFormatError::tooLong:
        return QStringLiteral(
            "That is too long to be an API key, so it was not checked or saved. Paste the key on its own (it "
            "starts with \"AIza\") and try again.");
    }
    return {};
}

}  // namespace qm
