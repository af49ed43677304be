#include <gtest/gtest.h>

#include <functional>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtEndian>

#include "UI/Terminal/TerminalDropPolicy.h"

namespace qm {
namespace {

constexpr qint64 kDropMilliseconds = 1767225600123;

QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

quint32 pngChunkCrc(const char* data, qsizetype size) {
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(data[i]);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid small PNG whose header claims `width` × `height` pixels.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QByteArray png = pngOf(image);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, then the CRC.
    qToBigEndian(width, png.data() + 16);
    qToBigEndian(height, png.data() + 20);
    qToBigEndian(pngChunkCrc(png.constData() + 12, 17), png.data() + 29);
    return png;
}

class TerminalDropPolicyTest : public ::testing::Test {
protected:
    TerminalDropPolicyTest() {
        QFile file(QDir(files.path()).filePath("notes.txt"));
        file.open(QIODevice::WriteOnly);
        file.write("notes");
        notes = QUrl::fromLocalFile(file.fileName());
    }

    std::optional<QList<QUrl>> drop(const QMimeData& data) {
        return TerminalDropPolicy::droppedFiles(
            data, [this] { return images.path(); }, kDropMilliseconds);
    }

    QTemporaryDir files;
    QTemporaryDir images;
    QUrl notes;
};

// The URL list decides when every entry is a local file; else its file URLs alone do;
// a payload with a missing or remote file, or nothing of a file, gives none.
TEST_F(TerminalDropPolicyTest, FilesComeFromTheUrlListOrItsFileUrls) {
    const QUrl folder = QUrl::fromLocalFile(files.path());
    const struct {
        const char* name;
        QByteArray uriList;
        std::optional<QList<QUrl>> expected;
    } cases[] = {
        {"a file and a folder", notes.toEncoded() + "\r\n" + folder.toEncoded() + "\r\n", QList<QUrl>{notes, folder}},
        {"one path twice, once with a dot",
         "# a comment line\r\n" + notes.toEncoded() + "\r\nfile://" + files.path().toUtf8() + "/./notes.txt\r\n",
         QList<QUrl>{notes}},
        {"a file beside a page", notes.toEncoded() + "\r\nhttps://example.com/a\r\n", QList<QUrl>{notes}},
        {"a file on localhost", "file://localhost" + notes.path().toUtf8() + "\r\n", QList<QUrl>{notes}},
        {"a file beside a missing one", notes.toEncoded() + "\r\nfile:///no/such/file\r\n", std::nullopt},
        {"a file of another host", "file://elsewhere" + notes.path().toUtf8() + "\r\n", std::nullopt},
        {"a page only", "https://example.com/a\r\n", std::nullopt},
        {"an empty list", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), c.uriList);
        EXPECT_EQ(drop(data), c.expected);
    }
    EXPECT_TRUE(QDir(images.path()).isEmpty()) << "no file payload saves an image";
}

// Image data without a file is saved under the drop's milliseconds; an image whose
// header asks for more memory than the limit, or plain text, is refused unsaved.
TEST_F(TerminalDropPolicyTest, ImageDataIsSavedWithinTheAllocationLimit) {
    QImage red(3, 2, QImage::Format_ARGB32);
    red.fill(Qt::red);
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        bool saved;
    } cases[] = {
        {"encoded PNG", [&](QMimeData& data) { data.setData(QStringLiteral("image/png"), pngOf(red)); }, true},
        {"an image of this process", [&](QMimeData& data) { data.setImageData(red); }, true},
        {"a header past the limit",
         [](QMimeData& data) { data.setData(QStringLiteral("image/png"), pngClaiming(60000, 60000)); }, false},
        {"undecodable bytes", [](QMimeData& data) { data.setData(QStringLiteral("image/png"), "not a png"); }, false},
        {"plain text", [](QMimeData& data) { data.setText(QStringLiteral("/etc/passwd")); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QMimeData data;
        c.fill(data);
        const std::optional<QList<QUrl>> urls = TerminalDropPolicy::droppedFiles(
            data, [&] { return folder.path(); }, kDropMilliseconds);
        if (!c.saved) {
            EXPECT_FALSE(urls.has_value());
            EXPECT_TRUE(QDir(folder.path()).isEmpty());
            continue;
        }
        ASSERT_TRUE(urls.has_value());
        ASSERT_EQ(urls->size(), 1);
        EXPECT_EQ(urls->first().toLocalFile(),
                  QDir(folder.path()).filePath(QStringLiteral("dropped-%1.png").arg(kDropMilliseconds)));
        const QImage stored(urls->first().toLocalFile());
        EXPECT_EQ(stored.size(), red.size());
        EXPECT_EQ(stored.pixel(0, 0), red.pixel(0, 0));
    }
}

}  // namespace
}  // namespace qm
