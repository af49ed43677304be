#include "Core/Media/RequestedMediaIdentityPolicy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include <QStringList>

#include "Foundation/Text/EditDistance.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::RequestedMediaIdentityPolicy {
namespace {
// Named, so that these never meet the policy's own helpers in a unity batch.
namespace anchors {

// Applied in this order, each to the result of the one before: "tch" must become "ch"
// before "ch" becomes "j", and "sch" "sh" before "sh" becomes "s".
constexpr std::array<std::pair<const char*, const char*>, 9> kDigraphs{{
    {"tch", "ch"},
    {"sch", "sh"},
    {"ph", "f"},
    {"kh", "k"},
    {"ck", "k"},
    {"qu", "k"},
    {"sh", "s"},
    {"zh", "s"},
    {"ch", "j"},
}};

// The sound class of one folded character: empty for a letter that is dropped, the
// character itself for anything the classes do not name.
QString soundClass(const QString& character) {
    if (character.size() != 1) return character;
    switch (character.front().unicode()) {
    case u'a':
    case u'e':
    case u'i':
    case u'o':
    case u'u':
    case u'y':
    case u'h': return {};
    case u'c':
    case u'k':
    case u'q': return QStringLiteral("k");
    case u'g':
    case u'j': return QStringLiteral("j");
    case u's':
    case u'z':
    case u'x': return QStringLiteral("s");
    case u'v':
    case u'w': return QStringLiteral("w");
    default: return character;
    }
}

char32_t firstScalar(const QString& character) {
    if (character.size() >= 2 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character.isEmpty() ? 0 : character[0].unicode();
}

QString compactWords(const QString& text) { return normalizedWords(text).join(QString()); }

qsizetype length(const QString& text) { return UnicodeText::characterCount(text); }

// At most a quarter of the longer text's characters differ, in length and in edits.
bool withinQuarter(const QString& a, const QString& b) {
    const qsizetype longer = std::max(length(a), length(b));
    const qsizetype difference = std::abs(length(a) - length(b));
    return difference <= longer / 4 && editDistance(a, b) <= longer / 4;
}

}  // namespace anchors
}  // namespace

qsizetype editDistance(const QString& a, const QString& b) { return UnicodeText::characterEditDistance(a, b); }

QString phoneticAnchorKey(const QString& text) {
    QString spelled = UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
    for (const auto& [from, to] : anchors::kDigraphs) spelled.replace(QLatin1StringView(from), QLatin1StringView(to));

    // Dropped and skipped characters do not end a run: "kick" gives one k.
    QString key;
    QString last;
    for (const QString& character : UnicodeText::characters(spelled)) {
        if (!UnicodeText::isLetterOrNumber(anchors::firstScalar(character))) continue;
        const QString sound = anchors::soundClass(character);
        if (sound.isEmpty() || sound == last) continue;
        key += sound;
        last = sound;
    }
    return key;
}

bool strongSlotAnchor(const QString& observed, const QString& expected, qsizetype minimumPhoneticLength) {
    if (observed.isEmpty() || expected.isEmpty()) return false;
    if (observed == expected) return true;

    const qsizetype longer = std::max(anchors::length(observed), anchors::length(expected));
    const qsizetype difference = std::abs(anchors::length(observed) - anchors::length(expected));
    if (longer > 3) {
        if (anchors::withinQuarter(observed, expected)) return true;
    } else if (difference < 2 && editDistance(observed, expected) < 2) {
        return true;
    }

    const QString observedKey = phoneticAnchorKey(observed);
    const QString expectedKey = phoneticAnchorKey(expected);
    const qsizetype observedKeyLength = anchors::length(observedKey);
    const qsizetype expectedKeyLength = anchors::length(expectedKey);
    if (observedKeyLength < minimumPhoneticLength || expectedKeyLength < minimumPhoneticLength) return false;
    const qsizetype longerKey = std::max(observedKeyLength, expectedKeyLength);
    const qsizetype keyDifference = std::abs(observedKeyLength - expectedKeyLength);
    if (longerKey > 2 && keyDifference > longerKey / 3) return false;
    if (longerKey <= 2 && keyDifference >= 2) return false;
    return longerKey >= 3 * editDistance(observedKey, expectedKey);
}

bool strongArtistSlotAnchor(const QString& observed, const QString& expected) {
    const QStringList observedWords = normalizedWords(observed);
    const QStringList expectedWords = normalizedWords(expected);
    const QString observedCompact = observedWords.join(QString());
    const QString expectedCompact = expectedWords.join(QString());
    if (observedCompact == expectedCompact) return true;

    const bool sharesLongWord = std::ranges::any_of(
        observedWords, [&](const QString& word) { return anchors::length(word) > 3 && expectedWords.contains(word); });
    if (sharesLongWord) {
        // Two edits in five characters: a shared name carries a looser spelling of the rest.
        const qsizetype longer = std::max(anchors::length(observedCompact), anchors::length(expectedCompact));
        if (longer > 0 && 2 * longer >= 5 * editDistance(observedCompact, expectedCompact)) return true;
    }
    return strongSlotAnchor(observedCompact, expectedCompact, 4);
}

bool hasStrongPairedPhoneticAnchor(const QString& userIntent, const QString& structuredTitle,
                                   const QString& structuredArtist) {
    const QString title = anchors::compactWords(structuredTitle);
    if (anchors::length(title) < 5 || anchors::length(anchors::compactWords(structuredArtist)) < 3) return false;
    return std::ranges::any_of(catalogIdentities(userIntent), [&](const CatalogIdentity& identity) {
        return identity.artist && strongSlotAnchor(anchors::compactWords(identity.title), title, 4) &&
               strongArtistSlotAnchor(*identity.artist, structuredArtist);
    });
}

bool hasStrongTitleAnchor(const QString& userIntent, const QString& structuredTitle) {
    const QString title = anchors::compactWords(structuredTitle);
    if (anchors::length(title) < 5) return false;
    return std::ranges::any_of(catalogIdentities(userIntent), [&](const CatalogIdentity& identity) {
        const QString spoken = anchors::compactWords(identity.title);
        if (anchors::length(spoken) < 5) return false;
        return spoken == title || anchors::withinQuarter(spoken, title);
    });
}

}  // namespace qm::RequestedMediaIdentityPolicy
