#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <QColor>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/AgentChatAttachmentEncoding.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/ImageFixtures.h"

namespace qm::agentchatattachmentencodingtests {
namespace {

namespace Encoding = AgentChatAttachmentEncoding;
namespace images = test::images;
using State = AgentChatAttachment::State;

AgentChatAttachment attachment(const QString& path, State state = State::attached) {
    return {QStringLiteral("id-") + QFileInfo(path).fileName(), QFileInfo(path).fileName(), path, state};
}

QJsonObject textBlock(const QString& text) { return {{"type", "text"}, {"text", text}}; }

// Image files written into a temporary folder, and the real codec reading them.
struct Files {
    QTemporaryDir dir;
    std::shared_ptr<ImageCodec> codec = std::make_shared<QtImageCodec>();

    QString path(const QString& name) const { return dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const {
        const QString file = path(name);
        EXPECT_TRUE(images::write(file, bytes)) << file.toStdString();
        return file;
    }

    std::optional<Encoding::InlineImage> inlineImage(const QString& file) const {
        return Encoding::inlineImage(file, *codec);
    }

    QJsonArray claudeContent(const QString& text, const QList<AgentChatAttachment>& attachments) const {
        return QCoro::waitFor(Encoding::claudeContent(text, attachments, codec));
    }
};

QImage decoded(const Encoding::InlineImage& image) { return QImage::fromData(image.data); }

QImage decodedBlock(const QJsonValue& block) {
    const QJsonObject source = block.toObject().value("source").toObject();
    return QImage::fromData(QByteArray::fromBase64(source.value("data").toString().toLatin1()));
}

// The mean colour of a small square around a point given as fractions of the image's sides.
QColor meanAround(const QImage& image, double fx, double fy) {
    const int cx = int(fx * image.width());
    const int cy = int(fy * image.height());
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = cy - 5; y <= cy + 5; ++y) {
        for (int x = cx - 5; x <= cx + 5; ++x) {
            const QRgb pixel = image.pixel(x, y);
            r += qRed(pixel);
            g += qGreen(pixel);
            b += qBlue(pixel);
            ++n;
        }
    }
    return QColor(int(r / n), int(g / n), int(b / n));
}

bool isRed(const QColor& color) { return color.red() > 200 && color.green() < 60 && color.blue() < 60; }

TEST(AgentChatAttachmentEncoding, TablesHoldTheirEntries) {
    EXPECT_EQ(Encoding::imageExtensions(), (QSet<QString>{"png", "jpg", "jpeg", "gif", "webp", "heic", "bmp", "tiff"}));
    EXPECT_EQ(Encoding::inlineImageMediaTypes(), (QHash<QString, QString>{{"png", "image/png"},
                                                                          {"jpg", "image/jpeg"},
                                                                          {"jpeg", "image/jpeg"},
                                                                          {"gif", "image/gif"},
                                                                          {"webp", "image/webp"}}));
    EXPECT_EQ(Encoding::maximumImageBytes, 3'750'000);
    EXPECT_EQ(Encoding::maximumUnchangedSide, 2000);
    EXPECT_EQ(Encoding::reencodingSides, (std::array<int, 3>{2000, 1568, 1024}));
    EXPECT_EQ(Encoding::reencodingQuality, 85);
}

TEST(AgentChatAttachmentEncoding, AnImageIsNamedSoByTheExtensionOfItsLastComponent) {
    struct Case {
        const char* path;
        bool image;
    };
    for (const Case& c :
         {Case{"/a/shot.png", true}, Case{"/a/shot.PNG", true}, Case{"photo.HeIc", true}, Case{"/a/b.tar.tiff", true},
          Case{"scan.tif", false}, Case{"/a/notes.txt", false}, Case{"/a/shot.png.txt", false},
          Case{"/pictures.png/readme", false}, Case{"/a/Makefile", false}, Case{"/a/shot.", false}, Case{"", false}}) {
        EXPECT_EQ(Encoding::isImage(QString::fromUtf8(c.path)), c.image) << c.path;
    }
}

TEST(AgentChatAttachmentEncoding, TextWithPathsListsEachPathOnItsOwnLine) {
    EXPECT_EQ(Encoding::textWithPaths("Fix the build", {}), "Fix the build");
    EXPECT_EQ(Encoding::textWithPaths("Fix the build", {"/p/a.txt", "/p/b c.png"}),
              "Fix the build\n\nAttached files:\n- /p/a.txt\n- /p/b c.png");
    EXPECT_EQ(Encoding::textWithPaths("", {"/p/a.txt"}), "\n\nAttached files:\n- /p/a.txt");
}

TEST(AgentChatAttachmentEncoding, CodexGetsImagesAsLocalImagesAndOtherFilesInTheText) {
    const QList<AgentChatAttachment> attachments{
        attachment("/p/Screen Shot.PNG"),
        attachment("/p/notes.txt", State::queued),
        attachment("/p/broken.png", State::failed),
        attachment("/p/broken.txt", State::failed),
        attachment("/p/photo.jpeg"),
    };
    const QJsonArray expected{
        textBlock("Look\n\nAttached files:\n- /p/notes.txt"),
        QJsonObject{{"type", "localImage"}, {"path", "/p/Screen Shot.PNG"}},
        QJsonObject{{"type", "localImage"}, {"path", "/p/photo.jpeg"}},
    };
    EXPECT_EQ(Encoding::codexInput("Look", attachments), expected);
    EXPECT_EQ(Encoding::codexInput("Look", {}), QJsonArray{textBlock("Look")});
    EXPECT_EQ(Encoding::codexInput("Look", {attachment("/p/shot.png")}),
              (QJsonArray{textBlock("Look"), QJsonObject{{"type", "localImage"}, {"path", "/p/shot.png"}}}));
}

TEST(AgentChatAttachmentEncoding, ClaudeWithoutUsableImagesGetsOneTextBlockAtOnce) {
    const QList<AgentChatAttachment> attachments{attachment("/p/notes.txt"), attachment("/p/gone.png", State::failed),
                                                 attachment("/p/other.md", State::failed)};
    auto content = Encoding::claudeContent("Read these", attachments, std::make_shared<QtImageCodec>());
    // Complete before any event is processed: no worker thread was started.
    ASSERT_TRUE(content.isReady());
    const QJsonArray blocks = QCoro::waitFor(std::move(content));
    EXPECT_EQ(blocks, QJsonArray{textBlock("Read these\n\nAttached files:\n- /p/notes.txt")});
}

// The real codec, noting the threads it is called on.
class ThreadNotingCodec final : public ImageCodec {
public:
    QList<QThread*> threads;

