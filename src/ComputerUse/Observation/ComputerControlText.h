#pragma once

#include <QString>

// How texts read from another application are cleaned and compared before the voice
// model, a log or a comparison sees them. Pure; any thread.
namespace qm::ComputerControlText {

// Without line and paragraph separators, control, format and surrogate scalars; trimmed;
// at most the first 180 characters.
QString sanitizedText(const QString& text);

// The comparison form of a title or name: default-ignorable code points dropped, case
// and diacritics folded in the current locale, trimmed.
QString normalizedIdentity(const QString& text);

}  // namespace qm::ComputerControlText
