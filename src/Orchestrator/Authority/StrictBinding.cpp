#include "Orchestrator/Authority/StrictBinding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <QDateTime>
#include <QDir>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include "Core/Media/RequestedMediaIdentityPolicy.h"
#include "Core/Media/SpotifyMediaKindPolicy.h"
#include "Foundation/Text/UnicodeText.h"
#include "Orchestrator/Authority/SpokenDates.h"
#include "Orchestrator/Authority/TerminalTargets.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::IntentAuthority {
namespace {

QSet<QString> groundingTokens(const QString& text) {
    QSet<QString> tokens = meaningfulTokens(text);
    tokens.subtract(ungroundedReferenceTokens());
    return tokens;
}

// The OpenAI applications as the user refers to them, longest phrase first at each
// position; "chat gpt" alone is the Codex application.
std::optional<QString> lastOpenAIReference(const QStringList& words) {
    struct Reference {
        QStringList words;
        QString bundle;
    };
    static const QString codex = QStringLiteral("com.openai.codex");
    static const QString chat = QStringLiteral("com.openai.chat");
    static const std::array<Reference, 9> references{{
        {{"codex", "chat", "gpt"}, codex},
        {{"codex", "chatgpt"}, codex},
        {{"openai", "codex"}, codex},
        {{"codex", "desktop"}, codex},
        {{"codex"}, codex},
        {{"chat", "gpt", "classic"}, chat},
        {{"chatgpt", "classic"}, chat},
        {{"chat", "gpt"}, codex},
        {{"chatgpt"}, codex},
    }};
    std::optional<QString> last;
    qsizetype position = 0;
    while (position < words.size()) {
        const auto standing = std::ranges::find_if(references, [&](const Reference& reference) {
            const qsizetype length = reference.words.size();
            return position + length <= words.size() &&
                   std::ranges::equal(words.sliced(position, length), reference.words);
        });
        if (standing == references.end()) {
            ++position;
            continue;
        }
        last = standing->bundle;
        position += standing->words.size();
    }
    return last;
}

const QSet<QString>& webSearchHosts() {
    static const QSet<QString> hosts{"google.com",   "www.google.com", "bing.com",
                                     "www.bing.com", "duckduckgo.com", "www.duckduckgo.com"};
    return hosts;
}

QString writtenForm(const QString& host, const QUrl& url) {
    QString form = host;
    if (url.port() >= 0) form += u':' + QString::number(url.port());
    form += url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) form += u'?' + url.query(QUrl::FullyDecoded);
    if (url.hasFragment()) form += u'#' + url.fragment(QUrl::FullyDecoded);
    return form;
}

// Where `needle` occurs in `text` between whole user-perceived characters whose
// neighbours are neither letters nor digits (or the text's edge). Both are NFC.
bool containsAtWordBoundaries(const QString& text, const QString& needle) {
    if (needle.isEmpty()) return false;
    const QList<qsizetype> boundaries = UnicodeText::characterBoundaries(text);
    const auto isBoundary = [&](qsizetype offset) { return std::ranges::binary_search(boundaries, offset); };
    // Whether the user-perceived character starting at `from` is a letter or a digit, by its first scalar.
    const auto isWordCharacter = [&](qsizetype from) {
        const QChar unit = text.at(from);
        char32_t scalar = unit.unicode();
        if (unit.isHighSurrogate() && from + 1 < text.size() && text.at(from + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(unit, text.at(from + 1));
        }
        return UnicodeText::isLetterOrNumber(scalar);
    };
    for (qsizetype start = text.indexOf(needle); start >= 0; start = text.indexOf(needle, start + 1)) {
        const qsizetype end = start + needle.size();
        if (!isBoundary(start) || !isBoundary(end)) continue;
        if (start > 0) {
            const auto previous = std::ranges::lower_bound(boundaries, start) - 1;
            if (isWordCharacter(*previous)) continue;
        }
        if (end < text.size() && isWordCharacter(end)) continue;
        return true;
    }
    return false;
}

QString collapsedWhiteSpace(const QString& text) {
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return text.split(whiteSpace, Qt::SkipEmptyParts).join(u' ');
}

// Compares before subtracting, so the difference never wraps.
bool withinMilliseconds(const QDateTime& a, const QDateTime& b, std::uint64_t limit) {
    const qint64 x = a.toMSecsSinceEpoch();
    const qint64 y = b.toMSecsSinceEpoch();
    const auto [low, high] = std::minmax(x, y);
    return std::uint64_t(high) - std::uint64_t(low) <= limit;
}

}  // namespace

