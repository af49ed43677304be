#include "ComputerUse/Observation/ComputerControlText.h"

#include <QList>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::ComputerControlText {

QString prefixCharacters(const QString& text, qsizetype limit) {
    if (text.size() <= limit) return text;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    if (boundaries.size() - 1 <= limit) return text;
    return text.left(boundaries.at(limit));
}

QString sanitizedText(const QString& text) { return ComputerUseDriver::sanitizedText(text); }

QString normalizedIdentity(const QString& text) { return ComputerUseDriver::normalizedIdentity(text); }

}  // namespace qm::ComputerControlText
