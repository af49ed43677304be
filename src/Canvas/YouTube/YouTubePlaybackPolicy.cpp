#include "Canvas/YouTube/YouTubePlaybackPolicy.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace qm {

// Stands in until the policy is built: watch and results pages of the video site read
// plainly, titles compared by their words, and the navigation authority's decision table.
namespace {

bool standInIsVideoSite(const QUrl& url) {
    const QString host = url.host().toLower();
    return url.scheme().toLower() == QLatin1String("https") &&
           (host == QLatin1String("youtube.com") || host.endsWith(QLatin1String(".youtube.com")));
}

QString standInNormalized(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toCaseFolded().simplified();
}

}  // namespace

std::optional<QString> YouTubePlaybackPolicy::videoID(const QString& address) {
    const QUrl url(address);
    if (!standInIsVideoSite(url) || url.path() != QLatin1String("/watch")) return std::nullopt;
    const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("v"));
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{6,32}$"));
    if (!valid.match(id).hasMatch()) return std::nullopt;
    return id;
}

bool YouTubePlaybackPolicy::isYouTubeSearchURL(const QString& address, const QString& expectedQuery) {
    const QUrl url(address);
    if (!standInIsVideoSite(url) || url.path() != QLatin1String("/results")) return false;
    for (const QString& field : url.query(QUrl::FullyEncoded).split(QLatin1Char('&'))) {
        if (!field.startsWith(QLatin1String("search_query="))) continue;
        QString value = field.mid(13);
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        return standInNormalized(QUrl::fromPercentEncoding(value.toUtf8())) == standInNormalized(expectedQuery);
    }
    return false;
}

std::optional<QString> YouTubePlaybackPolicy::canonicalWatchURL(const QString&) { return std::nullopt; }

bool YouTubePlaybackPolicy::matches(const QString& title, const std::optional<QString>& artist,
                                    const QString& candidateTitle) {
    const QString words = normalizedWords(title).join(QString());
    if (words.isEmpty()) return false;
    const QString candidate = normalizedWords(candidateTitle).join(QString());
    if (!artist) return candidate == words;
    const QString artistWords = normalizedWords(*artist).join(QString());
    return candidate == words + artistWords || candidate == artistWords + words ||
           candidate == words + QStringLiteral("by") + artistWords;
}

QStringList YouTubePlaybackPolicy::normalizedWords(const QString& text) {
    static const QRegularExpression separator(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.toCaseFolded().split(separator, Qt::SkipEmptyParts);
}

YouTubeNavigationAuthorityDecision YouTubePlaybackPolicy::navigationAuthorityDecision(
    bool verdictAllowed, bool intentEpochCurrent, const std::optional<QUuid>& ownedRequestID,
    bool allowOwnedWithoutActiveRequest, bool isMainFrame, const std::optional<QUuid>& activeRequestIDAtDispatch,
    const std::optional<QUuid>& activeRequestID) {
    using Decision = YouTubeNavigationAuthorityDecision;
    if (!verdictAllowed || !intentEpochCurrent) return Decision::cancel;
    if (ownedRequestID) {
        if (allowOwnedWithoutActiveRequest && !activeRequestID) return Decision::allowOwned;
        return ownedRequestID == activeRequestID ? Decision::allowOwned : Decision::cancel;
    }
    if (isMainFrame) {
        return activeRequestIDAtDispatch && activeRequestIDAtDispatch == activeRequestID
                   ? Decision::supersedeActiveThenAllow
                   : Decision::allowIndependent;
    }
    return activeRequestIDAtDispatch == activeRequestID ? Decision::allowIndependent : Decision::cancel;
}

}  // namespace qm