bool targetIsBound(const QString& key, const QJsonObject& args, const QString& intent, double minimumCoverage,
                   bool required) {
    const auto value = textArgument(args, key);
    if (!value) return !required;
    const QSet<QString> named = groundingTokens(*value);
    if (named.isEmpty()) return false;
    const QSet<QString> spoken = groundingTokens(intent);
    const auto covered = std::ranges::count_if(named, [&](const QString& token) { return spoken.contains(token); });
    return double(covered) / double(named.size()) >= minimumCoverage;
}

bool appNameIsStrictlyBound(const QString& key, const QJsonObject& args, const QString& intent) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return false;
    const auto preferred = ToolSurface::preferredAppId(value.toString());
    if (!preferred) return strictTargetIsBound(key, args, intent);
    return lastOpenAIReference(normalizedWords(intent)) == preferred;
}

bool explicitAppEffectTargetIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required) {
    const auto value = textArgument(args, key);
    if (!value) return !required;
    if (ToolSurface::preferredAppId(*value)) return appNameIsStrictlyBound(key, args, intent);
    return targetIsBound(key, args, intent, 0.8, required);
}

bool strictURLIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required) {
    const auto value = textArgument(args, key);
    if (!value) return !required;
    const QString written = value->trimmed();
    const bool hasScheme = written.contains(QLatin1String("://")) || written.startsWith(QLatin1String("mailto:"));
    const QUrl url(hasScheme ? written : QStringLiteral("https://") + written, QUrl::StrictMode);
    if (!url.isValid()) return strictTargetIsBound(key, args, intent);
    const QStringList spoken = normalizedWords(intent);
    const QString host = url.host().toLower();
    if (host.isEmpty()) return contains(spoken, written);

    QStringList forms{writtenForm(host, url)};
    if (host.startsWith(QLatin1String("www."))) forms.append(writtenForm(host.sliced(4), url));
    const QString path = url.path();
    if ((path.isEmpty() || path == u"/") && !url.hasQuery() && !url.hasFragment()) {
        const QString bare = host.startsWith(QLatin1String("www.")) ? host.sliced(4) : host;
        QStringList labels = bare.split(u'.', Qt::SkipEmptyParts);
        if (labels.size() >= 2) {
            labels.removeLast();
            forms.append(labels.join(u'.'));
        }
    }
    if (std::ranges::any_of(forms, [&](const QString& form) { return contains(spoken, form); })) return true;

    const bool searches = contains(spoken, QStringLiteral("search for")) || contains(spoken, QStringLiteral("look up"));
    if (!searches || !webSearchHosts().contains(host)) return false;
    for (const auto& [name, item] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name == u"q" || name == u"query") return !item.isEmpty() && contains(spoken, item);
    }
    return false;
}

