#pragma once

#include <expected>

#include <QString>

#include "Core/AppShell/ApiKeyFormatError.h"

// What an API key may look like before anything is done with it. The key travels in
// a request header and a socket address, so a line break in it could add a header of
// its own; nothing that fails here is checked, sent or stored. Pure, any thread.
namespace qm::ApiKeyPolicy {

// Far above any real key (Gemini keys have 39 characters), far below a paste gone wrong.
inline constexpr qsizetype maximumLength = 256;

// The key trimmed of white space and line breaks at both ends, or why it is refused:
// empty, holding a control character (Unicode Cc, line or paragraph separator) or a
// bidirectional control anywhere, or longer than maximumLength.
std::expected<QString, ApiKeyFormatError> accepted(const QString& enteredKey);

}  // namespace qm::ApiKeyPolicy
