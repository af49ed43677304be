#pragma once

#include <limits>
#include <optional>

#include <QString>

// What an editor's value must be after typing, and whether a value read back proves it.
// Positions are UTF-16 units, as the accessibility interface reports them. Pure.
namespace qm::ComputerControlTextProofPolicy {

// The location of a selection the editor could not place.
constexpr qint64 notFound = std::numeric_limits<qint64>::max();

struct TextSelection {
    qint64 location = 0;
    qint64 length = 0;
};

// None when no exact value can be known (a non-empty editor without a usable selection).
std::optional<QString> expectedValue(const QString& before, const QString& insertion, bool replacing,
                                     const std::optional<TextSelection>& selectedRange);

// Equal, or equal once placeholder scalars are stripped from both ends (an expected text
// made only of placeholders matches nothing but itself).
bool valueMatches(const QString& value, const QString& expected);

// `after` is `before` with `text` inserted at one place.
bool provesInsertion(const QString& before, const QString& after, const QString& text);

}  // namespace qm::ComputerControlTextProofPolicy
