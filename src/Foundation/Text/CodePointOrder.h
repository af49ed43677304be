#pragma once

#include <QStringView>

namespace qm {

// Compares by Unicode code point (the byte order of UTF-8), which QString's own
// UTF-16 comparison does not give once characters beyond U+FFFF meet ones in
// U+E000..U+FFFF. Negative, zero or positive, like strcmp.
int compareCodePoints(QStringView a, QStringView b);

}  // namespace qm
