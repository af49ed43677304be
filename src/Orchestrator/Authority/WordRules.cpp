#include "Orchestrator/Authority/WordRules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include "Foundation/Text/UnicodeText.h"

namespace qm::IntentAuthority {

namespace {

constexpr QChar kRightSingleQuote(0x2019);

std::optional<UnicodeText::AlphanumericScript> scriptAt(const QStringList& characters, qsizetype index) {
    if (index < 0 || index >= characters.size()) return std::nullopt;
    return UnicodeText::alphanumericScript(characters.at(index));
}

bool hasAlphanumericScalar(const QString& text) {
    for (auto it = text.cbegin(); it != text.cend();) {
        char32_t scalar = it->unicode();
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        ++it;
        if (UnicodeText::isLetterOrNumber(scalar)) return true;
    }
    return false;
}

// Both negation expressions need an "n" followed by "t", "'t" or "ot"; most texts have none.
bool mayHoldNegation(QStringView text) {
    for (qsizetype i = text.indexOf(u'n'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'n', i + 1)) {
        const QChar next = text[i + 1];
        if (next == u't' || ((next == u'\'' || next == u'o') && i + 2 < text.size() && text[i + 2] == u't'))
            return true;
    }
    return false;
}

}  // namespace

QString foldedText(const QString& text) {
    return UnicodeText::folded(text, {.locale = UnicodeText::FoldLocale::current});
}

QString negationFoldedText(const QString& text) {
    // Word boundaries and spaces of every script, not only ASCII.
    constexpr auto unicode = QRegularExpression::UseUnicodePropertiesOption;
    static const QRegularExpression negatedAuxiliary(
        QStringLiteral(
            "\\b(?:do|does|did|can|could|will|would|should|must|is|are|was|were|have|has|had|need)\\s+not\\b"),
        unicode);
    static const QRegularExpression negativeContraction(
        QStringLiteral("\\b(?:[a-z]+n't|cannot|cant|wont|dont|doesnt|didnt|isnt|arent|wasnt|werent|havent|hasnt|"
                       "hadnt|couldnt|wouldnt|shouldnt|mustnt|neednt)\\b"),
        unicode);
    QString folded = foldedText(text);
    folded.replace(kRightSingleQuote, u'\'');
    if (mayHoldNegation(folded)) {
        folded.replace(negatedAuxiliary, QStringLiteral("not"));
        folded.replace(negativeContraction, QStringLiteral("not"));
    }
    return folded;
}

QStringList normalizedWords(const QString& text) {
    // One call of the gate reads the same utterance and names many times over, and a binder
    // weighs each card of a busy canvas (a dozen names and the words beside them): the last
    // answers are kept per thread, enough for all of them. Folding follows the locale, so it
    // is part of the key.
    struct Remembered {
        QString text;
        QLocale::Language language = QLocale::AnyLanguage;
        QStringList words;
    };
    constexpr std::size_t kRemembered = 32;
    thread_local std::array<Remembered, kRemembered> remembered;
    thread_local std::size_t next = 0;
    const QLocale::Language language = QLocale().language();
    for (const Remembered& entry : remembered) {
        if (entry.language == language && entry.text == text && !entry.text.isNull()) return entry.words;
    }
    QStringList words = UnicodeText::runs(negationFoldedText(text));
    remembered[next] = Remembered{text, language, words};
    next = (next + 1) % kRemembered;
    return words;
}

QStringList languageAwareWords(const QString& text) {
    QString apostrophes = text;
    apostrophes.replace(kRightSingleQuote, u'\'');
    QStringList words;
    for (const QString& token : UnicodeText::wordTokens(apostrophes)) {
        if (hasAlphanumericScalar(token)) words.append(foldedText(token));
    }
    return words;
}

bool contains(const QStringList& words, const QStringList& phrase) { return UnicodeText::containsRun(words, phrase); }

bool contains(const QStringList& words, const QString& phrase) { return contains(words, normalizedWords(phrase)); }

bool isOneOf(const QString& word, std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(), [&](const char* item) { return word == QLatin1StringView(item); });
}

bool isContiguousWordSlice(const QString& target, const QString& utterance) {
    const QStringList targetWords = normalizedWords(target);
    if (!targetWords.isEmpty() && contains(normalizedWords(utterance), targetWords)) return true;
    if (exactTargetHasScriptAwareBoundaries(target, utterance)) return true;
    return contains(languageAwareWords(utterance), languageAwareWords(target));
}

bool exactTargetHasScriptAwareBoundaries(const QString& target, const QString& text) {
    const QString needle = foldedText(target).trimmed();
    if (needle.isEmpty()) return false;
    const QStringList needleCharacters = UnicodeText::characters(needle);
    const auto first = UnicodeText::alphanumericScript(needleCharacters.constFirst());
    const auto last = UnicodeText::alphanumericScript(needleCharacters.constLast());
    if (!first || !last) return false;

    const QString haystack = foldedText(text);
    if (haystack.isEmpty()) return false;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(haystack);
    const QStringList characters = UnicodeText::characters(haystack);
    // Both texts are NFC, so canonically equivalent runs are equal code units; an
    // occurrence that cuts a character is not one.
    for (qsizetype from = haystack.indexOf(needle); from >= 0; from = haystack.indexOf(needle, from + 1)) {
        const qsizetype to = from + needle.size();
        const qsizetype startCharacter = boundaries.indexOf(from);
        const qsizetype endCharacter = boundaries.indexOf(to);
        if (startCharacter < 0 || endCharacter < 0) continue;
        const auto before = scriptAt(characters, startCharacter - 1);
        const auto after = scriptAt(characters, endCharacter);
        const bool leftBoundary = startCharacter == 0 || !before || *before != *first;
        const bool rightBoundary = endCharacter == characters.size() || !after || *after != *last;
        if (leftBoundary && rightBoundary) return true;
    }
    return false;
}

