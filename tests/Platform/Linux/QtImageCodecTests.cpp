#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtEndian>

#include "Platform/Linux/HeifImageFile.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/ImageFixtures.h"

namespace qm::qtimagecodectests {
namespace {

TEST(QtImageCodec, JpegIsScaledDownNeverUpAndLosesAlpha) {
    QtImageCodec codec;
    QImage transparent(400, 200, QImage::Format_ARGB32);
    transparent.fill(Qt::transparent);
    struct Case {
        int maxWidth;
        QSize size;
    };
    for (const Case& item :
         {Case{100, {100, 50}}, Case{400, {400, 200}}, Case{4000, {400, 200}}, Case{0, {400, 200}}}) {
        const auto jpeg = codec.encodeJpeg(transparent, item.maxWidth, 80);
        ASSERT_TRUE(jpeg.has_value()) << item.maxWidth;
        const auto decoded = codec.decode(*jpeg);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->size(), item.size) << item.maxWidth;
        EXPECT_FALSE(decoded->hasAlphaChannel());
    }
    const auto png = codec.encodePng(transparent);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(codec.decode(*png)->hasAlphaChannel());
}

TEST(QtImageCodec, NullOrGarbageFails) {
    QtImageCodec codec;
    EXPECT_EQ(codec.encodePng(QImage()).error(), DesktopError::imageFailed);
    EXPECT_EQ(codec.encodeJpeg(QImage(), 10, 80).error(), DesktopError::imageFailed);
    EXPECT_EQ(codec.decode("not an image").error(), DesktopError::imageFailed);
}

QImage transparentWithBlock(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(QRect(QPoint(0, 0), size / 4), Qt::red);
    return image;
}

TEST(QtImageCodec, FilePropertiesComeFromTheHeader) {
    QTemporaryDir dir;
    QtImageCodec codec;
    struct Case {
        const char* name;
        QByteArray bytes;
        ImageFileProperties properties;
    };
    const QImage opaque = test::images::noise({30, 20}, 8);
    const Case cases[] = {
        {"clear.png", test::images::encoded(transparentWithBlock({40, 30}), "PNG"), {{40, 30}, true}},
        {"opaque.png", test::images::encoded(opaque, "PNG"), {{30, 20}, false}},
        {"photo.jpg", test::images::encoded(opaque, "JPEG"), {{30, 20}, false}},
        {"named-wrong.png", test::images::encoded(opaque, "BMP"), {{30, 20}, false}},
        {"scan.tiff", test::images::encoded(opaque, "TIFF"), {{30, 20}, false}},
        {"sticker.webp", test::images::encoded(transparentWithBlock({40, 30}), "WEBP"), {{40, 30}, std::nullopt}},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(test::images::write(path, c.bytes)) << c.name;
        const auto properties = codec.fileProperties(path);
        ASSERT_TRUE(properties.has_value()) << c.name;
        EXPECT_EQ(*properties, c.properties) << c.name;
    }
    ASSERT_TRUE(test::images::write(dir.filePath("fake.png"), "no image"));
    for (const char* name : {"fake.png", "missing.png"}) {
        EXPECT_EQ(codec.fileProperties(dir.filePath(name)).error(), DesktopError::imageFailed) << name;
        EXPECT_EQ(codec.thumbnail(dir.filePath(name), 100).error(), DesktopError::imageFailed) << name;
    }
}

TEST(QtImageCodec, ThumbnailsShrinkToTheLongestSideAndNeverGrow) {
    QTemporaryDir dir;
    QtImageCodec codec;
    struct Case {
        const char* name;
        const char* format;
        int maxSide;
        QSize size;
    };
    for (const Case& c : {Case{"wide.png", "PNG", 100, {100, 50}}, Case{"wide.jpg", "JPEG", 100, {100, 50}},
                          Case{"wide.bmp", "BMP", 300, {300, 150}}, Case{"wide.tiff", "TIFF", 1000, {400, 200}},
                          Case{"wide.webp", "WEBP", 400, {400, 200}}}) {
        const QString path = dir.filePath(c.name);
        ASSERT_TRUE(test::images::write(path, test::images::encoded(test::images::noise({400, 200}, 8), c.format)));
        const auto thumbnail = codec.thumbnail(path, c.maxSide);
        ASSERT_TRUE(thumbnail.has_value()) << c.name;
        EXPECT_EQ(thumbnail->size(), c.size) << c.name;
    }
    EXPECT_EQ(codec.thumbnail(dir.filePath("wide.png"), 0).error(), DesktopError::imageFailed);
}

TEST(QtImageCodec, ThumbnailsOfRotatedJpegsAreUpright) {
    QTemporaryDir dir;
    QtImageCodec codec;
    QImage stored(400, 200, QImage::Format_RGB32);
    stored.fill(Qt::white);
    QPainter(&stored).fillRect(0, 0, 100, 50, Qt::red);
    const QByteArray jpeg = test::images::encoded(stored, "JPEG", 95);
    const QString path = dir.filePath("rotated.jpg");
    // Orientation 6 turns the image a quarter clockwise: its top left goes to the top right.
    ASSERT_TRUE(test::images::write(path, test::images::withExifOrientation(jpeg, 6)));
    EXPECT_EQ(codec.fileProperties(path)->pixelSize, QSize(400, 200));
    const auto thumbnail = codec.thumbnail(path, 100);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_EQ(thumbnail->size(), QSize(50, 100));
    EXPECT_GT(qRed(thumbnail->pixel(45, 5)), 200);
    EXPECT_LT(qGreen(thumbnail->pixel(45, 5)), 60);
    EXPECT_GT(qGreen(thumbnail->pixel(5, 5)), 200);
}

TEST(QtImageCodec, EncodesPngWithAlphaAndJpegWithout) {
    QtImageCodec codec;
    const QImage clear = transparentWithBlock({40, 40});
    const auto png = codec.encode(clear, ImageFileFormat::png, 85);
    ASSERT_TRUE(png.has_value());
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    EXPECT_TRUE(QImage::fromData(*png).hasAlphaChannel());
    const auto jpeg = codec.encode(clear, ImageFileFormat::jpeg, 85);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
    EXPECT_FALSE(QImage::fromData(*jpeg).hasAlphaChannel());
    // A lower quality makes a smaller file of the same picture.
    const QImage noise = test::images::noise({200, 200}, 8);
    EXPECT_LT(codec.encode(noise, ImageFileFormat::jpeg, 50)->size(),
              codec.encode(noise, ImageFileFormat::jpeg, 95)->size());
    EXPECT_EQ(codec.encode(QImage(), ImageFileFormat::png, 85).error(), DesktopError::imageFailed);
}

TEST(QtImageCodec, HeifFilesAreReadThroughLibheif) {
    QTemporaryDir dir;
    QtImageCodec codec;
    const QString photo = dir.filePath("photo.heic");
    if (!test::images::writeHeic(photo, test::images::noise({320, 240}, 8)))
        GTEST_FAIL() << "this libheif cannot encode HEIC, so no fixture can be made (scripts/bootstrap installs "
                        "libheif with its x265 encoder)";
    EXPECT_EQ(*codec.fileProperties(photo), (ImageFileProperties{{320, 240}, false}));
    EXPECT_EQ(codec.thumbnail(photo, 160)->size(), QSize(160, 120));
    EXPECT_EQ(codec.thumbnail(photo, 1000)->size(), QSize(320, 240));
    // Told by its content, not its name.
    const QString renamed = dir.filePath("photo.jpg");
    ASSERT_TRUE(QFile::copy(photo, renamed));
    EXPECT_EQ(codec.fileProperties(renamed)->pixelSize, QSize(320, 240));

    const QString clear = dir.filePath("clear.heic");
    ASSERT_TRUE(test::images::writeHeic(clear, transparentWithBlock({64, 64})));
    EXPECT_EQ(*codec.fileProperties(clear), (ImageFileProperties{{64, 64}, true}));
    const auto thumbnail = codec.thumbnail(clear, 64);
    ASSERT_TRUE(thumbnail.has_value());
    EXPECT_TRUE(thumbnail->hasAlphaChannel());
    EXPECT_LT(qAlpha(thumbnail->pixel(50, 50)), 16);
}

// The file with the size its "ispe" box declares replaced: a small file that claims a
// huge picture, as a hostile one does.
QByteArray claimingSize(QByteArray heic, quint32 width, quint32 height) {
    const qsizetype box = heic.indexOf("ispe");
    if (box < 0 || box + 16 > heic.size()) return {};
    // The type, then version and flags, then the width and the height, big-endian.
    qToBigEndian(width, heic.data() + box + 8);
    qToBigEndian(height, heic.data() + box + 12);
    return heic;
}

TEST(QtImageCodec, AHeifClaimingMorePixelsThanTheBudgetIsRefusedBeforeDecoding) {
    QTemporaryDir dir;
    QtImageCodec codec;
    const QString small = dir.filePath("small.heic");
    if (!test::images::writeHeic(small, test::images::noise({64, 64}, 8)))
        GTEST_FAIL() << "this libheif cannot encode HEIC, so no fixture can be made (scripts/bootstrap installs "
                        "libheif with its x265 encoder)";
    QFile file(small);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();

    const QString huge = dir.filePath("huge.heic");
    ASSERT_TRUE(test::images::write(huge, claimingSize(bytes, 30000, 30000)));
    // What the header says is still told; only decoding is refused.
    EXPECT_EQ(codec.fileProperties(huge)->pixelSize, QSize(30000, 30000));
    for (const int side : {160, 30000}) {
        const auto thumbnail = codec.thumbnail(huge, side);
        ASSERT_FALSE(thumbnail.has_value()) << side;
        EXPECT_EQ(thumbnail.error(), DesktopError::imageTooLarge) << side;
    }
    EXPECT_EQ(HeifImageFile::decodeBytes(claimingSize(bytes, 30000, 30000)).error(), DesktopError::imageTooLarge);

    // An ordinary photo is still decoded, and scaled.
    const QString ordinary = dir.filePath("ordinary.heic");
    ASSERT_TRUE(test::images::write(ordinary, bytes));
    const auto shown = codec.thumbnail(ordinary, 32);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->size(), QSize(32, 32));
}

}  // namespace
}  // namespace qm::qtimagecodectests