    std::expected<QByteArray, DesktopError> encodePng(const QImage& image) override { return m_codec.encodePng(image); }
    std::expected<QByteArray, DesktopError> encodeJpeg(const QImage& image, int maxWidth, int quality) override {
        return m_codec.encodeJpeg(image, maxWidth, quality);
    }
    std::expected<QImage, DesktopError> decode(const QByteArray& bytes) override { return m_codec.decode(bytes); }
    std::expected<ImageFileProperties, DesktopError> fileProperties(const QString& path) override {
        threads.append(QThread::currentThread());
        return m_codec.fileProperties(path);
    }
    std::expected<QImage, DesktopError> thumbnail(const QString& path, int maxLongestSide) override {
        threads.append(QThread::currentThread());
        return m_codec.thumbnail(path, maxLongestSide);
    }
    std::expected<QByteArray, DesktopError> encode(const QImage& image, ImageFileFormat format, int quality) override {
        threads.append(QThread::currentThread());
        return m_codec.encode(image, format, quality);
    }

private:
    QtImageCodec m_codec;
};

TEST(AgentChatAttachmentEncoding, ClaudeEncodesImagesOffTheCallingThreadAndResumesOnIt) {
    Files files;
    const QString small = files.write("small.png", images::encoded(images::noise({20, 10}, 8), "PNG"));
    const QString bitmap = files.write("bitmap.bmp", images::encoded(images::noise({20, 10}, 8), "BMP"));
    auto codec = std::make_shared<ThreadNotingCodec>();
    auto content = Encoding::claudeContent("Two", {attachment(small), attachment(bitmap)}, codec);
    EXPECT_FALSE(content.isReady());
    const QJsonArray blocks = QCoro::waitFor(std::move(content));
    EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(blocks.size(), 3);
    // Properties of both, then the bitmap's thumbnail and its JPEG.
    ASSERT_EQ(codec->threads.size(), 4);
    for (QThread* thread : codec->threads) EXPECT_NE(thread, QCoreApplication::instance()->thread());
}

TEST(AgentChatAttachmentEncoding, ClaudeSendsAPngWithinTheLimitsAsItsOwnBytes) {
    Files files;
    const QByteArray png = images::encoded(images::noise({1800, 900}, 3), "PNG");
    ASSERT_GT(png.size(), 1'500'000);
    ASSERT_LE(png.size(), Encoding::maximumImageBytes);
    const QString shot = files.write("shot.png", png);
    const QString notes = files.write("notes.txt", "plain text");
    const QJsonArray blocks = files.claudeContent("See", {attachment(shot), attachment(notes)});
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0], textBlock("See\n\nAttached files:\n- " + shot + "\n- " + notes));
    const QJsonObject expected{
        {"type", "image"},
        {"source",
         QJsonObject{{"type", "base64"}, {"media_type", "image/png"}, {"data", QString::fromLatin1(png.toBase64())}}}};
    EXPECT_EQ(blocks[1], expected);
}

