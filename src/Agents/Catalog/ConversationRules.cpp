#include "Agents/Catalog/ConversationRules.h"

#include <algorithm>
#include <cmath>

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

#include "Foundation/Text/DisplayText.h"
#include "Foundation/Text/UnicodeCategories.h"
#include "Foundation/Text/UnicodeText.h"

namespace qm::TerminalPresentationPolicy {

namespace {

constexpr qsizetype kTitleMaximum = 90;
constexpr qsizetype kCodenameMaximum = 24;
const QString kOpenQuery = QStringLiteral("<user_query>");
const QString kCloseQuery = QStringLiteral("</user_query>");

bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedHorizontally(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text.at(start))) ++start;
    while (end > start && isHorizontalSpace(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// Every white-space run becomes one space; both ends lose theirs.
QString collapsedWhiteSpace(const QString& text) {
    QString collapsed;
    collapsed.reserve(text.size());
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (c.isSpace()) {
            pendingSpace = !collapsed.isEmpty();
            continue;
        }
        if (pendingSpace) collapsed.append(u' ');
        pendingSpace = false;
        collapsed.append(c);
    }
    return collapsed;
}

std::optional<QDateTime> fromEpochNumber(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double seconds = value > 1'000'000'000'000.0 ? value / 1000.0 : value;
    const double milliseconds = std::round(seconds * 1000.0);
    // Far outside any saved conversation's lifetime, and outside what QDateTime keeps exact.
    if (std::abs(milliseconds) > 1e17) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
}

// Strict internet date and time: a "T" and a zone are required (Qt's own reader takes
// a missing zone as local time).
std::optional<QDateTime> fromInternetDateTime(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int millisecond = match.hasCaptured(7) ? match.captured(7).left(3).leftJustified(3, u'0').toInt() : 0;
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millisecond);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const QString zone = match.captured(8);
    int offsetSeconds = 0;
    if (zone != u'Z') {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) return std::nullopt;
        offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(u'-') ? -1 : 1);
    }
    const QDateTime moment(date, time, QTimeZone(offsetSeconds));
    if (!moment.isValid()) return std::nullopt;
    return moment.toUTC();
}

}  // namespace

std::optional<QDateTime> parseInternetDateTime(const QString& text) { return fromInternetDateTime(text); }

QDateTime ConversationRecord::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

QString conversationTitle(const QString& userText) {
    QString text = userText;
    if (const qsizetype open = text.indexOf(kOpenQuery); open >= 0) {
        const qsizetype start = open + kOpenQuery.size();
        if (const qsizetype close = text.indexOf(kCloseQuery, start); close >= 0) text = text.mid(start, close - start);
    }
    static const QRegularExpression tag(QStringLiteral("<[^>]{1,80}>"));
    text.replace(tag, QStringLiteral(" "));
    text = collapsedWhiteSpace(text);
    if (UnicodeText::characterCount(text) <= kTitleMaximum) return text;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    return trimmedHorizontally(text.left(boundaries.at(kTitleMaximum - 1))) + QChar(0x2026);
}

std::optional<QString> acceptedTitle(const QString& userText) {
    const QString trimmed = userText.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'<')) return std::nullopt;
    QString title = conversationTitle(trimmed);
    if (title.isEmpty()) return std::nullopt;
    return title;
}

bool looksLikeCodename(const QString& text) {
    const QString word = trimmedHorizontally(text);
    if (word.isEmpty() || UnicodeText::characterCount(word) > kCodenameMaximum) return false;
    const QList<uint> scalars = word.toUcs4();
    const QChar::Category first = QChar::category(char32_t(scalars.first()));
    if (first != QChar::Letter_Uppercase && first != QChar::Letter_Titlecase) return false;
    return std::ranges::all_of(scalars, [](uint scalar) {
        switch (QChar::category(char32_t(scalar))) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing: return true;
        default: return false;
        }
    });
}

std::optional<QString> userText(const QJsonValue& content) {
    if (content.isString()) return content.toString();
    if (!content.isArray()) return std::nullopt;
    for (const QJsonValue& block : content.toArray()) {
        if (!block.isObject()) continue;
        const QJsonObject object = block.toObject();
        const QJsonValue type = object.value(QLatin1String("type"));
        if (type.isString() && type.toString() != QLatin1String("text") &&
            type.toString() != QLatin1String("input_text"))
            continue;
        const QJsonValue text = object.value(QLatin1String("text"));
        if (text.isString() && !text.toString().isEmpty()) return text.toString();
    }
    return std::nullopt;
}

