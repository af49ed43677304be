#include "Voice/Speech/Linux/SpokenPronunciationPolicy.h"

#include <QHash>
#include <QProcess>

namespace qm::SpokenPronunciationPolicy {

namespace {

// espeak-ng's English phonemes and the model's nearest phones. Stress and length marks
// are taken off before the lookup.
const QHash<QString, QString>& espeakPhones() {
    static const QHash<QString, QString> table{
        {"a", "AE"},      {"a#", "AH"},     {"aa", "AE"},   {"A", "AA"},      {"A@", "AA R"}, {"aI", "AY"},
        {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU", "AW"},   {"aU@", "AW ER"}, {"e", "EH"},    {"e@", "EH R"},
        {"eI", "EY"},     {"E", "EH"},      {"E2", "EH"},   {"E3", "EH"},     {"@", "AH"},    {"@2", "AH"},
        {"@5", "AH"},     {"@L", "AH L"},   {"@r", "ER"},   {"3", "ER"},      {"i", "IY"},    {"i@", "IY ER"},
        {"i@3", "IY R"},  {"I", "IH"},      {"I#", "IH"},   {"I2", "IH"},     {"0", "AA"},    {"O", "AO"},
        {"O2", "AO"},     {"O@", "AO R"},   {"o@", "AO R"}, {"OI", "OY"},     {"oU", "OW"},   {"oU#", "OW"},
        {"u", "UW"},      {"U", "UH"},      {"U@", "UH R"}, {"V", "AH"},      {"p", "P"},     {"b", "B"},
        {"t", "T"},       {"t#", "T"},      {"*", "T"},     {"d", "D"},       {"k", "K"},     {"g", "G"},
        {"f", "F"},       {"v", "V"},       {"T", "TH"},    {"D", "DH"},      {"s", "S"},     {"z", "Z"},
        {"z#", "Z"},      {"S", "SH"},      {"Z", "ZH"},    {"h", "HH"},      {"tS", "CH"},   {"dZ", "JH"},
        {"m", "M"},       {"n", "N"},       {"N", "NG"},    {"l", "L"},       {"r", "R"},     {"w", "W"},
        {"j", "Y"},       {"x", "K"},       {"n-", "AH N"}, {"l-", "AH L"},   {"r-", "ER"},   {"?", ""},
    };
    return table;
}

const QHash<QString, QStringList>& productWords() {
    // espeak-ng and flite say these differently; both are kept.
    static const QHash<QString, QStringList> table{
        {"codex", {"K OW D EH K S", "K AA D EH K S"}},
        {"opencode", {"OW P AH N K OW D", "OW P AH NG K OW D"}},
        {"grok", {"G R AA K", "G R OW K"}},
        {"quillmere", {"K W IH L M IH R", "K W IH L M IY R"}},
        {"xai", {"EH K S AY", "Z AY"}},
        {"kodex", {"K OW D EH K S"}},
        {"zsh", {"Z IY SH EH L"}},
    };
    return table;
}

const char* const kNumberWords[] = {"zero",     "one",     "two",     "three",     "four",     "five",     "six",
                                    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
                                    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

}  // namespace

QStringList productPronunciations(const QString& word) { return productWords().value(word); }

std::optional<QString> fromEspeak(const QString& phonemes) {
    QStringList phones;
    for (QString token : phonemes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        token.remove(QLatin1Char('\'')).remove(QLatin1Char(',')).remove(QLatin1Char('='));
        token.remove(QLatin1Char(':'));
        if (token.isEmpty()) continue;
        const auto found = espeakPhones().constFind(token);
        if (found == espeakPhones().constEnd()) return std::nullopt;
        if (!found->isEmpty()) phones.append(*found);
    }
    if (phones.isEmpty()) return std::nullopt;
    return phones.join(QLatin1Char(' '));
}

QString espeakPhonemes(const QString& word) {
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-q"), QStringLiteral("-x"), QStringLiteral("--sep= "),
                                               QStringLiteral("-v"), QStringLiteral("en-us"), word});
    if (!espeak.waitForFinished(10'000)) {
        espeak.kill();
        espeak.waitForFinished(1'000);
        return {};
    }
    if (espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0) return {};
    return QString::fromUtf8(espeak.readAllStandardOutput()).simplified();
}

QStringList dictionaryWords(const QString& phrase) {
    QStringList words;
    QString word;
    const auto flush = [&] {
        if (word.isEmpty()) return;
        bool isNumber = false;
        const int number = word.toInt(&isNumber);
        if (isNumber && number >= 0 && number <= 20) {
            words.append(QString::fromLatin1(kNumberWords[number]));
        } else {
            words.append(word);
        }
        word.clear();
    };
    for (const QChar c : phrase.toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('\'')) {
            word.append(c);
        } else {
            flush();
        }
    }
    flush();
    return words;
}

QString joinSplitNames(const QString& heard, const QSet<QString>& names) {
    QStringList words = heard.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        const QString& letter = words.at(i + 1);
        if (letter.size() != 1 || !letter.front().isLetter() || letter == QLatin1String("a") ||
            letter == QLatin1String("i"))
            continue;
        const QString joined = words.at(i) + letter;
        if (!names.contains(joined)) continue;
        words[i] = joined;
        words.removeAt(i + 1);
    }
    return words.join(QLatin1Char(' '));
}

}  // namespace qm::SpokenPronunciationPolicy