TEST(AgentChatAttachmentEncoding, ClaudeLeavesOutWhatIsNoImageAndWhatFailedButKeepsTheOrder) {
    Files files;
    const QString first = files.write("first.png", images::encoded(images::noise({40, 20}, 8), "PNG"));
    const QString fake = files.write("fake.png", "this is no image");
    const QString missing = files.path("missing.jpg");
    const QString failed = files.write("failed.png", images::encoded(images::noise({30, 30}, 8), "PNG"));
    const QByteArray jpeg = images::encoded(images::noise({20, 40}, 8), "JPEG");
    const QString last = files.write("last.jpeg", jpeg);
    const QJsonArray blocks =
        files.claudeContent("Two", {attachment(first), attachment(fake), attachment(missing),
                                    attachment(failed, State::failed), attachment(last, State::queued)});
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0],
              textBlock("Two\n\nAttached files:\n- " + first + "\n- " + fake + "\n- " + missing + "\n- " + last));
    EXPECT_EQ(decodedBlock(blocks[1]).size(), QSize(40, 20));
    const QJsonObject source = blocks[2].toObject().value("source").toObject();
    EXPECT_EQ(source.value("media_type"), "image/jpeg");
    EXPECT_EQ(source.value("data"), QString::fromLatin1(jpeg.toBase64()));
}

TEST(AgentChatAttachmentEncoding, AWideImageIsReencodedWithALongestSideOf2000) {
    Files files;
    const QByteArray png = images::encoded(images::noise({2400, 1200}, 3), "PNG");
    ASSERT_LE(png.size(), Encoding::maximumImageBytes);
    const auto image = files.inlineImage(files.write("wide.png", png));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mediaType, "image/jpeg");
    EXPECT_LE(image->data.size(), Encoding::maximumImageBytes);
    EXPECT_EQ(decoded(*image).size(), QSize(2000, 1000));
}

TEST(AgentChatAttachmentEncoding, AnImageWithTransparencyIsReencodedAsPngWhenItFits) {
    QImage clear(2400, 1200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(100, 100, 600, 300, QColor(255, 0, 0, 128));
    // Qt's WebP reader does not tell alpha from the header; the decoded pixels do.
    for (const char* format : {"PNG", "WEBP"}) {
        Files files;
        const QByteArray bytes = images::encoded(clear, format, 90);
        ASSERT_FALSE(bytes.isEmpty()) << format;
        const auto image = files.inlineImage(files.write(QStringLiteral("overlay.") + format, bytes));
        ASSERT_TRUE(image.has_value()) << format;
        EXPECT_EQ(image->mediaType, "image/png") << format;
        const QImage result = decoded(*image);
        EXPECT_EQ(result.size(), QSize(2000, 1000)) << format;
        EXPECT_TRUE(result.hasAlphaChannel()) << format;
        EXPECT_LT(qAlpha(result.pixel(1900, 900)), 16) << format;
    }
}

TEST(AgentChatAttachmentEncoding, ABmpIsReencodedAtItsOwnSize) {
    Files files;
    const auto image =
        files.inlineImage(files.write("diagram.bmp", images::encoded(images::noise({500, 300}, 8), "BMP")));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mediaType, "image/jpeg");
    EXPECT_EQ(decoded(*image).size(), QSize(500, 300));
}

TEST(AgentChatAttachmentEncoding, AJpegTooLargeInBytesIsReencodedThoughItsSidesFit) {
    Files files;
    const QByteArray jpeg = images::encoded(images::noise({2000, 1400}, 8), "JPEG", 100);
    ASSERT_GT(jpeg.size(), Encoding::maximumImageBytes);
    const auto image = files.inlineImage(files.write("photo.jpg", jpeg));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->mediaType, "image/jpeg");
    EXPECT_NE(image->data, jpeg);
    EXPECT_LE(image->data.size(), Encoding::maximumImageBytes);
    const QImage result = decoded(*image);
    EXPECT_LE(result.width(), 2000);
    EXPECT_NEAR(double(result.width()) / result.height(), 2000.0 / 1400.0, 0.01);
}

