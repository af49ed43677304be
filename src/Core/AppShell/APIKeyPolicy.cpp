#include "Core/AppShell/APIKeyPolicy.h"

#include <algorithm>

#include <QList>
#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::APIKeyPolicy {

std::expected<QString, APIKeyFormatError> accepted(const QString& enteredKey) {
    const QString key = enteredKey.trimmed();
    if (key.isEmpty()) return std::unexpected(APIKeyFormatError::empty);
    // Checked before the characters so a huge paste is not walked through.
    if (key.size() > maximumLength) return std::unexpected(APIKeyFormatError::tooLong);
    const QList<uint> characters = QStringView(key).toUcs4();
    if (std::any_of(characters.begin(), characters.end(), DisplayText::isLineBreakingOrBidiControl))
        return std::unexpected(APIKeyFormatError::controlCharacter);
    return key;
}

}  // namespace qm::APIKeyPolicy
