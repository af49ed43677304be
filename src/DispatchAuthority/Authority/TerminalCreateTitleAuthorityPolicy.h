#pragma once

#include <optional>

#include <QtGlobal>

class QJsonValue;
class QString;

// Accepts a terminal title from a structured tool call only when it is clean.
namespace qm::TerminalCreateTitleAuthorityPolicy {

inline constexpr qsizetype maximumTitleCharacters = 64;

// A string of 1 to 64 user-perceived characters after trimming, with no
// control or format character; none otherwise (also for an absent value).
std::optional<QString> sanitizedStructuredTitle(const QJsonValue& value);

}  // namespace qm::TerminalCreateTitleAuthorityPolicy