TEST(AgentChatAttachmentEncoding, ARotatedJpegComesOutUpright) {
    // Stored landscape with a red block in its top-left corner; EXIF orientation 6 turns it a
    // quarter clockwise for display (the block goes to the top right), 8 a quarter counter-clockwise
    // (the block goes to the bottom left).
    QImage stored = images::noise({2000, 1300}, 8);
    QPainter(&stored).fillRect(0, 0, 400, 260, Qt::red);
    const QByteArray jpeg = images::encoded(stored, "JPEG", 100);
    struct Case {
        quint16 orientation;
        double redX;
        double redY;
    };
    for (const Case& c : {Case{6, 0.95, 0.05}, Case{8, 0.05, 0.95}}) {
        Files files;
        const QByteArray rotated = images::withExifOrientation(jpeg, c.orientation);
        ASSERT_GT(rotated.size(), Encoding::maximumImageBytes);
        const auto image = files.inlineImage(files.write("rotated.jpg", rotated));
        ASSERT_TRUE(image.has_value()) << c.orientation;
        EXPECT_EQ(image->mediaType, "image/jpeg");
        const QImage result = decoded(*image);
        EXPECT_LT(result.width(), result.height()) << c.orientation;
        EXPECT_NEAR(double(result.height()) / result.width(), 2000.0 / 1300.0, 0.01);
        for (const double x : {0.05, 0.95}) {
            for (const double y : {0.05, 0.95}) {
                EXPECT_EQ(isRed(meanAround(result, x, y)), x == c.redX && y == c.redY)
                    << c.orientation << " at " << x << "," << y;
            }
        }
    }
}

TEST(AgentChatAttachmentEncoding, GifAndWebpAreSentUnchangedAndTiffReencoded) {
    Files files;
    // Qt writes no GIF: a 1 x 1 one, byte by byte.
    const QByteArray gif = QByteArray::fromHex(
        "47494638396101000100800000ffffff00000021f90401000000002c00000000"
        "010001000002024401003b");
    EXPECT_EQ(files.inlineImage(files.write("dot.gif", gif)), (Encoding::InlineImage{"image/gif", gif}));

    const QByteArray webp = images::encoded(images::noise({64, 48}, 8), "WEBP", 90);
    ASSERT_FALSE(webp.isEmpty()) << "Qt's WebP plug-in (qt6-image-formats-plugins) is missing";
    const auto sent = files.inlineImage(files.write("sticker.webp", webp));
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(*sent, (Encoding::InlineImage{"image/webp", webp}));

    const QByteArray tiff = images::encoded(images::noise({64, 48}, 8), "TIFF");
    ASSERT_FALSE(tiff.isEmpty()) << "Qt's TIFF plug-in (qt6-image-formats-plugins) is missing";
    const auto reencoded = files.inlineImage(files.write("scan.tiff", tiff));
    ASSERT_TRUE(reencoded.has_value());
    EXPECT_EQ(reencoded->mediaType, "image/jpeg");
    EXPECT_EQ(decoded(*reencoded).size(), QSize(64, 48));
}

TEST(AgentChatAttachmentEncoding, NoImageForWhatCannotBeOpenedAsOne) {
    Files files;
    EXPECT_EQ(files.inlineImage(files.write("fake.png", "GIF89a but not really")), std::nullopt);
    EXPECT_EQ(files.inlineImage(files.write("empty.jpg", "")), std::nullopt);
    EXPECT_EQ(files.inlineImage(files.path("missing.png")), std::nullopt);
    EXPECT_EQ(files.inlineImage(files.dir.path()), std::nullopt);
}

TEST(AgentChatAttachmentEncoding, HeicBecomesJpegOrPngWithAlpha) {
    Files files;
    const QString photo = files.path("photo.heic");
    if (!images::writeHeic(photo, images::noise({640, 480}, 8)))
        GTEST_FAIL() << "this libheif cannot encode HEIC, so no fixture can be made (scripts/bootstrap installs "
                        "libheif with its x265 encoder)";
    QImage clear(320, 240, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(40, 40, 100, 80, Qt::blue);
    const QString overlay = files.path("overlay.heic");
    ASSERT_TRUE(images::writeHeic(overlay, clear));

    const QJsonArray blocks = files.claudeContent("Photos", {attachment(photo), attachment(overlay)});
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_EQ(blocks[0], textBlock("Photos\n\nAttached files:\n- " + photo + "\n- " + overlay));
    EXPECT_EQ(blocks[1].toObject().value("source").toObject().value("media_type"), "image/jpeg");
    EXPECT_EQ(decodedBlock(blocks[1]).size(), QSize(640, 480));
    EXPECT_EQ(blocks[2].toObject().value("source").toObject().value("media_type"), "image/png");
    const QImage transparent = decodedBlock(blocks[2]);
    EXPECT_EQ(transparent.size(), QSize(320, 240));
    EXPECT_LT(qAlpha(transparent.pixel(5, 5)), 16);
    EXPECT_GT(qAlpha(transparent.pixel(80, 80)), 240);
}

}  // namespace
}  // namespace qm::agentchatattachmentencodingtests
