#include "Foundation/Runtime/LogRedaction.h"

#include <algorithm>

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

namespace qm::LogRedaction {

namespace {

// Google's API keys: "AIza" and 35 more characters of the URL-safe alphabet.
const QRegularExpression kGoogleApiKey(QStringLiteral("AIza[0-9A-Za-z_\\-]{35}"));

QString withoutSecrets(QString text, QStringList secrets) {
    // The longest first, so that a secret holding another is replaced whole.
    std::ranges::sort(secrets, [](const QString& a, const QString& b) { return a.size() > b.size(); });
    const QString mark = QLatin1String(kRedactedMark);
    for (const QString& secret : secrets) {
        if (secret.isEmpty()) continue;
        text.replace(secret, mark);
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        if (encoded != secret) text.replace(encoded, mark);
    }
    return text.replace(kGoogleApiKey, mark);
}

QString withHomeAsTilde(QString text, const QString& home) {
    const QString folder = QDir::cleanPath(home.isEmpty() ? QDir::homePath() : home);
    if (folder.isEmpty() || folder == u"/" || !folder.startsWith(u'/')) return text;
    // The home itself where a path begins, not a sibling that begins with its name
    // ("/home/me2") nor a folder that ends with it ("/srv/home/me").
    const QRegularExpression path(QStringLiteral(R"((?<![^\s"'`()\[\]<>:;,=]))") + QRegularExpression::escape(folder) +
                                  QStringLiteral(R"((?![^/\s"'`()\[\]<>:;,=]))"));
    return text.replace(path, QStringLiteral("~"));
}

}  // namespace

QString redacted(const QString& text, const QStringList& secrets, const QString& home) {
    return withHomeAsTilde(withoutSecrets(text, secrets), home);
}

}  // namespace qm::LogRedaction
