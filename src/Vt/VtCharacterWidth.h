#pragma once

namespace qm::VtCharacterWidth {

// Cells a code point takes on the screen: 0 for combining marks and other
// zero-width characters, 2 for East Asian wide and full-width characters and
// emoji shown as pictures, 1 otherwise.
int of(char32_t codePoint);

}  // namespace qm::VtCharacterWidth
