#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Canvas/Store/ImageNodeModel.h"

namespace qm {
namespace {

AnnotationStroke stroke(AnnotationStroke::Kind kind, QList<QPointF> points, int colorIndex = 0,
                        std::optional<double> exportScale = std::nullopt, std::optional<QString> text = std::nullopt) {
    return AnnotationStroke{QUuid::createUuid(), kind, std::move(points), colorIndex, std::move(text), exportScale};
}

class ImageNodeModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        captures = folder.filePath(QStringLiteral("Captures"));
    }

    // A black picture; `dotsPerMetre` 0 writes no density.
    QString writePicture(const QString& name, QSize pixels, int dotsPerMetre = 0) {
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(Qt::black);
        if (dotsPerMetre > 0) {
            image.setDotsPerMeterX(dotsPerMetre);
            image.setDotsPerMeterY(dotsPerMetre);
        }
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    std::shared_ptr<ImageNodeModel> model(QSize pixels, std::optional<QSizeF> points = std::nullopt) {
        return ImageNodeModel::load(QUuid::createUuid(), writePicture(QStringLiteral("shot.png"), pixels), points);
    }
    static QImage read(const std::optional<QUrl>& url) {
        return url ? QImage(url->toLocalFile()).convertToFormat(QImage::Format_RGB32) : QImage();
    }

    QTemporaryDir folder;
    QString captures;
};

// How many pixels a line covers across column `x`, from the red channel over black.
double coveredRows(const QImage& image, int x, int fromY, int toY) {
    double covered = 0;
    for (int y = fromY; y <= toY; ++y) covered += qRed(image.pixel(x, y)) / 255.0;
    return covered;
}

TEST_F(ImageNodeModelTest, SizeInPointsFollowsTheDensityThePictureRecords) {
    struct Case {
        const char* name;
        int dotsPerMetre;
        QSizeF points;
    };
    // 5669 dots per metre is how a 144 dpi screenshot stores its density.
    for (const Case& c :
         {Case{"144 dpi", 5669, {1440, 900}}, Case{"288 dpi", 11339, {720, 450}}, Case{"72 dpi", 2835, {2880, 1800}},
          Case{"143 dpi", 5630, {2880, 1800}}, Case{"no density", 0, {2880, 1800}}}) {
        const auto shot = ImageNodeModel::load(
            QUuid::createUuid(), writePicture(QStringLiteral("%1.png").arg(c.name), {2880, 1800}, c.dotsPerMetre));
        ASSERT_TRUE(shot) << c.name;
        EXPECT_EQ(shot->pixelSize, QSize(2880, 1800)) << c.name;
        EXPECT_EQ(shot->pointSize, c.points) << c.name;
    }
}

TEST_F(ImageNodeModelTest, RendersAtTheLargerOfPointAndPixelSize) {
    struct Case {
        const char* name;
        QSize pixels;
        std::optional<QSizeF> points;
        std::optional<QSize> rendered;
    };
    const QList<Case> cases = {
        {"high-density screenshot", {2880, 1800}, QSizeF(1440, 900), QSize(2880, 1800)},
        {"points beyond the pixels", {200, 100}, QSizeF(400, 250.7), QSize(400, 250)},
        {"one point wide", {2, 300}, QSizeF(1, 300), std::nullopt},
        {"one point high", {300, 2}, QSizeF(300, 1), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto shot = model(c.pixels, c.points);
        ASSERT_TRUE(shot) << c.name;
        const std::optional<QUrl> url = shot->renderAnnotatedPNG({}, captures);
        ASSERT_EQ(url.has_value(), c.rendered.has_value()) << c.name;
        if (c.rendered) {
            EXPECT_EQ(read(url).size(), *c.rendered) << c.name;
        }
    }
}

TEST_F(ImageNodeModelTest, LineWidthIsTheDefaultOrTheExportScaleInOutputPixels) {
    // 1440 × 900 points in 2880 × 1800 pixels: the default width is 2880 / 320 = 9 pixels,
    // an export scale of 1 gives 2 × 1 × 2.5 = 5.
    const auto shot = model({2880, 1800}, QSizeF(1440, 900));
    ASSERT_TRUE(shot);
    shot->setStrokes({stroke(AnnotationStroke::Kind::rectangle, {{100, 100}, {500, 400}})});
    const QList<AnnotationStroke> scaled = {
        stroke(AnnotationStroke::Kind::rectangle, {{600, 100}, {1000, 400}}, 0, 1.0)};
    const QImage out = read(shot->renderAnnotatedPNG(scaled, captures));
    ASSERT_FALSE(out.isNull());
    // Top edges at y = 200 pixels, measured away from the corners.
    EXPECT_NEAR(coveredRows(out, 600, 180, 220), 9, 0.3);
    EXPECT_NEAR(coveredRows(out, 1600, 180, 220), 5, 0.3);
    EXPECT_EQ(out.pixel(600, 500), qRgb(0, 0, 0)) << "strokes are outlines";
}

TEST_F(ImageNodeModelTest, ColourIndicesOutsideThePaletteDrawInItsEnds) {
    const auto shot = model({400, 200});
    ASSERT_TRUE(shot);
    struct Case {
        int colorIndex;
        QRgb colour;
    };
    for (const Case& c : {Case{-3, qRgb(255, 107, 82)}, Case{99, qRgb(242, 242, 242)}, Case{2, qRgb(97, 217, 140)}}) {
        shot->setStrokes({stroke(AnnotationStroke::Kind::freehand, {{20, 100}, {380, 100}}, c.colorIndex)});
        const QImage out = read(shot->renderAnnotatedPNG({}, captures));
        ASSERT_FALSE(out.isNull()) << c.colorIndex;
        const QRgb drawn = out.pixel(200, 100);
        EXPECT_NEAR(qRed(drawn), qRed(c.colour), 2) << c.colorIndex;
        EXPECT_NEAR(qGreen(drawn), qGreen(c.colour), 2) << c.colorIndex;
        EXPECT_NEAR(qBlue(drawn), qBlue(c.colour), 2) << c.colorIndex;
        EXPECT_EQ(AnnotationStroke::paletteColor(c.colorIndex).rgb(), c.colour) << c.colorIndex;
    }
}

TEST_F(ImageNodeModelTest, StrokesWithTooLittleToDrawLeaveNoMarkAndStopNothing) {
    const auto shot = model({400, 200});
    ASSERT_TRUE(shot);
    const QImage blank = read(shot->renderAnnotatedPNG({}, captures));
    shot->setStrokes({
        stroke(AnnotationStroke::Kind::arrow, {{200, 100}}),
        stroke(AnnotationStroke::Kind::rectangle, {{200, 100}}),
        stroke(AnnotationStroke::Kind::freehand, {{200, 100}}),
        stroke(AnnotationStroke::Kind::text, {{150, 80}}),
        stroke(AnnotationStroke::Kind::text, {{150, 80}}, 0, std::nullopt, QString()),
    });
    EXPECT_EQ(read(shot->renderAnnotatedPNG({}, captures)), blank);

    const QList<AnnotationStroke> after = {stroke(AnnotationStroke::Kind::rectangle, {{10, 10}, {390, 190}}, 4)};
    EXPECT_NE(read(shot->renderAnnotatedPNG(after, captures)).pixel(200, 10), blank.pixel(200, 10));
}

TEST_F(ImageNodeModelTest, EveryRenderIsANewPrivateFileInTheCapturesFolder) {
    const auto shot = model({400, 200});
    ASSERT_TRUE(shot);
    const std::optional<QUrl> first = shot->renderAnnotatedPNG({}, captures);
    const std::optional<QUrl> second = shot->renderAnnotatedPNG({}, captures);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    static const QRegularExpression name(QStringLiteral("^annotated-[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\.png$"));
    for (const QUrl& url : {*first, *second}) {
        const QFileInfo file(url.toLocalFile());
        EXPECT_EQ(file.absolutePath(), QDir(captures).absolutePath());
        EXPECT_TRUE(name.match(file.fileName()).hasMatch()) << file.fileName().toStdString();
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(file.filePath()).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600);
    }
}

TEST_F(ImageNodeModelTest, DragFileIsThePictureOrItsPreparedCopyRenderedAgainWhenGone) {
    const auto shot = model({400, 200});
    ASSERT_TRUE(shot);
    const QUrl picture = QUrl::fromLocalFile(shot->filePath);
    EXPECT_EQ(shot->dragFileURL(captures), picture) << "nothing drawn: the picture itself";

    shot->appendStroke(stroke(AnnotationStroke::Kind::arrow, {{20, 20}, {200, 100}}));
    shot->refreshPreparedDragFile(captures);
    const std::optional<QUrl> prepared = shot->preparedDragURL();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(shot->dragFileURL(captures), *prepared) << "reused while it exists";

    ASSERT_TRUE(QFile::remove(prepared->toLocalFile()));
    const QUrl again = shot->dragFileURL(captures);
    EXPECT_NE(again, *prepared);
    EXPECT_NE(again, picture);
    EXPECT_TRUE(QFileInfo::exists(again.toLocalFile()));
    EXPECT_EQ(shot->preparedDragURL(), again);

    ASSERT_TRUE(shot->removeLastStroke());
    shot->refreshPreparedDragFile(captures);
    EXPECT_FALSE(shot->preparedDragURL());
    EXPECT_TRUE(QFileInfo::exists(again.toLocalFile())) << "earlier copies stay";
    EXPECT_FALSE(shot->removeLastStroke());
}

TEST_F(ImageNodeModelTest, AFailedRenderHandsOutThePicture) {
    const auto shot = model({400, 200});
    ASSERT_TRUE(shot);
    shot->appendStroke(stroke(AnnotationStroke::Kind::arrow, {{20, 20}, {200, 100}}));
    // A file where the folder should be: nothing can be written.
    QFile blocker(folder.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unusable = folder.filePath(QStringLiteral("blocked/Captures"));
    EXPECT_FALSE(shot->renderAnnotatedPNG({}, unusable));
    EXPECT_EQ(shot->dragFileURL(unusable), QUrl::fromLocalFile(shot->filePath));
    EXPECT_FALSE(shot->preparedDragURL());
}

}  // namespace
}  // namespace qm
