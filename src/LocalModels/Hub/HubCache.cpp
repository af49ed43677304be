#include "LocalModels/Hub/HubCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace qm::HubCache {

namespace {

QString variable(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

bool isCommit(const QString& revision) {
    static const QRegularExpression commit(QStringLiteral("^[0-9a-f]{40}$"));
    return commit.match(revision).hasMatch();
}

}  // namespace

QString defaultRoot() {
    if (const QString hub = variable("HF_HUB_CACHE"); !hub.isEmpty()) return hub;
    if (const QString home = variable("HF_HOME"); !home.isEmpty()) return QDir(home).filePath(QStringLiteral("hub"));
    QString cache = variable("XDG_CACHE_HOME");
    if (cache.isEmpty()) cache = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(cache).filePath(QStringLiteral("huggingface/hub"));
}

QString endpoint() {
    QString address = variable("HF_ENDPOINT");
    if (address.isEmpty()) address = QStringLiteral("https://huggingface.co");
    while (address.endsWith(QLatin1Char('/'))) address.chop(1);
    return address;
}

bool isPlainRepository(const QString& repository) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(repository).hasMatch() && !repository.contains(QLatin1String(".."));
}

bool isPlainFile(const QString& file) {
    if (file.isEmpty() || file.startsWith(QLatin1Char('/'))) return false;
    for (const QString& part : file.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
    return true;
}

QString repositoryFolder(const QString& root, const QString& repository) {
    return QDir(root).filePath(QStringLiteral("models--") + QString(repository).replace(QLatin1Char('/'), "--"));
}

std::optional<QString> commitOf(const QString& root, const QString& repository, const QString& revision) {
    if (isCommit(revision)) return revision;
    QFile reference(QDir(repositoryFolder(root, repository)).filePath(QStringLiteral("refs/") + revision));
    if (!reference.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString commit = QString::fromLatin1(reference.readAll()).trimmed();
    if (!isCommit(commit)) return std::nullopt;
    return commit;
}

std::optional<QString> completeSnapshot(const QString& root, const QString& repository, const QString& revision,
                                        const QStringList& files) {
    const auto commit = commitOf(root, repository, revision);
    if (!commit) return std::nullopt;
    const QString snapshot = QDir(repositoryFolder(root, repository)).filePath(QStringLiteral("snapshots/") + *commit);
    for (const QString& file : files) {
        // A link whose blob is gone does not count.
        if (!QFileInfo(QDir(snapshot).filePath(file)).exists()) return std::nullopt;
    }
    return snapshot;
}

}  // namespace qm::HubCache
