#include "Core/Execution/VoiceActionConfirmationPolicy.h"

#include <unicode/uchar.h>

#include "Foundation/Text/UnicodeText.h"

namespace qm::VoiceActionConfirmationPolicy {
namespace {

// Judged per user-perceived character, by its first code point.
bool isWordCharacter(char32_t c) {
    const auto scalar = static_cast<UChar32>(c);
    return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(scalar, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

QStringList normalizedWords(const QString& utterance) {
    QString folded = UnicodeText::folded(utterance, {.lowerCase = false, .locale = UnicodeText::FoldLocale::current});
    folded.replace(QChar(0x2019), QLatin1Char('\''));
    folded.replace(QStringLiteral("don't"), QStringLiteral("dont"));
    return UnicodeText::runs(folded, isWordCharacter);
}

}  // namespace qm::VoiceActionConfirmationPolicy
