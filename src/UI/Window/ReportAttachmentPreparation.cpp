#include "UI/Window/ReportAttachmentPreparation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include "Core/Attention/ReportCenter.h"
#include "Core/Execution/WorkerThread.h"
#include "Platform/Linux/HeifImageFile.h"

namespace qm {

QString describe(ReportAttachmentError error) {
    switch (error) {
    case ReportAttachmentError::unreadable: return QStringLiteral("Couldn't read that file.");
    case ReportAttachmentError::imageTooLarge:
        return QStringLiteral("That image is too large to attach even after compression. Try a smaller crop.");
    case ReportAttachmentError::fileTooLarge:
        return QStringLiteral("That file is too large (max ") +
               QString::number(ReportAttachmentPreparation::sizeLimit / 1000) +
               QStringLiteral(" KB). Attach a screenshot or paste the key details instead.");
    }
    return QStringLiteral("Couldn't read that file.");
}

namespace ReportAttachmentPreparation {

static_assert(sizeLimit == ReportCenter::maximumAttachmentBytes, "nothing accepted here is dropped when sent");

namespace {

// Closes the descriptor it holds.
class OpenFile {
public:
    explicit OpenFile(int descriptor) : m_descriptor(descriptor) {}
    ~OpenFile() {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Up to `maximum` more bytes from the descriptor; none when a read fails.
std::optional<QByteArray> readUpTo(int descriptor, qint64 maximum) {
    QByteArray bytes;
    constexpr qint64 kChunk = 256 * 1024;
    while (bytes.size() < maximum) {
        const qint64 want = std::min(kChunk, maximum - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const ssize_t got = ::read(descriptor, bytes.data() + at, size_t(want));
        if (got < 0) {
            bytes.resize(at);
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.resize(at + got);
        if (got == 0) break;
    }
    return bytes;
}

// The extension as a file name's reader takes it: after the last dot, none for a name
// that begins with its only dot or ends with one.
QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1) return QString();
    return name.mid(dot + 1);
}

QString jpegName(const QString& name) {
    const QString extension = extensionOf(name);
    const QString stem = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    return stem + QStringLiteral(".jpg");
}

// Whether an image reader claims the bytes, by their content and not their name. Qt's
// readers here know no HEIF: photos in it are libheif's.
bool claimedAsImage(QByteArray head) {
    if (HeifImageFile::isHeifHead(head)) return true;
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&buffer).isEmpty();
}

struct Decoded {
    QImage image;
    // The header names more pixels than the reader will hold in memory.
    bool tooManyPixels = false;
};

Decoded decoded(QByteArray bytes) {
    if (HeifImageFile::isHeifHead(bytes)) {
        std::expected<QImage, DesktopError> image = HeifImageFile::decodeBytes(bytes);
        if (!image) return Decoded{QImage(), image.error() == DesktopError::imageTooLarge};
        return Decoded{std::move(*image), false};
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    Decoded result;
    const QSize size = reader.size();
    const qint64 limit = qint64(reader.allocationLimit()) * 1024 * 1024;
    result.tooManyPixels = size.isValid() && limit > 0 && qint64(size.width()) * size.height() * 4 > limit;
    if (!result.tooManyPixels) result.image = reader.read();
    return result;
}

}  // namespace

QString byteLabel(qint64 bytes) {
    if (bytes < 1000) return QString::number(bytes) + QStringLiteral(" B");
    return QString::asprintf("%.0f KB", double(bytes) / 1000.0);
}

QString mime(const QString& extension) {
    const QString lower = extension.toLower();
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {
        {"png", "image/png"},         {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"heic", "image/heic"},       {"pdf", "application/pdf"}, {"txt", "text/plain"},  {"log", "text/plain"},
        {"json", "application/json"}, {"zip", "application/zip"},
    };
    for (const auto& entry : kTypes) {
        if (lower == QLatin1String(entry.extension)) return QString::fromLatin1(entry.type);
    }
    return QStringLiteral("application/octet-stream");
}

QSize redrawnSize(QSize source) {
    const int width = std::max(source.width(), 0);
    const int height = std::max(source.height(), 0);
    const int longest = std::max(width, height);
    if (longest <= longestSide) return QSize(std::max(width, 1), std::max(height, 1));
    const double scale = double(longestSide) / double(longest);
    // Pixels are whole: the side that would come out fractional is rounded.
    return QSize(std::max(int(std::lround(width * scale)), 1), std::max(int(std::lround(height * scale)), 1));
}

std::optional<QByteArray> compressImage(const QImage& image, qsizetype under) {
    if (image.isNull()) return std::nullopt;
    // JPEG keeps no alpha: what was clear comes out dark, as the platform's encoder leaves it.
    const QImage canvas = image.scaled(redrawnSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
    if (canvas.isNull()) return std::nullopt;
    for (const int quality : jpegQualities) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        // A failed encoding counts as one too large: the next quality is tried.
        if (writer.write(canvas) && bytes.size() <= under) return bytes;
    }
    return std::nullopt;
}

Outcome buildAttachment(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Without blocking: a FIFO or a device would otherwise hold the open until a writer came.
    const OpenFile file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(ReportAttachmentError::unreadable);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::unexpected(ReportAttachmentError::unreadable);

    // One byte past the limit tells a file that fits from one that does not.
    std::optional<QByteArray> head = readUpTo(file.get(), sizeLimit + 1);
    if (!head) return std::unexpected(ReportAttachmentError::unreadable);
    if (head->size() <= sizeLimit) return ReportAttachment{name, mime(extensionOf(name)), std::move(*head)};

    // Over the limit: what no image reader claims is refused without reading the rest.
    if (!claimedAsImage(*head)) return std::unexpected(ReportAttachmentError::fileTooLarge);
    if (status.st_size > maximumImageFileBytes) return std::unexpected(ReportAttachmentError::imageTooLarge);
    const std::optional<QByteArray> rest = readUpTo(file.get(), maximumImageFileBytes + 1 - head->size());
    if (!rest) return std::unexpected(ReportAttachmentError::unreadable);
    head->append(*rest);
    if (head->size() > maximumImageFileBytes) return std::unexpected(ReportAttachmentError::imageTooLarge);

    const Decoded image = decoded(std::move(*head));
    if (image.tooManyPixels) return std::unexpected(ReportAttachmentError::imageTooLarge);
    // The reader decides what is an image: bytes it cannot decode are a file like any other.
    if (image.image.isNull()) return std::unexpected(ReportAttachmentError::fileTooLarge);
    std::optional<QByteArray> jpeg = compressImage(image.image, sizeLimit);
    if (!jpeg) return std::unexpected(ReportAttachmentError::imageTooLarge);
    return ReportAttachment{jpegName(name), QStringLiteral("image/jpeg"), std::move(*jpeg)};
}

QCoro::Task<Outcome> prepare(QString path) {
    auto building = WorkerThread::run<Outcome>([path = std::move(path)] { return buildAttachment(path); });
    co_return co_await building;
}

}  // namespace ReportAttachmentPreparation

}  // namespace qm
