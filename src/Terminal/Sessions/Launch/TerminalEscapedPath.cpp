#include "Terminal/Sessions/Launch/TerminalEscapedPath.h"

namespace qm {

QString terminalEscapedPath(const QUrl& url) {
    static const QString special = QStringLiteral(" '\"\\()[]{}&;|<>*?$`!#");
    const QString path = url.path(QUrl::FullyDecoded);
    QString escaped;
    escaped.reserve(path.size() * 2);
    for (const QChar c : path) {
        if (special.contains(c)) escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

}  // namespace qm
