#include "Canvas/YouTube/YouTubePageScripts.h"

#include <utility>

#include <QFile>
#include <QList>

#include "Canvas/Browser/Card/BrowserNodeModel.h"

namespace qm {

QM_LOGGING_CATEGORY(youtubePlaybackLog, "YouTubePlayback")

namespace {

QString youtubeScriptResource(const char* name) {
    QFile file(QStringLiteral(":/Quillmere/YouTube/Scripts/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// One pass over the template, so a value that happens to spell another placeholder stays
// inside its own literal.
QString youtubeScriptFilled(const QString& text, const QList<std::pair<QString, QString>>& values) {
    QString filled;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype nearest = -1;
        const std::pair<QString, QString>* chosen = nullptr;
        for (const auto& value : values) {
            const qsizetype found = text.indexOf(value.first, at);
            if (found >= 0 && (nearest < 0 || found < nearest)) {
                nearest = found;
                chosen = &value;
            }
        }
        if (!chosen) break;
        filled += QStringView(text).mid(at, nearest - at);
        filled += BrowserNodeModel::jsonString(chosen->second);
        at = nearest + chosen->first.size();
    }
    filled += QStringView(text).mid(at);
    return filled;
}

}  // namespace

QString YouTubePageScripts::candidates() {
    static const QString text = youtubeScriptResource("candidates.js");
    return text;
}

QString YouTubePageScripts::selectResult(const QString& href, const QString& title, const QString& canonicalHref) {
    static const QString text = youtubeScriptResource("select-result.js");
    return youtubeScriptFilled(text, {{QStringLiteral("__HREF__"), href},
                                      {QStringLiteral("__TITLE__"), title},
                                      {QStringLiteral("__CANONICAL_HREF__"), canonicalHref}});
}

QString YouTubePageScripts::ownedPause(const QString& expectedURL) {
    static const QString text = youtubeScriptResource("owned-pause.js");
    return youtubeScriptFilled(text, {{QStringLiteral("__EXPECTED_URL__"), expectedURL}});
}

QString YouTubePageScripts::pageMediaPause() {
    static const QString text = youtubeScriptResource("page-media-pause.js");
    return text;
}

QString YouTubePageScripts::playerReassert(const QString& expectedURL, const QString& expectedVideoID) {
    static const QString text = youtubeScriptResource("player-reassert.js");
    return youtubeScriptFilled(text, {{QStringLiteral("__EXPECTED_URL__"), expectedURL},
                                      {QStringLiteral("__EXPECTED_VIDEO_ID__"), expectedVideoID}});
}

QString YouTubePageScripts::playerIdentity() {
    static const QString text = youtubeScriptResource("player-identity.js");
    return text;
}

QString YouTubePageScripts::mediaProbe() {
    static const QString text = youtubeScriptResource("media-probe.js");
    return text;
}

QString YouTubePageScripts::playbackStart(const QString& expectedURL) {
    static const QString text = youtubeScriptResource("playback-start.js");
    return youtubeScriptFilled(text, {{QStringLiteral("__EXPECTED_URL__"), expectedURL}});
}

}  // namespace qm
