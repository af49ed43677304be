#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include "Support/ImageFixtures.h"
#include "UI/Window/ReportAttachmentPreparation.h"

namespace qm {
namespace {

namespace prep = ReportAttachmentPreparation;

QSize decodedSize(const QByteArray& bytes) {
    QImage image;
    image.loadFromData(bytes);
    return image.size();
}

TEST(ReportAttachmentPreparationTest, ByteLabelsCountThousandsOfBytes) {
    const struct {
        qint64 bytes;
        const char* label;
    } cases[] = {{0, "0 B"}, {999, "999 B"}, {1000, "1 KB"}, {1499, "1 KB"}, {1500, "2 KB"}, {649'999, "650 KB"}};
    for (const auto& c : cases) EXPECT_EQ(prep::byteLabel(c.bytes), QLatin1String(c.label)) << c.bytes;
}

TEST(ReportAttachmentPreparationTest, TypesFollowTheExtensionWhateverItsCase) {
    const struct {
        const char* extension;
        const char* type;
    } cases[] = {
        {"png", "image/png"},
        {"PNG", "image/png"},
        {"jpg", "image/jpeg"},
        {"Jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"heic", "image/heic"},
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"json", "application/json"},
        {"zip", "application/zip"},
        {"tiff", "application/octet-stream"},
        {"csv", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(prep::mime(QLatin1String(c.extension)), QLatin1String(c.type)) << c.extension;
}

TEST(ReportAttachmentPreparationTest, ImagesAreRedrawnWithTheirLongestSideAtMostTheBound) {
    const struct {
        QSize source;
        QSize redrawn;
    } cases[] = {
        {{4000, 3000}, {1600, 1200}}, {{3000, 4000}, {1200, 1600}}, {{1200, 800}, {1200, 800}},
        {{1600, 1600}, {1600, 1600}}, {{10'000, 10}, {1600, 2}},    {{0, 0}, {1, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(prep::redrawnSize(c.source), c.redrawn) << c.source.width();

    const std::optional<QByteArray> jpeg = prep::compressImage(test::images::noise({4000, 3000}, 2), prep::sizeLimit);
    ASSERT_TRUE(jpeg);
    EXPECT_LE(jpeg->size(), prep::sizeLimit);
    EXPECT_EQ(decodedSize(*jpeg), QSize(1600, 1200));
}

TEST(ReportAttachmentPreparationTest, NoQualityThatFitsGivesNone) {
    const QImage noisy = test::images::noise({800, 600}, 8);
    EXPECT_EQ(prep::compressImage(noisy, 1000), std::nullopt);
    EXPECT_EQ(prep::compressImage(QImage(), prep::sizeLimit), std::nullopt);
}

class ReportAttachmentFileTest : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(test::images::write(path, bytes));
        return path;
    }
    // A file of `size` bytes that begins with `head` and holds no data beyond it.
    QString sparse(const QString& name, const QByteArray& head, qint64 size) {
        const QString path = write(name, head);
        EXPECT_TRUE(QFile::resize(path, size));
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(ReportAttachmentFileTest, FilesUpToTheLimitGoAsTheyAreImageOrNot) {
    const QByteArray exact(prep::sizeLimit, 'x');
    const auto text = prep::buildAttachment(write(QStringLiteral("build.log"), exact));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->name, QStringLiteral("build.log"));
    EXPECT_EQ(text->mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(text->data, exact);

    const QByteArray png = test::images::encoded(test::images::noise({40, 30}, 8), "PNG");
    const auto small = prep::buildAttachment(write(QStringLiteral("Shot.PNG"), png));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->name, QStringLiteral("Shot.PNG"));
    EXPECT_EQ(small->mimeType, QStringLiteral("image/png"));
    EXPECT_EQ(small->data, png);

    const auto bare = prep::buildAttachment(write(QStringLiteral("README"), "notes"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->mimeType, QStringLiteral("application/octet-stream"));
}

TEST_F(ReportAttachmentFileTest, LargeImagesComeBackAsJpegUnderTheSameBaseName) {
    // Noise at two bits a channel: the PNG stays large, its JPEG fits.
    const QByteArray png = test::images::encoded(test::images::noise({1200, 800}, 2), "PNG");
    ASSERT_GT(png.size(), prep::sizeLimit);
    const struct {
        const char* name;
        const char* sent;
    } cases[] = {{"shot.png", "shot.jpg"}, {"screen", "screen.jpg"}, {"a.b.tiff", "a.b.jpg"}};
    for (const auto& c : cases) {
        const auto outcome = prep::buildAttachment(write(QLatin1String(c.name), png));
        ASSERT_TRUE(outcome) << c.name;
        EXPECT_EQ(outcome->name, QLatin1String(c.sent));
        EXPECT_EQ(outcome->mimeType, QStringLiteral("image/jpeg"));
        EXPECT_LE(outcome->data.size(), prep::sizeLimit);
        EXPECT_EQ(decodedSize(outcome->data), QSize(1200, 800)) << "under the bound: redrawn at its own size";
    }
}

// Qt reads no HEIF here; a phone's photo is still an image, not a file too large.
TEST_F(ReportAttachmentFileTest, ALargeHeicPhotoComesBackAsJpeg) {
    const QString path = folder.filePath(QStringLiteral("IMG_0042.HEIC"));
    if (!test::images::writeHeic(path, test::images::noise({1800, 1200}, 8)))
        GTEST_FAIL() << "no HEVC encoder (scripts/bootstrap installs libheif with its x265 encoder)";
    ASSERT_GT(QFileInfo(path).size(), prep::sizeLimit);
    const auto outcome = prep::buildAttachment(path);
    ASSERT_TRUE(outcome) << describe(outcome.error()).toStdString();
    EXPECT_EQ(outcome->name, QStringLiteral("IMG_0042.jpg"));
    EXPECT_EQ(outcome->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_LE(outcome->data.size(), prep::sizeLimit);
    EXPECT_EQ(decodedSize(outcome->data), QSize(1600, 1067));
}

TEST_F(ReportAttachmentFileTest, WhatCannotBeBroughtUnderTheLimitIsRefusedWithItsSentence) {
    // One byte over, and no image.
    EXPECT_EQ(prep::buildAttachment(write(QStringLiteral("big.bin"), QByteArray(prep::sizeLimit + 1, 'x'))),
              std::unexpected(ReportAttachmentError::fileTooLarge));
    // Far over, and never read whole: the data beyond the head is a hole of 8 GB.
    EXPECT_EQ(prep::buildAttachment(sparse(QStringLiteral("core.zip"), "PK\x03\x04", 8LL << 30)),
              std::unexpected(ReportAttachmentError::fileTooLarge));
    // An image file past the bound on what is read to re-encode.
    const QByteArray png = test::images::encoded(test::images::noise({1200, 900}, 8), "PNG");
    EXPECT_EQ(prep::buildAttachment(sparse(QStringLiteral("huge.png"), png, prep::maximumImageFileBytes + 1)),
              std::unexpected(ReportAttachmentError::imageTooLarge));

    EXPECT_EQ(
        describe(ReportAttachmentError::fileTooLarge),
        QStringLiteral("That file is too large (max 650 KB). Attach a screenshot or paste the key details instead."));
    EXPECT_EQ(describe(ReportAttachmentError::imageTooLarge),
              QStringLiteral("That image is too large to attach even after compression. Try a smaller crop."));
}

TEST_F(ReportAttachmentFileTest, OnlyARegularFileNamedDirectlyIsRead) {
    const QString fifo = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString target = write(QStringLiteral("real.txt"), "hello");
    const QString link = folder.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("folder")));

    // A FIFO with no writer would hold a blocking open for ever.
    for (const QString& path :
         {fifo, link, folder.filePath(QStringLiteral("folder")), folder.filePath(QStringLiteral("missing.txt"))}) {
        EXPECT_EQ(prep::buildAttachment(path), std::unexpected(ReportAttachmentError::unreadable))
            << path.toStdString();
    }
    EXPECT_EQ(describe(ReportAttachmentError::unreadable), QStringLiteral("Couldn't read that file."));
}

TEST_F(ReportAttachmentFileTest, PreparationRunsOffTheMainThreadAndResumesOnIt) {
    const QString path = write(QStringLiteral("notes.txt"), "hello");
    auto preparing = prep::prepare(path);
    // Suspended at once: the read is another thread's, and the answer comes through the event loop.
    EXPECT_FALSE(preparing.isReady());
    const prep::Outcome outcome = QCoro::waitFor(preparing);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->data, QByteArray("hello"));
}

}  // namespace
}  // namespace qm
