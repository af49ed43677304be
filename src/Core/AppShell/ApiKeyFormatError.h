#pragma once

#include <QString>

namespace qm {

// Why an entered API key was refused before it was checked, sent or stored.
enum class ApiKeyFormatError {
    empty,
    // A control character (a line break, NUL, escape...) or a text-direction control.
    controlCharacter,
    // Longer than any key could be: most likely something else was pasted.
    tooLong,
};

// The sentence shown to the user as it is; it never quotes the key.
QString describe(ApiKeyFormatError error);

}  // namespace qm
