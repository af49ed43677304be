#include "Core/Attention/ProviderLimitNotice.h"

#include <vector>

namespace qm {
namespace {

bool isZeroQuota(const ProviderLimitNotice& notice) { return notice.kind == CognitionProviderBlock::Kind::zeroQuota; }

bool isFieldLetter(QChar c) { return c == QLatin1Char('d') || c == QLatin1Char('M'); }

// The locale's month-and-day form with an abbreviated month. Qt has no date
// skeletons, so it is cut from the long date format: the day and month fields
// with the text between them, and a word that closes the day (as in "M月d日").
QString monthDayFormat(const QLocale& locale) {
    struct Token {
        QString text;
        bool field = false;
    };
    const QString format = locale.dateFormat(QLocale::LongFormat);
    std::vector<Token> tokens;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        qsizetype end = i + 1;
        if (c == QLatin1Char('\'')) {
            while (end < format.size() && format.at(end) != QLatin1Char('\'')) ++end;
            end = qMin(end + 1, format.size());
            tokens.push_back({format.mid(i, end - i), false});
        } else if (c.isLetter() && c.unicode() < 128) {
            while (end < format.size() && format.at(end) == c) ++end;
            tokens.push_back({format.mid(i, end - i), true});
        } else {
            while (end < format.size() && format.at(end) != QLatin1Char('\'') &&
                   !(format.at(end).isLetter() && format.at(end).unicode() < 128))
                ++end;
            tokens.push_back({format.mid(i, end - i), false});
        }
        i = end;
    }

    auto keep = [](const Token& t) {
        return t.field && isFieldLetter(t.text.front()) && t.text.size() <= 4 &&
               !(t.text.front() == QLatin1Char('d') && t.text.size() > 2);
    };
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < qsizetype(tokens.size()); ++i) {
        if (!keep(tokens[i])) continue;
        if (first < 0) first = i;
        last = i;
    }
    const QString fallback = QStringLiteral("MMM d");
    if (first < 0) return fallback;

    QString result;
    bool hasDay = false;
    bool hasMonth = false;
    for (qsizetype i = first; i <= last; ++i) {
        const Token& t = tokens[i];
        if (t.field && !keep(t)) return fallback;  // a weekday or year sits between them
        if (t.field && t.text.front() == QLatin1Char('M')) {
            hasMonth = true;
            // A month by name is abbreviated; a numbered month stays as it is.
            result += t.text.size() >= 3 ? QStringLiteral("MMM") : t.text;
        } else {
            if (t.field) hasDay = true;
            result += t.text;
        }
    }
    if (!hasDay || !hasMonth) return fallback;
    if (last + 1 < qsizetype(tokens.size()) && !tokens[last + 1].field) {
        const QString closing = tokens[last + 1].text.trimmed();
        bool letters = !closing.isEmpty();
        for (QChar c : closing) letters = letters && c.isLetter();
        if (letters) result += closing;
    }
    return result;
}

QString moment(const QDateTime& date, const QDateTime& now, const QTimeZone& zone, const QLocale& locale) {
    const QDateTime local = date.toTimeZone(zone);
    const QDate today = now.toTimeZone(zone).date();
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    if (local.date() == today) return QStringLiteral("today at ") + time;
    if (local.date() == today.addDays(1)) return QStringLiteral("tomorrow at ") + time;
    return locale.toString(local.date(), monthDayFormat(locale)) + QStringLiteral(" at ") + time;
}

}  // namespace

QString rawValue(ProviderLimitNotice::Source source) {
    return source == ProviderLimitNotice::Source::voice ? QStringLiteral("voice") : QStringLiteral("assistant");
}

QString rawValue(ProviderLimitNotice::Scope scope) {
    return scope == ProviderLimitNotice::Scope::total ? QStringLiteral("total") : QStringLiteral("partial");
}

QString ProviderLimitNotice::id() const {
    // Integer division drops the fraction toward zero, before 1970 as well.
    const qint64 seconds = resetsAt.toMSecsSinceEpoch() / 1000;
    return rawValue(source) + QLatin1Char('|') + model + QLatin1Char('|') + rawValue(scope) + QLatin1Char('|') +
           QString::number(seconds);
}

QString ProviderLimitNotice::headline() const {
    const bool total = scope == Scope::total;
    if (source == Source::voice)
        return total ? QStringLiteral("Gemini voice limit reached")
                     : QStringLiteral("Voice limit reached for ") + model;
    if (total)
        return isZeroQuota(*this) ? QStringLiteral("Gemini quota unavailable")
                                  : QStringLiteral("Daily Gemini limit reached");
    return (isZeroQuota(*this) ? QStringLiteral("No Gemini quota for ") : QStringLiteral("Daily limit reached for ")) +
           model;
}

QString ProviderLimitNotice::resetText(const QDateTime& now, const QTimeZone& zone, const QLocale& locale) const {
    if (isZeroQuota(*this)) return QStringLiteral("Check billing and model access in Google AI Studio");
    const QString lead = source == Source::voice ? QStringLiteral("Try voice again after") : QStringLiteral("Resets");
    return lead + QLatin1Char(' ') + moment(resetsAt, now, zone, locale);
}

QString ProviderLimitNotice::detail(const QDateTime& now, const QTimeZone& zone, const QLocale& locale) const {
    const bool total = scope == Scope::total;
    if (source == Source::voice) {
        if (!total)
            return QStringLiteral("Google reported a quota limit for ") + model +
                   QStringLiteral(", so Quillmere switched to another voice model.");
        return QStringLiteral("Google reported a quota limit for every Gemini Live voice model on this key. ") +
               resetText(now, zone, locale) +
               QStringLiteral(". To continue now, check billing or use another key in Settings.");
    }
    if (total)
        return QStringLiteral("Screen actions and Computer Use are paused on this key. ") +
               resetText(now, zone, locale) +
               QStringLiteral(". To continue now, add billing or use another key in Settings.");
    return QStringLiteral("Quillmere switched to another model and kept going. ") + resetText(now, zone, locale) +
           QLatin1Char('.');
}

}  // namespace qm