bool strictPathIsBound(const QString& key, const QJsonObject& args, const QString& intent, bool required) {
    const auto value = textArgument(args, key);
    if (!value) return !required;
    QList<QStringList> candidates;
    const auto add = [&](const QString& text) {
        const QStringList words = normalizedWords(text);
        if (words.isEmpty() || candidates.contains(words)) return;
        const QSet<QString>& references = ungroundedReferenceTokens();
        if (std::ranges::all_of(words, [&](const QString& word) { return references.contains(word); })) return;
        candidates.append(words);
    };
    add(*value);

    const QString home = QDir::cleanPath(QDir::homePath());
    QString expanded = *value;
    if (expanded == u"~" || expanded.startsWith(QLatin1String("~/"))) expanded.replace(0, 1, home);
    const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(expanded));
    if (path == home) {
        add(QStringLiteral("home"));
    } else if (path.startsWith(home + u'/')) {
        add(path.sliced(home.size() + 1));
    }
    const QString lastComponent = path.section(u'/', -1);
    if (!lastComponent.isEmpty()) add(lastComponent);

    const QStringList spoken = normalizedWords(intent);
    return std::ranges::any_of(candidates, [&](const QStringList& words) { return contains(spoken, words); });
}

bool externalBrowserTargetIsBound(const QJsonObject& args, const QString& intent) {
    const auto value = textArgument(args, QStringLiteral("browser"));
    const QString browser = value ? value->toLower() : QStringLiteral("auto");
    const QSet<QString> tokens = meaningfulTokens(intent);
    const bool safari = tokens.contains(QStringLiteral("safari"));
    const bool chrome = tokens.contains(QStringLiteral("chrome"));
    if (safari && chrome) return false;
    if (safari) return browser == u"safari";
    if (chrome) return browser == u"chrome";
    return browser == u"auto";
}

bool mediaQueryIsStrictlyBound(const QJsonObject& args, const QString& intent, bool semanticAuthorityEstablished) {
    namespace Identity = RequestedMediaIdentityPolicy;
    namespace Kind = SpotifyMediaKindPolicy;
    const auto query = textArgument(args, QStringLiteral("query"));
    const auto title = textArgument(args, QStringLiteral("title"));
    if (!query || !title) return false;
    const auto artistText = stringArgument(args, QStringLiteral("artist"));
    const std::optional<QString> artist = artistText ? std::optional(artistText->trimmed()) : std::nullopt;
    const auto kindText = stringArgument(args, QStringLiteral("media_kind"));
    const auto kind = Kind::requestedKindFromRaw(kindText ? kindText->toLower() : QStringLiteral("song"));
    if (kind != Kind::RequestedKind::song && kind != Kind::RequestedKind::album &&
        kind != Kind::RequestedKind::playlist)
        return false;

    QString utterance = intent;
    if (!semanticAuthorityEstablished) {
        // An album or playlist must have been asked for by name, not guessed from the title.
        const Kind::Evidence evidence = Kind::classify(intent);
        const bool kindSpoken =
            evidence.kind == *kind &&
            (*kind == Kind::RequestedKind::song ||
             evidence.codes.contains(*kind == Kind::RequestedKind::album ? Kind::EvidenceCode::explicitAlbum
                                                                         : Kind::EvidenceCode::explicitPlaylist));
        if (!kindSpoken) return false;
        utterance = Kind::identityBearingUtterance(intent, *kind);
    }

    const bool named = artist && !artist->isEmpty();
    const QString expected = named ? *title + QStringLiteral(" by ") + *artist : *title;
    const auto compact = [](const QString& text) { return Identity::normalizedWords(text).join(QString()); };
    if (compact(*query) != compact(expected)) return false;

    if (!semanticAuthorityEstablished) return Identity::isStrictlyBoundToUserIntent(*query, *title, artist, utterance);
    return strictTargetIsBound(QStringLiteral("title"), args, intent) &&
           (!named || strictTargetIsBound(QStringLiteral("artist"), args, intent));
}

bool spokenShellCommandIsBound(const QJsonObject& args, const QString& intent) {
    const QJsonValue value = args.value(QStringLiteral("command"));
    if (!value.isString()) return false;
    const QString command = value.toString().normalized(QString::NormalizationForm_C);
    const QString spoken = intent.normalized(QString::NormalizationForm_C);
    if (containsAtWordBoundaries(spoken, command)) return true;
    // Only an all-lower-case command may match the spoken words regardless of case.
    if (command != command.toLower()) return false;
    const QString collapsed = collapsedWhiteSpace(command);
    if (collapsed.isEmpty()) return false;
    return containsAtWordBoundaries(collapsedWhiteSpace(spoken.toLower()), collapsed);
}

