#include "Core/AppShell/APIKeyPolicy.h"

#include <QStringView>

#include "Foundation/Text/DisplayText.h"

namespace qm::APIKeyPolicy {

std::expected<QString, APIKeyFormatError> accepted(const QString& enteredKey) {
    const QString key = enteredKey.trimmed();
    if (key.isEmpty()) return std::unexpected(APIKeyFormatError::empty);
    // Checked before the characters so a huge paste is not walked through.
    if (key.size() > maximumLength) return std::unexpected(APIKeyFormatError::tooLong);
    for (const char32_t c : QStringView(key).toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || DisplayText::isBidiControl(c))
            return std::unexpected(APIKeyFormatError::controlCharacter);
    }
    return key;
}

}  // namespace qm::APIKeyPolicy
