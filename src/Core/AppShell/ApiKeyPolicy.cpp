#include "Core/AppShell/ApiKeyPolicy.h"

#include <algorithm>

#include <QList>
#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::ApiKeyPolicy {

std::expected<QString, ApiKeyFormatError> accepted(const QString& enteredKey) {
    const QString key = enteredKey.trimmed();
    if (key.isEmpty()) return std::unexpected(ApiKeyFormatError::empty);
    // Checked before the characters so a huge paste is not walked through.
    if (key.size() > maximumLength) return std::unexpected(ApiKeyFormatError::tooLong);
    const QList<uint> characters = QStringView(key).toUcs4();
    if (std::any_of(characters.begin(), characters.end(), DisplayText::isLineBreakingOrBidiControl))
        return std::unexpected(ApiKeyFormatError::controlCharacter);
    return key;
}

}  // namespace qm::ApiKeyPolicy
