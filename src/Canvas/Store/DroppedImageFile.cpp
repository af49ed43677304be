#include "Canvas/Store/DroppedImageFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>

namespace qm::DroppedImageFile {

namespace {

constexpr int kMaximumNameAttempts = 100;

QString fileName(qint64 milliseconds, int attempt) {
    QString name = QStringLiteral("dropped-") + QString::number(milliseconds);
    if (attempt > 1) name += QLatin1Char('-') + QString::number(attempt);
    return name + QStringLiteral(".png");
}

bool writeAll(int fd, const QByteArray& data) {
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += n;
    }
    return true;
}

}  // namespace

std::optional<QUrl> save(const QImage& image, const QString& directory, qint64 millisecondsSince1970) {
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return std::nullopt;
    if (!QDir().mkpath(directory)) return std::nullopt;
    for (int attempt = 1; attempt <= kMaximumNameAttempts; ++attempt) {
        const QString path = QDir(directory).filePath(fileName(millisecondsSince1970, attempt));
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        const bool complete = writeAll(fd, png);
        ::close(fd);
        if (!complete) {
            QFile::remove(path);
            return std::nullopt;
        }
        return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
}

}  // namespace qm::DroppedImageFile
