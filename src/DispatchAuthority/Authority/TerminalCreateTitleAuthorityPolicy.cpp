#include "DispatchAuthority/Authority/TerminalCreateTitleAuthorityPolicy.h"

#include <algorithm>

#include <QChar>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "Foundation/Text/UnicodeText.h"

namespace qm::TerminalCreateTitleAuthorityPolicy {

std::optional<QString> sanitizedStructuredTitle(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    const QString title = value.toString().trimmed();
    if (title.isEmpty() || UnicodeText::characterCount(title) > maximumTitleCharacters) return std::nullopt;
    // The control-character class holds the format characters too (bidi
    // overrides, zero-width joiners): none of them belongs in a card title.
    const QList<uint> scalars = title.toUcs4();
    const bool clean = std::ranges::none_of(scalars, [](uint scalar) {
        const QChar::Category category = QChar::category(char32_t(scalar));
        return category == QChar::Other_Control || category == QChar::Other_Format || scalar == 0x7F;
    });
    if (!clean) return std::nullopt;
    return title;
}

}  // namespace qm::TerminalCreateTitleAuthorityPolicy
