#include <gtest/gtest.h>

#include <QImage>

#include "Platform/Linux/QtImageCodec.h"

namespace qm {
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

}  // namespace
}  // namespace qm