std::optional<QDateTime> parseTimestamp(const QJsonValue& value) {
    if (value.isDouble()) return fromEpochNumber(value.toDouble());
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (auto moment = fromInternetDateTime(text)) return moment;
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?$)"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok) return std::nullopt;
    return fromEpochNumber(number);
}

void sortNewestFirst(QList<ConversationRecord>& records) {
    std::ranges::stable_sort(
        records, [](const ConversationRecord& a, const ConversationRecord& b) { return a.updatedAt > b.updatedAt; });
}

std::optional<QJsonObject> jsonObjectLine(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

QList<ConversationRecord> deduplicatedByID(const QList<ConversationRecord>& records) {
    QList<ConversationRecord> kept;
    QHash<QString, qsizetype> index;
    for (const ConversationRecord& record : records) {
        const auto found = index.constFind(record.id);
        if (found == index.cend()) {
            index.insert(record.id, kept.size());
            kept.append(record);
        } else if (record.updatedAt > kept.at(*found).updatedAt) {
            kept[*found] = record;
        }
    }
    std::ranges::stable_sort(
        kept, [](const ConversationRecord& a, const ConversationRecord& b) { return a.updatedAt > b.updatedAt; });
    return kept;
}

QString foldedForSearch(const QString& text) {
    return UnicodeText::folded(text, {.caseInsensitive = true,
                                      .diacriticInsensitive = true,
                                      .lowerCase = true,
                                      .locale = UnicodeText::FoldLocale::posix});
}

QList<ConversationRecord> filtered(const QList<ConversationRecord>& records, const QString& query) {
    const QString folded = foldedForSearch(query.trimmed());
    if (folded.isEmpty()) return records;
    const QStringList words = UnicodeText::runs(folded);
    QList<ConversationRecord> kept;
    for (const ConversationRecord& record : records) {
        const QString title = foldedForSearch(record.title);
        const bool allWords = !words.isEmpty() && std::ranges::all_of(words, [&title](const QString& word) {
            return title.contains(word);
        });
        if (title.contains(folded) || allWords || record.id.toLower().startsWith(folded)) kept.append(record);
    }
    return kept;
}

QString claudeProjectDirectoryName(const QString& directory) {
    QString name;
    name.reserve(directory.size());
    for (const uint scalar : directory.toUcs4()) {
        const char32_t c = char32_t(scalar);
        if (UnicodeCategories::isAlphanumeric(c)) {
            name.append(QString::fromUcs4(&c, 1));
        } else {
            name.append(u'-');
        }
    }
    return name;
}

QString grokSessionDirectoryName(const QString& directory) {
    QString name;
    name.reserve(directory.size() * 3);
    for (const uint scalar : directory.toUcs4()) {
        const char32_t c = char32_t(scalar);
        const QString piece = QString::fromUcs4(&c, 1);
        if (UnicodeCategories::isAlphanumeric(c) || c == U'-' || c == U'_' || c == U'.' || c == U'~') {
            name.append(piece);
            continue;
        }
        for (const char byte : piece.toUtf8())
            name.append(
                QStringLiteral("%%1").arg(uint(static_cast<unsigned char>(byte)), 2, 16, QChar(u'0')).toUpper());
    }
    return name;
}

QStringList distinguishingPrefixes(const QStringList& ids, qsizetype minimum) {
    QStringList shown;
    shown.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QString& id = ids.at(i);
        qsizetype length = minimum;
        for (qsizetype j = 0; j < ids.size(); ++j) {
            const QString& other = ids.at(j);
            if (j == i || other == id) continue;
            qsizetype common = 0;
            while (common < id.size() && common < other.size() && id.at(common) == other.at(common)) ++common;
            length = std::max(length, common + 1);
        }
        shown.append(id.left(length));
    }
    return shown;
}

bool isResumableConversationID(const QString& conversationID) {
    if (conversationID.isEmpty() || conversationID.size() > maximumConversationIDLength ||
        conversationID.startsWith(u'-'))
        return false;
    if (conversationID.contains(u'/') || conversationID.contains(u'\\') ||
        conversationID.contains(QStringLiteral("..")))
        return false;
    // Control characters include NUL.
    const QList<uint> scalars = conversationID.toUcs4();
    return std::none_of(scalars.begin(), scalars.end(),
                        [](uint c) { return DisplayText::isLineBreakingOrBidiControl(char32_t(c)); });
}

QString unresumableConversationIDMessage() {
    return QStringLiteral(
        "That conversation identifier cannot be used. Choose a saved conversation or start a new chat.");
}

}  // namespace qm::TerminalPresentationPolicy
