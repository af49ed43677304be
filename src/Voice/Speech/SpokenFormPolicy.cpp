#include "Voice/Speech/SpokenFormPolicy.h"

#include <array>

#include <QStringList>

namespace qm::SpokenFormPolicy {

namespace {

constexpr std::array<const char*, 20> kUnits{
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 8> kTens{"twenty", "thirty",  "forty",  "fifty",
                                           "sixty",  "seventy", "eighty", "ninety"};
// Longer numbers (an id, a phone number) are read out digit by digit.
constexpr qsizetype kLongestSaidNumber = 12;

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

void sayBelowThousand(int n, QStringList& words) {
    if (n >= 100) {
        words.append(QString::fromLatin1(kUnits[static_cast<std::size_t>(n / 100)]));
        words.append(QStringLiteral("hundred"));
        n %= 100;
        if (n == 0) return;
    }
    if (n < 20) {
        words.append(QString::fromLatin1(kUnits[static_cast<std::size_t>(n)]));
        return;
    }
    words.append(QString::fromLatin1(kTens[static_cast<std::size_t>(n / 10 - 2)]));
    if (n % 10 != 0) words.append(QString::fromLatin1(kUnits[static_cast<std::size_t>(n % 10)]));
}

void sayDigits(QStringView digits, QStringList& words) {
    for (const QChar digit : digits)
        words.append(QString::fromLatin1(kUnits[static_cast<std::size_t>(digit.unicode() - u'0')]));
}

// A whole number as it is said: "one hundred twenty three", "four thousand"; a leading zero
// ("007") or a number too long to say is read digit by digit, so no digit is lost.
void sayWhole(QStringView digits, QStringList& words) {
    if (digits.size() > kLongestSaidNumber || (digits.size() > 1 && digits.front() == u'0')) {
        sayDigits(digits, words);
        return;
    }
    const qint64 value = digits.toLongLong();
    if (value == 0) {
        words.append(QStringLiteral("zero"));
        return;
    }
    static const std::array<std::pair<qint64, const char*>, 3> scales{
        {{1'000'000'000, "billion"}, {1'000'000, "million"}, {1'000, "thousand"}}};
    qint64 rest = value;
    for (const auto& [scale, name] : scales) {
        if (rest < scale) continue;
        sayBelowThousand(static_cast<int>(rest / scale), words);
        words.append(QString::fromLatin1(name));
        rest %= scale;
    }
    if (rest > 0) sayBelowThousand(static_cast<int>(rest), words);
}

// The ordinal of the last word said: "twenty three" to "twenty third".
QString ordinalOf(const QString& cardinal) {
    static const QList<std::pair<QString, QString>> irregular{
        {"one", "first"},    {"two", "second"}, {"three", "third"},   {"five", "fifth"},
        {"eight", "eighth"}, {"nine", "ninth"}, {"twelve", "twelfth"}};
    for (const auto& [word, ordinal] : irregular)
        if (cardinal == word) return ordinal;
    if (cardinal.endsWith(u'y')) return cardinal.chopped(1) + QStringLiteral("ieth");
    return cardinal + QStringLiteral("th");
}

QString ordinalSuffix(QStringView digits) {
    const int lastTwo = digits.right(2).toInt();
    if (lastTwo >= 11 && lastTwo <= 13) return QStringLiteral("th");
    switch (digits.back().unicode()) {
    case u'1': return QStringLiteral("st");
    case u'2': return QStringLiteral("nd");
    case u'3': return QStringLiteral("rd");
    default: return QStringLiteral("th");
    }
}

QString currencyName(QChar symbol) {
    switch (symbol.unicode()) {
    case u'$': return QStringLiteral("dollars");
    case u'\u20ac': return QStringLiteral("euros");
    case u'\u00a3': return QStringLiteral("pounds");
    default: return {};
    }
}

// A symbol that stands for a word wherever it is written.
QString symbolName(QChar symbol) {
    switch (symbol.unicode()) {
    case u'%': return QStringLiteral("percent");
    case u'&': return QStringLiteral("and");
    case u'+': return QStringLiteral("plus");
    case u'=': return QStringLiteral("equals");
    case u'@': return QStringLiteral("at");
    case u'#': return QStringLiteral("number");
    case u'\u00b0': return QStringLiteral("degrees");
    default: return {};
    }
}

}  // namespace

QString spokenForm(const QString& written) {
    const QString& text = written;
    QString out;
    bool afterSaid = false;
    // Said words join what is around them with a space, never inside another word.
    const auto say = [&out, &afterSaid](const QStringList& words) {
        if (words.isEmpty()) return;
        // A hyphen between a name or number and a number is said as a pause ("GPT-5", "3-4").
        if (out.endsWith(u'-')) out.chop(1);
        if (!out.isEmpty() && !out.back().isSpace()) out.append(u' ');
        out.append(words.join(u' '));
        afterSaid = true;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = text.at(i);
        if (!isDigit(c)) {
            const QString name = symbolName(c);
            const bool sign =
                c == u'-' && i + 1 < size && isDigit(text.at(i + 1)) && (i == 0 || !text.at(i - 1).isLetterOrNumber());
            if (!name.isEmpty()) {
                say({name});
            } else if (sign) {
                say({QStringLiteral("minus")});
            } else if (currencyName(c).isEmpty() || i + 1 >= size || !isDigit(text.at(i + 1))) {
                if (afterSaid && c.isLetterOrNumber()) out.append(u' ');
                out.append(c);
                afterSaid = false;
            }
            ++i;
            continue;
        }
        // The whole part, with its thousands separators ("1,000"), then each ".digits" as
        // another "point" ("4.2.1" is "four point two point one").
        QString whole;
        qsizetype at = i;
        while (at < size) {
            if (isDigit(text.at(at))) {
                whole.append(text.at(at++));
            } else if (text.at(at) == u',' && at + 3 < size && isDigit(text.at(at + 1)) && isDigit(text.at(at + 2)) &&
                       isDigit(text.at(at + 3)) && (at + 4 >= size || !isDigit(text.at(at + 4)))) {
                ++at;
            } else {
                break;
            }
        }
        QStringList fractions;
        while (at + 1 < size && text.at(at) == u'.' && isDigit(text.at(at + 1))) {
            ++at;
            QString fraction;
            while (at < size && isDigit(text.at(at))) fraction.append(text.at(at++));
            fractions.append(fraction);
        }
        QStringList words;
        sayWhole(whole, words);
        for (const QString& fraction : fractions) {
            words.append(QStringLiteral("point"));
            sayDigits(fraction, words);
        }
        if (fractions.isEmpty() && text.mid(at, 2).toLower() == ordinalSuffix(whole) &&
            (at + 2 >= size || !text.at(at + 2).isLetter())) {
            words.last() = ordinalOf(words.last());
            at += 2;
        }
        if (i > 0 && !currencyName(text.at(i - 1)).isEmpty()) words.append(currencyName(text.at(i - 1)));
        // Time of day: "10:30" is said "ten thirty", "3:05" "three oh five".
        if (fractions.isEmpty() && at + 2 < size && text.at(at) == u':' && isDigit(text.at(at + 1)) &&
            isDigit(text.at(at + 2)) && (at + 3 >= size || !isDigit(text.at(at + 3)))) {
            const QStringView minutes = QStringView(text).mid(at + 1, 2);
            if (minutes == u"00") {
                words.append(QStringLiteral("o'clock"));
            } else if (minutes.front() == u'0') {
                words.append(QStringLiteral("oh"));
                sayDigits(minutes.mid(1), words);
            } else {
                sayBelowThousand(minutes.toInt(), words);
            }
            at += 3;
        }
        say(words);
        i = at;
    }
    return out.simplified();
}

}  // namespace qm::SpokenFormPolicy
