#pragma once

#include <QStringView>

namespace qm::UnicodeText {

// Levenshtein distance over user-perceived characters: insertion, deletion and substitution
// of one character each cost 1. The texts are compared as given (not folded).
qsizetype characterEditDistance(QStringView a, QStringView b);

}  // namespace qm::UnicodeText
