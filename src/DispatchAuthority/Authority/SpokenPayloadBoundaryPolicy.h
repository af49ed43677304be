#pragma once

#include <optional>

#include <QString>
#include <QStringList>
#include <QStringView>

// Cuts the exact text an effect is to deliver out of the user's own final
// utterance, and refuses whenever the boundary between the routing words (the
// delivery command, destination, politeness) and the content cannot be proven
// from that utterance alone. A payload a model wrote is never trusted on its
// own. None always means "refused: deliver nothing". Pure; any thread.
namespace qm::SpokenPayloadBoundaryPolicy {

// The payload with the leading and trailing layout separators applied; none when
// the payload is empty or a layout name is not one of "unchanged", "space",
// "newline", "blank_line" or "tab" (compared exactly).
std::optional<QString> applyingSemanticLayout(const QString& payload, const QString& leading, const QString& trailing);

// The trimmed text between the routing prefix at the start of the utterance and
// the routing suffix at its end, each found by a loose search; none when both
// are blank, either is not where it must be, or nothing lies between them.
std::optional<QString> derivePayload(const QString& utterance, const QString& routingPrefix,
                                     const QString& routingSuffix);

// Like derivePayload, but refuses when words that name a target (an app's spoken
// names, a terminal's title) could belong to the payload.
std::optional<QString> deriveConservativePayload(const QString& utterance, const QString& routingPrefix,
                                                 const QString& routingSuffix, const QStringList& targetTerms);

// The proposed payload, trimmed, when it is an exact inner span of the utterance
// with script-aware boundaries on both sides.
std::optional<QString> deriveExactCurrentAppProviderCore(const QString& utterance, const QString& proposedPayload);

// The derived payload, only when the independently proposed one is the same text.
std::optional<QString> deriveCurrentAppPayloadWithIndependentAgreement(const QString& utterance,
                                                                       const QString& routingPrefix,
                                                                       const QString& routingSuffix,
                                                                       const QString& proposedPayload);

// --- Terms other policies share ---------------------------------------------

// The separator text of a layout name; none for an unknown name.
std::optional<QString> separator(const QString& layout);
// Case and diacritics folded with the "en_US_POSIX" rules, then lower-cased.
QString foldedText(QStringView text);
// The folded text split at every character that is neither a letter nor a
// number. "Hello, World-2!" gives hello, world, 2.
QStringList normalizedWords(QStringView text);
// 3 decimal digit, 1 U+0041..U+024F, 2 other letter or mark, 0 anything else;
// from the first scalar of one user-perceived character.
int scriptClass(QStringView character);
// Either character has class 0, or their classes differ.
bool isScriptAwareBoundary(QStringView left, QStringView right);
// Every scalar of the character is a letter, mark or number.
bool isWordCharacter(QStringView character);

}  // namespace qm::SpokenPayloadBoundaryPolicy
