#include "AudioDSP/Audio/BargeInEvidence.h"

#include <algorithm>
#include <vector>

#include <QSet>

#include "Foundation/Text/UnicodeText.h"

namespace qm::BargeInEvidence {

namespace {

const QString& nameToken() {
    static const QString token = QString::fromUtf16(canonicalNameToken);
    return token;
}

const QList<QStringList>& explicitInterruptions() {
    static const QList<QStringList> phrases{{QStringLiteral("hold"), QStringLiteral("on")},
                                            {nameToken()},
                                            {QStringLiteral("cancel")},
                                            {QStringLiteral("stop")},
                                            {QStringLiteral("wait")},
                                            {QStringLiteral("no")}};
    return phrases;
}

// Sounds made while thinking, which say nothing.
const QSet<QString>& hesitations() {
    static const QSet<QString> words{"ah", "er", "erm", "hmm", "mm", "oh", "uh", "um"};
    return words;
}

const QSet<QString>& fillerWords() {
    static const QSet<QString> words = [] {
        QSet<QString> all{"hello", "hey", "hi", "like", "okay", "ok", "please", "well"};
        return all.unite(hesitations());
    }();
    return words;
}

// How recognisers split the assistant's name into several words, tried in order.
const QList<QStringList>& multiTokenNameAliases() {
    static const QList<QStringList> aliases = [] {
        QList<QStringList> list;
        for (const char* phrase : {"quill a mere", "quil a mere",    "kill a mere",  "quill uh mere", "quill la mere",
                                   "kwil a mere",  "quill the mere", "quill mi ere", "quill mere",    "quil mere",
                                   "quill meer",   "quill mir",      "quill mare",   "quill mear",    "quill mire",
                                   "quill more",   "quill mayor",    "kill mere",    "kill meer",     "kil mere",
                                   "kwil mere",    "kwill mere",     "quilt mere",   "guill mere",    "will mere"})
            list.append(QString::fromLatin1(phrase).split(QLatin1Char(' ')));
        return list;
    }();
    return aliases;
}

// One-word hearings of the assistant's name, the name itself included.
const QSet<QString>& singleTokenNameAliases() {
    static const QSet<QString> aliases{"quillmere",  "quilmere",   "quillmeer", "quilmeer",   "quillmir",  "quilmir",
                                       "quillmer",   "quilmer",    "quillmire", "quilmire",   "quillmare", "quilmare",
                                       "quillmear",  "quilmear",   "quillmore", "kilmer",     "kilmere",   "killmer",
                                       "killmere",   "quillamere", "quilamere", "quillemere", "guillmere", "guilmere",
                                       "quillmeyer", "kwilmere",   "kilmir"};
    return aliases;
}

bool containsConsecutive(const QStringList& tokens, const QStringList& phrase) {
    return UnicodeText::containsRun(tokens, phrase);
}

QString cleanedPhrase(const QString& text, const QStringList& canonicalTokens) {
    QStringList words;
    QString current;
    for (const QChar c : text.normalized(QString::NormalizationForm_C)) {
        if (c.isSpace()) {
            if (!current.isEmpty()) words.append(std::exchange(current, QString()));
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) words.append(current);
    if (words.isEmpty()) return canonicalTokens.join(QLatin1Char(' '));
    return words.join(QLatin1Char(' '));
}

bool hasLetterOrDigit(const QString& word) {
    for (const char32_t scalar : word.toUcs4()) {
        if (UnicodeText::isLetter(scalar)) return true;
        if (QChar::category(scalar) == QChar::Number_DecimalDigit) return true;
    }
    return false;
}

std::optional<QString> finalizedHumanPhrase(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    for (const QString& word : UnicodeText::wordTokens(trimmed)) {
        const QString lowered = word.toLower();
        if (fillerWords().contains(lowered)) continue;
        const bool nonAscii = std::ranges::any_of(word.toUcs4(), [](char32_t scalar) { return scalar > 0x7F; });
        if (UnicodeText::characterCount(word) <= 1 && !nonAscii) continue;
        if (!hasLetterOrDigit(word)) continue;
        return trimmed;
    }
    return std::nullopt;
}

bool isPlausibleEcho(const QStringList& heard, const QStringList& assistant) {
    const auto k = static_cast<int>(heard.size());
    const auto size = static_cast<int>(assistant.size());
    if (k <= 1 || size < k - 1) return false;
    const int allowed = k == 2 ? 1 : k / 3;
    for (const int length : {k - 1, k, k + 1}) {
        if (length > size || length < 1) continue;
        for (int start = 0; start + length <= size; ++start)
            if (editDistance(heard, assistant.mid(start, length), allowed) <= allowed) return true;
    }
    return false;
}

QString stemmed(const QString& token) {
    if (token == nameToken()) return token;
    const auto length = token.size();
    if (length > 5 && token.endsWith(QLatin1String("ies"))) return token.left(length - 3) + QLatin1Char('y');
    if (length > 5 && token.endsWith(QLatin1String("ing"))) return token.left(length - 3);
    if (length > 4 && token.endsWith(QLatin1Char('s')) && !token.endsWith(QLatin1String("ss")))
        return token.left(length - 1);
    return token;
}

}  // namespace

QStringList tokenize(const QString& text) {
    const QString folded =
        UnicodeText::folded(text, UnicodeText::FoldOptions{.locale = UnicodeText::FoldLocale::posix});
    QStringList tokens;
    QString current;
    for (const char32_t scalar : folded.toUcs4()) {
        if (scalar == U'\'' || scalar == U'\u2019') continue;
        if (UnicodeText::isLetterOrNumber(scalar)) {
            current.append(QString::fromUcs4(&scalar, 1));
        } else if (!current.isEmpty()) {
            tokens.append(std::exchange(current, QString()));
        }
    }
    if (!current.isEmpty()) tokens.append(current);
    return tokens;
}

QStringList canonicalized(const QStringList& tokens) {
    QStringList result;
    qsizetype i = 0;
    while (i < tokens.size()) {
        bool matched = false;
        for (const QStringList& alias : multiTokenNameAliases()) {
            if (i + alias.size() > tokens.size()) continue;
            if (std::equal(alias.begin(), alias.end(), tokens.begin() + i)) {
                result.append(nameToken());
                i += alias.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        result.append(singleTokenNameAliases().contains(tokens[i]) ? nameToken() : tokens[i]);
        ++i;
    }
    for (QString& token : result) token = stemmed(token);
    return result;
}

int editDistance(const QStringList& a, const QStringList& b, int stoppingAfter) {
    const auto n = static_cast<int>(a.size());
    const auto m = static_cast<int>(b.size());
    if (std::abs(n - m) > stoppingAfter) return stoppingAfter + 1;
    std::vector<int> previous(static_cast<std::size_t>(m) + 1);
    std::vector<int> current(static_cast<std::size_t>(m) + 1);
    for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
    for (int i = 1; i <= n; ++i) {
        current[0] = i;
        int rowMinimum = current[0];
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            const auto uj = static_cast<std::size_t>(j);
            current[uj] = std::min({previous[uj] + 1, current[uj - 1] + 1, previous[uj - 1] + cost});
            rowMinimum = std::min(rowMinimum, current[uj]);
        }
        if (rowMinimum > stoppingAfter) return stoppingAfter + 1;
        std::swap(previous, current);
    }
    return previous[static_cast<std::size_t>(m)];
}

bool carriesNoWords(const QString& text) {
    static const QSet<QString> articles{"a", "an", "the"};
    const QStringList heard = tokenize(text);
    return heard.isEmpty() ||
           (heard.size() == 1 && (articles.contains(heard.first()) || hesitations().contains(heard.first())));
}

bool isExplicitInterruption(const QString& text) {
    const QStringList heard = canonicalized(tokenize(text));
    return std::ranges::any_of(explicitInterruptions(),
                               [&](const QStringList& phrase) { return containsConsecutive(heard, phrase); });
}

std::optional<QString> trustedUserText(const QString& text) {
    const QStringList heard = canonicalized(tokenize(text));
    if (heard.isEmpty()) return std::nullopt;
    if (std::ranges::any_of(explicitInterruptions(),
                            [&](const QStringList& phrase) { return containsConsecutive(heard, phrase); }))
        return cleanedPhrase(text, heard);
    const auto content = std::ranges::count_if(
        heard, [](const QString& token) { return token.size() > 1 && !fillerWords().contains(token); });
    if (content >= 2) return cleanedPhrase(text, heard);
    return std::nullopt;
}

std::optional<QString> trustedUserText(const QString& text, const QString& excluding,
                                       bool residualAssistantEchoPossible, bool isFinal) {
    (void)isFinal;
    std::optional<QString> candidate = finalizedHumanPhrase(text);
    if (!candidate) candidate = trustedUserText(text);
    if (!candidate) return std::nullopt;
    if (residualAssistantEchoPossible && isLikelyAssistantEcho(text, excluding)) return std::nullopt;
    return candidate;
}

bool isLikelyAssistantEcho(const QString& text, const QString& assistant) {
    const QStringList heard = canonicalized(tokenize(text));
    const QStringList said = canonicalized(tokenize(assistant));
    if (heard.isEmpty() || said.isEmpty()) return false;
    if (containsConsecutive(said, heard)) return true;
    return isPlausibleEcho(heard, said);
}

std::optional<QString> confirmedUserText(const QString& text, const QString& excluding) {
    const QStringList raw = tokenize(text);
    if (raw.isEmpty()) return std::nullopt;
    const QStringList heard = canonicalized(raw);
    const QStringList said = canonicalized(tokenize(excluding));
    const QSet<QString> saidSet(said.begin(), said.end());

    std::optional<QStringList> novelCommand;
    for (const QStringList& phrase : explicitInterruptions()) {
        if (containsConsecutive(heard, phrase) && !containsConsecutive(said, phrase)) {
            novelCommand = phrase;
            break;
        }
    }
    const auto overlap = std::ranges::count_if(heard, [&](const QString& token) { return saidSet.contains(token); });
    const bool mostlyNew = static_cast<double>(overlap) / static_cast<double>(heard.size()) < 0.4;
    if (novelCommand) {
        if (mostlyNew) return cleanedPhrase(text, heard);
        return novelCommand->join(QLatin1Char(' '));
    }
    if (containsConsecutive(said, heard) || isPlausibleEcho(heard, said)) return std::nullopt;
    QList<qsizetype> novel;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        const QString& token = heard[i];
        if (token.size() > 1 && !fillerWords().contains(token) && !saidSet.contains(token)) novel.append(i);
    }
    if (novel.size() < 2) return std::nullopt;
    if (mostlyNew) return cleanedPhrase(text, heard);
    if (novel.size() == 2) return std::nullopt;
    const bool useHeard = heard.size() != raw.size() || heard.contains(nameToken());
    const QStringList& source = useHeard ? heard : raw;
    return source.mid(novel.front(), novel.back() - novel.front() + 1).join(QLatin1Char(' '));
}

}  // namespace qm::BargeInEvidence