bool strictTargetIsBound(const QString& key, const QJsonObject& args, const QString& intent) {
    const std::optional<QString> value = textArgument(args, key);
    return value && isContiguousWordSlice(*value, intent);
}

bool strictTextIsBound(const std::optional<QString>& value, const QString& intent) {
    return value && !value->trimmed().isEmpty() && isContiguousWordSlice(*value, intent);
}

bool oneEditApart(const QString& a, const QString& b) {
    if (a == b) return false;
    const QStringList left = UnicodeText::characters(a);
    const QStringList right = UnicodeText::characters(b);
    const QStringList& longer = left.size() >= right.size() ? left : right;
    const QStringList& shorter = left.size() >= right.size() ? right : left;
    if (longer.size() < 4) return false;
    const qsizetype difference = longer.size() - shorter.size();
    if (difference >= 2) return false;
    if (difference == 0) {
        qsizetype differing = 0;
        for (qsizetype i = 0; i < longer.size(); ++i) differing += longer.at(i) != shorter.at(i) ? 1 : 0;
        return differing == 1;
    }
    qsizetype i = 0;
    while (i < shorter.size() && shorter.at(i) == longer.at(i)) ++i;
    if (i == shorter.size()) return true;
    for (qsizetype j = i; j < shorter.size(); ++j) {
        if (shorter.at(j) != longer.at(j + 1)) return false;
    }
    return true;
}

QString compoundsSpacedAs(const QString& utterance, const QJsonObject& args) {
    static const char* const kCompounds[][2] = {
        {"timeout", "time out"},   {"login", "log in"},       {"logout", "log out"},     {"database", "data base"},
        {"setup", "set up"},       {"backup", "back up"},     {"checkout", "check out"}, {"username", "user name"},
        {"filename", "file name"}, {"codebase", "code base"}, {"workflow", "work flow"}, {"readme", "read me"},
        {"frontend", "front end"}, {"backend", "back end"},   {"endpoint", "end point"}, {"dataset", "data set"},
        {"signin", "sign in"},     {"startup", "start up"},   {"shutdown", "shut down"}, {"lockfile", "lock file"},
    };
    QStringList argumentWords;
    for (auto it = args.begin(); it != args.end(); ++it)
        if (it.value().isString()) argumentWords += normalizedWords(it.value().toString());
    if (argumentWords.isEmpty()) return utterance;
    QString spaced = utterance;
    for (const auto& [joined, split] : kCompounds) {
        const QStringList splitWords = QString::fromLatin1(split).split(QLatin1Char(' '));
        const bool callJoins = argumentWords.contains(QLatin1String(joined));
        const bool callSplits = contains(argumentWords, splitWords);
        // A call that spells it both ways leaves the words as said.
        if (callJoins == callSplits) continue;
        const QString from = callJoins ? QString::fromLatin1(split) : QString::fromLatin1(joined);
        const QString to = callJoins ? QString::fromLatin1(joined) : QString::fromLatin1(split);
        QStringList parts;
        for (const QString& part : from.split(QLatin1Char(' '))) parts.append(QRegularExpression::escape(part));
        const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(parts.join(QStringLiteral("\\s+"))),
                                      QRegularExpression::CaseInsensitiveOption);
        spaced.replace(word, to);
    }
    return spaced;
}

QSet<QString> meaningfulTokens(const QString& text) {
    static const QSet<QString> stopWords{
        "this",   "that",  "with",  "from",   "into",  "then", "what", "when", "where",
        "please", "would", "could", "should", "https", "http", "www",  "com",  "true",
        "false",  "open",  "click", "type",   "send",  "read", "show", "make", "create",
    };
    QSet<QString> tokens;
    for (const QString& word : normalizedWords(text)) {
        if (UnicodeText::characterCount(word) >= 3 && !stopWords.contains(word)) tokens.insert(word);
    }
    return tokens;
}

QStringList payloadBoundaryWords(const QString& text) {
    QStringList normalized = normalizedWords(text);
    QStringList languageAware = languageAwareWords(text);
    return languageAware.size() > normalized.size() ? languageAware : normalized;
}

std::optional<QString> textArgument(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    QString text = value.toString();
    if (text.trimmed().isEmpty()) return std::nullopt;
    return text;
}

std::optional<QString> stringArgument(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

bool isTrueArgument(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    return value.isBool() && value.toBool();
}

std::optional<qint64> integerArgument(const QJsonObject& args, const QString& key) {
    const QJsonValue value = args.value(key);
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -0x1p63 || number >= 0x1p63)
        return std::nullopt;
    return value.toInteger();
}

}  // namespace qm::IntentAuthority