bool naturalLanguageDateIsBound(const QString& key, const QJsonObject& args, const QString& userIntent,
                                const QDateTime& reference, const QTimeZone& zone) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return false;
    const auto proposed = parseToolDate(value.toString(), zone);
    if (!proposed) return false;
    constexpr std::uint64_t kToleranceMilliseconds = 120'000;
    const QList<QDateTime> spoken = spokenDates(userIntent, reference, zone);
    return std::ranges::any_of(
        spoken, [&](const QDateTime& date) { return withinMilliseconds(date, *proposed, kToleranceMilliseconds); });
}

bool naturalLanguageDayIsBound(const QString& key, const QJsonObject& args, const QString& userIntent,
                               const QDateTime& reference, const QTimeZone& zone) {
    const QJsonValue value = args.value(key);
    if (!value.isString()) return false;
    const auto proposed = parseToolDay(value.toString(), zone);
    if (!proposed) return false;
    const QList<QDateTime> spoken = spokenDates(userIntent, reference, zone);
    return std::ranges::any_of(spoken,
                               [&](const QDateTime& date) { return date.toTimeZone(zone).date() == *proposed; });
}

std::optional<QDate> parseToolDay(const QString& text, const QTimeZone& zone) {
    static const QRegularExpression dayOnly(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})")));
    if (const auto m = dayOnly.match(text); m.hasMatch()) {
        // Bounded runs of ASCII digits: toInt never overflows.
        const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!day.isValid()) return std::nullopt;
        return day;
    }
    const auto moment = parseToolDate(text, zone);
    if (!moment) return std::nullopt;
    return moment->toTimeZone(zone).date();
}

std::optional<QDateTime> parseToolDate(const QString& text, const QTimeZone& zone) {
    // Anchored at both ends: "$" alone would let a trailing line break through.
    static const QRegularExpression internet(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]{1,9}))?"
                       "(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))")));
    static const QRegularExpression local(QRegularExpression::anchoredPattern(
        QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2})(?::([0-9]{2}))?")));
    // Every field is a bounded run of ASCII digits, so toInt never overflows.
    const auto field = [](const QRegularExpressionMatch& m, int group) { return m.captured(group).toInt(); };
    const auto dateAndTime = [&](const QRegularExpressionMatch& m) -> std::optional<std::pair<QDate, QTime>> {
        const QDate date(field(m, 1), field(m, 2), field(m, 3));
        const int hour = field(m, 4);
        const int minute = field(m, 5);
        const int second = m.hasCaptured(6) ? field(m, 6) : 0;
        if (!date.isValid() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
        return std::pair{date, QTime(hour, minute, second)};
    };

    if (const auto m = internet.match(text); m.hasMatch()) {
        auto parts = dateAndTime(m);
        if (!parts) return std::nullopt;
        if (m.hasCaptured(7))
            parts->second = parts->second.addMSecs(m.captured(7).left(3).leftJustified(3, u'0').toInt());
        int offset = 0;
        if (!m.hasCaptured(8)) {
            const int hours = field(m, 10);
            const int minutes = field(m, 11);
            if (hours > 23 || minutes > 59) return std::nullopt;
            offset = (hours * 60 + minutes) * 60 * (m.captured(9) == u"-" ? -1 : 1);
        }
        return QDateTime(parts->first, parts->second, QTimeZone(offset)).toUTC();
    }
    if (const auto m = local.match(text); m.hasMatch() && zone.isValid()) {
        const auto parts = dateAndTime(m);
        if (!parts) return std::nullopt;
        const QDateTime moment(parts->first, parts->second, zone);
        if (!moment.isValid()) return std::nullopt;
        return moment.toUTC();
    }
    return std::nullopt;
}

}  // namespace qm::IntentAuthority
