#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include <QCameraDevice>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMediaDevices>
#include <QPainter>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>

#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Foundation/Runtime/SystemLibraryLeaks.h"
#include "Support/ImageFixtures.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Common/LayeredShadow.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"
#include "UI/Window/AuroraWallpaper.h"
#include "UI/Window/AuroraWallpaperGeometry.h"
#include "UI/Window/WallpaperImage.h"
#include "UI/Window/WallpaperModel.h"
#include "UI/Window/WallpaperMotion.h"

namespace qm {
namespace {

using WallpaperKind = WallpaperModel::Kind;

// Two halves, red on the left and blue on the right, so a crop shows which part is drawn.
QImage halvesPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), QColor(220, 30, 30));
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), QColor(30, 30, 220));
    return picture;
}

QString writePicture(const QDir& folder, const QString& name, const char* format) {
    const QString path = folder.filePath(name);
    EXPECT_TRUE(halvesPicture(QSize(200, 100)).save(path, format)) << path.toStdString();
    return path;
}

QString writeBytes(const QDir& folder, const QString& name, const QByteArray& bytes) {
    const QString path = folder.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << path.toStdString();
    return path;
}

bool gstLaunchMissing() { return QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(); }

// A short silent clip of colour bars, VP8 in WebM (both from GStreamer's good plugins).
QString makeClip(const QDir& folder, const QString& name, const QString& pattern = QStringLiteral("smpte")) {
    const QString path = folder.filePath(name);
    QProcess gst;
    gst.start(QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")),
              {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("num-buffers=72"),
               QStringLiteral("pattern=") + pattern, QStringLiteral("!"),
               QStringLiteral("video/x-raw,width=320,height=180,framerate=24/1"), QStringLiteral("!"),
               QStringLiteral("vp8enc"), QStringLiteral("deadline=1"), QStringLiteral("!"), QStringLiteral("webmmux"),
               QStringLiteral("!"), QStringLiteral("filesink"), QStringLiteral("location=") + path});
    EXPECT_TRUE(gst.waitForFinished(60000) && gst.exitCode() == 0) << gst.readAllStandardError().toStdString();
    EXPECT_GT(QFileInfo(path).size(), 0);
    return path;
}

TEST(WallpaperGeometryTest, BlobsFollowTheirPathsAndTheWidthSetsEveryRadius) {
    const auto blobs = AuroraWallpaperGeometry::blobs(QSizeF(980, 640), 0);
    const double radii[] = {509.6, 607.6, 450.8, 568.4, 392};
    for (int i = 0; i < AuroraWallpaperGeometry::blobCount; ++i) {
        EXPECT_NEAR(blobs[std::size_t(i)].radius, radii[i], 1e-9) << "blob " << i + 1;
        EXPECT_EQ(blobs[std::size_t(i)].index, i);
    }
    // At t = 0 the first blob (phase 0) stands at the right of its sweep, half way down.
    EXPECT_NEAR(blobs[0].centre.x(), 980 * 0.92, 1e-9);
    EXPECT_NEAR(blobs[0].centre.y(), 320, 1e-9);
    // The second, phase 1.9: x = w (0.5 + 0.42 cos 1.9), y = h (0.5 + 0.38 sin(1.31 × 1.9 + 1.9)).
    EXPECT_NEAR(blobs[1].centre.x(), 980 * (0.5 + 0.42 * std::cos(1.9)), 1e-9);
    EXPECT_NEAR(blobs[1].centre.y(), 640 * (0.5 + 0.38 * std::sin(1.31 * 1.9 + 1.9)), 1e-9);

    // A full horizontal period of the first blob (2π / 0.061 s) brings it back across, but
    // the faster vertical sweep puts it elsewhere in height.
    const double period = 2 * M_PI / 0.061;
    const auto later = AuroraWallpaperGeometry::blobs(QSizeF(980, 640), period);
    EXPECT_NEAR(later[0].centre.x(), blobs[0].centre.x(), 1e-6);
    EXPECT_GT(std::abs(later[0].centre.y() - blobs[0].centre.y()), 1.0);
    // The radius is the width's alone: a taller window keeps it.
    EXPECT_NEAR(AuroraWallpaperGeometry::blobs(QSizeF(980, 2000), 0)[4].radius, 392, 1e-9);
}

TEST(WallpaperGeometryTest, FromOneFrameToTheNextNoPixelStepsVisibly) {
    // Painted with 16 bits a channel, so the change is measured rather than the rounding,
    // at the item's paint scale of a large window.
    const QSizeF window(1440, 900);
    const AuroraWallpaperGeometry::Palette palette{
        .base = {QColor::fromRgbF(0.03f, 0.08f, 0.12f), QColor::fromRgbF(0.05f, 0.13f, 0.16f),
                 QColor::fromRgbF(0.02f, 0.06f, 0.10f)},
        .blobs = {QColor::fromRgbF(0.12f, 0.55f, 0.52f), QColor::fromRgbF(0.22f, 0.40f, 0.68f),
                  QColor::fromRgbF(0.38f, 0.58f, 0.34f), QColor::fromRgbF(0.12f, 0.44f, 0.56f),
                  QColor::fromRgbF(0.38f, 0.32f, 0.66f)},
    };
    const auto picture = [&](double seconds) {
        QImage image((window * AuroraWallpaper::paintScale).toSize(), QImage::Format_RGBX64);
        QPainter painter(&image);
        painter.scale(AuroraWallpaper::paintScale, AuroraWallpaper::paintScale);
        AuroraWallpaperGeometry::paint(painter, window, seconds, palette);
        return image;
    };
    const double step = std::chrono::duration<double>(AuroraWallpaper::frameInterval).count();
    double largest = 0;
    // Moments spread over more than the slowest blob's period.
    for (double seconds = 8.5e8; seconds < 8.5e8 + 170; seconds += 7.1) {
        const QImage a = picture(seconds);
        const QImage b = picture(seconds + step);
        for (int y = 0; y < a.height(); ++y) {
            const auto* rowA = reinterpret_cast<const QRgba64*>(a.constScanLine(y));
            const auto* rowB = reinterpret_cast<const QRgba64*>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x) {
                largest = std::max({largest, std::abs(double(rowA[x].red()) - rowB[x].red()),
                                    std::abs(double(rowA[x].green()) - rowB[x].green()),
                                    std::abs(double(rowA[x].blue()) - rowB[x].blue())});
            }
        }
    }
    // In steps of an 8-bit screen.
    EXPECT_LE(largest / 257, 1.5);
}

TEST(WallpaperGeometryTest, TheClockCountsFromTheStartOf2001InUtc) {
    const struct {
        QDateTime moment;
        double seconds;
    } cases[] = {
        {QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC), 0},
        {QDateTime(QDate(2001, 1, 1), QTime(0, 1, 30, 500), Qt::UTC), 90.5},
        {QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC), 86400},
        // The same moment written in another zone.
        {QDateTime(QDate(2001, 1, 1), QTime(2, 0), Qt::OffsetFromUTC, 7200), 0},
        {QDateTime(QDate(2000, 12, 31), QTime(23, 59), Qt::UTC), -60},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(AuroraWallpaperGeometry::secondsSinceReference(c.moment), c.seconds)
            << c.moment.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(WallpaperGeometryTest, APictureFillsItsFrameCentredAndCropped) {
    const struct {
        QSizeF image;
        QSizeF frame;
        QRectF source;
    } cases[] = {
        // Wider picture than frame: the sides go.
        {QSizeF(200, 100), QSizeF(400, 300), QRectF(100.0 / 3, 0, 400.0 / 3, 100)},
        // Taller picture: top and bottom go.
        {QSizeF(100, 400), QSizeF(400, 300), QRectF(0, 162.5, 100, 75)},
        // Same aspect: all of it, at any scale.
        {QSizeF(1600, 1000), QSizeF(800, 500), QRectF(0, 0, 1600, 1000)},
        {QSizeF(0, 100), QSizeF(400, 300), QRectF()},
        {QSizeF(200, 100), QSizeF(0, 0), QRectF()},
    };
    for (const auto& c : cases) {
        const QRectF source = WallpaperImage::fillSource(c.image, c.frame);
        EXPECT_NEAR(source.x(), c.source.x(), 1e-9);
        EXPECT_NEAR(source.y(), c.source.y(), 1e-9);
        EXPECT_NEAR(source.width(), c.source.width(), 1e-9);
        EXPECT_NEAR(source.height(), c.source.height(), 1e-9);
    }
}

class WallpaperModelTest : public ::testing::Test {
protected:
    // Until the model's choice settles on `kind` (a decode runs on a worker thread).
    bool settlesOn(WallpaperKind kind) {
        return test::waitUntil([&] { return ui.wallpaper->kind() == kind; });
    }

    QmlHarness ui;
    QDir folder{ui.home.path()};
};

TEST_F(WallpaperModelTest, ThePathChoosesImageVideoOrAurora) {
    const QString jpegCaps = writePicture(folder, QStringLiteral("photo.JPG"), "JPG");
    const QString png = writePicture(folder, QStringLiteral("shot.png"), "PNG");
    const struct {
        QString path;
        WallpaperKind kind;
    } cases[] = {
        {QString(), WallpaperKind::aurora},
        {folder.filePath(QStringLiteral("gone.mp4")), WallpaperKind::aurora},
        {jpegCaps, WallpaperKind::image},
        {png, WallpaperKind::image},
        {writeBytes(folder, QStringLiteral("clip.mp4"), "not looked at"), WallpaperKind::video},
        {writeBytes(folder, QStringLiteral("clip.MOV"), "not looked at"), WallpaperKind::video},
        {writeBytes(folder, QStringLiteral("clip"), "no extension"), WallpaperKind::video},
        // A listed extension whose file is no picture goes to the player.
        {writeBytes(folder, QStringLiteral("broken.png"), "not a picture"), WallpaperKind::video},
        // A picture under an extension not listed is not tried as one.
        {writePicture(folder, QStringLiteral("picture.data"), "PNG"), WallpaperKind::video},
    };
    for (const auto& c : cases) {
        // Through the aurora each time, so every case is a change.
        ui.settings->setWallpaperVideoPath(QString());
        ASSERT_TRUE(settlesOn(WallpaperKind::aurora));
        ui.settings->setWallpaperVideoPath(c.path);
        EXPECT_TRUE(settlesOn(c.kind)) << c.path.toStdString() << " shows " << int(ui.wallpaper->kind());
        EXPECT_EQ(ui.wallpaper->image().isNull(), c.kind != WallpaperKind::image) << c.path.toStdString();
        EXPECT_EQ(ui.wallpaper->videoUrl(), c.kind == WallpaperKind::video ? QUrl::fromLocalFile(c.path) : QUrl())
            << c.path.toStdString();
    }
}

TEST_F(WallpaperModelTest, TheChoiceFollowsTheFileAppearingChangingAndGoing) {
    const QString path = folder.filePath(QStringLiteral("later.jpg"));
    ui.settings->setWallpaperVideoPath(path);
    EXPECT_EQ(ui.wallpaper->kind(), WallpaperKind::aurora);

    writePicture(folder, QStringLiteral("later.jpg"), "JPG");
    ASSERT_TRUE(settlesOn(WallpaperKind::image)) << "the folder's watch sees the file come";
    const qint64 first = ui.wallpaper->image().cacheKey();

    // A rewritten file is a new version: decoded again (a picture of another size).
    ASSERT_TRUE(halvesPicture(QSize(300, 100)).save(path, "JPG"));
    ASSERT_TRUE(test::waitUntil([&] { return ui.wallpaper->image().size() == QSize(300, 100); }));
    EXPECT_NE(ui.wallpaper->image().cacheKey(), first);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(settlesOn(WallpaperKind::aurora)) << "a deleted file falls back to the aurora";
    EXPECT_TRUE(ui.wallpaper->image().isNull());

    // Nothing left to watch but the folder: a file coming back is seen again.
    writePicture(folder, QStringLiteral("later.jpg"), "JPG");
    EXPECT_TRUE(settlesOn(WallpaperKind::image));
}

TEST_F(WallpaperModelTest, TheVideoPausesWhileTheCanvasMovesOrTheWindowIsAway) {
    EXPECT_TRUE(ui.wallpaper->videoPaused()) << "no window yet";
    ASSERT_NE(ui.loadInline("import QtQuick\nItem {}"), nullptr);
    ui.wallpaper->setWindow(ui.window());
    EXPECT_FALSE(ui.wallpaper->videoPaused());

    int changes = 0;
    // The count goes with this test's body; the window closing at teardown changes the state again.
    QObject counting;
    QObject::connect(ui.wallpaper.get(), &WallpaperModel::videoPausedChanged, &counting, [&] { ++changes; });
    ui.canvas->camera().pan(QSizeF(40, 0));
    EXPECT_TRUE(ui.wallpaper->videoPaused());
    ui.canvas->camera().pan(QSizeF(40, 0));
    ui.clock.advance(CanvasCamera::interactionHoldRelease - std::chrono::milliseconds(1));
    EXPECT_TRUE(ui.wallpaper->videoPaused()) << "the hold lasts 0.6 s after the last pan";
    ui.clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(ui.wallpaper->videoPaused());
    EXPECT_EQ(changes, 2);

    // A hidden window pauses it; the hold released meanwhile does not start it.
    ui.window()->hide();
    ui.canvas->camera().pan(QSizeF(40, 0));
    ui.clock.advance(CanvasCamera::interactionHoldRelease);
    EXPECT_TRUE(ui.wallpaper->videoPaused());
    ui.window()->show();
    ui.settle();
    EXPECT_FALSE(ui.wallpaper->videoPaused());
}

TEST_F(WallpaperModelTest, TheAuroraMovesOnlyWhileItsWindowIsInFrontOfAUserAtIt) {
    using namespace std::chrono_literals;
    ASSERT_NE(ui.loadInline("import QtQuick\nItem {}"), nullptr);
    QQuickWindow* window = ui.window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isActive(); }));
    ui.wallpaper->setWindow(window);
    EXPECT_TRUE(ui.wallpaper->auroraMoves()) << "a window just brought to the front";

    // A minute without input holds it; input moves it again, and the minute runs from the last input.
    ui.clock.advance(WallpaperMotion::idleAfter - 1ms);
    EXPECT_TRUE(ui.wallpaper->auroraMoves());
    ui.clock.advance(1ms);
    EXPECT_FALSE(ui.wallpaper->auroraMoves()) << "idle";
    QTest::mouseMove(window, QPoint(20, 20));
    EXPECT_TRUE(ui.wallpaper->auroraMoves());
    ui.clock.advance(WallpaperMotion::idleAfter / 2);
    QTest::keyClick(window, Qt::Key_Shift);
    ui.clock.advance(WallpaperMotion::idleAfter / 2 + 1ms);
    EXPECT_TRUE(ui.wallpaper->auroraMoves()) << "a key half a minute ago";
    ui.clock.advance(WallpaperMotion::idleAfter / 2);
    EXPECT_FALSE(ui.wallpaper->auroraMoves());

    // The desktop asks for less motion: input does not move it.
    QTest::mouseMove(window, QPoint(30, 30));
    ui.wallpaper->setReducedMotion(true);
    EXPECT_FALSE(ui.wallpaper->auroraMoves());
    QTest::mouseMove(window, QPoint(40, 40));
    EXPECT_FALSE(ui.wallpaper->auroraMoves());
    ui.wallpaper->setReducedMotion(false);
    EXPECT_TRUE(ui.wallpaper->auroraMoves());

    // Each way of the window leaving the user holds it; coming back to the front moves it.
    QWindow other;
    other.resize(40, 40);
    const auto bringBack = [&] {
        window->showNormal();
        window->requestActivate();
        return QTest::qWaitFor([&] { return window->isActive() && window->isExposed(); });
    };
    const struct {
        const char* away;
        std::function<bool()> leave;
    } cases[] = {
        {"another window in front",
         [&] {
             other.show();
             other.requestActivate();
             return QTest::qWaitFor([&] { return other.isActive() && !window->isActive(); });
         }},
        {"minimised",
         [&] {
             window->showMinimized();
             return QTest::qWaitFor([&] { return window->visibility() == QWindow::Minimized; });
         }},
        {"hidden",
         [&] {
             window->hide();
             return QTest::qWaitFor([&] { return !window->isVisible(); });
         }},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.leave()) << c.away;
        EXPECT_FALSE(ui.wallpaper->auroraMoves()) << c.away;
        QTest::mouseMove(window, QPoint(50, 50));
        EXPECT_FALSE(ui.wallpaper->auroraMoves()) << c.away;
        ASSERT_TRUE(bringBack()) << c.away;
        EXPECT_TRUE(ui.wallpaper->auroraMoves()) << c.away;
        other.hide();
    }

    // A picture never moves by itself.
    ui.settings->setWallpaperVideoPath(writePicture(folder, QStringLiteral("still.png"), "PNG"));
    ASSERT_TRUE(settlesOn(WallpaperKind::image));
    EXPECT_FALSE(ui.wallpaper->auroraMoves());
}

TEST_F(WallpaperModelTest, TheVideoShowsOnceItsWindowHasDrawn) {
    ui.settings->setWallpaperVideoPath(writeBytes(folder, QStringLiteral("clip.webm"), "not looked at"));
    EXPECT_EQ(ui.wallpaper->kind(), WallpaperKind::video);
    EXPECT_FALSE(ui.wallpaper->showsVideo()) << "no window";
    ASSERT_NE(ui.loadInline("import QtQuick\nItem {}"), nullptr);
    ui.wallpaper->setWindow(ui.window());
    EXPECT_FALSE(ui.wallpaper->showsVideo()) << "no frame drawn since";
    EXPECT_TRUE(test::waitUntil([&] { return ui.wallpaper->showsVideo(); }));
}

TEST_F(WallpaperModelTest, ALargePictureIsDecodedNoLargerThanTheLimit) {
    const QString path = folder.filePath(QStringLiteral("huge.png"));
    QImage huge(WallpaperModel::decodedSideLimit * 2, 300, QImage::Format_RGB32);
    huge.fill(QColor(10, 200, 10));
    ASSERT_TRUE(huge.save(path, "PNG"));
    const QImage decoded = WallpaperModel::decodeImage(path);
    EXPECT_EQ(decoded.size(), QSize(WallpaperModel::decodedSideLimit, 150));
    EXPECT_TRUE(WallpaperModel::decodeImage(folder.filePath(QStringLiteral("none.png"))).isNull());
}

TEST_F(WallpaperModelTest, AHeicPhotoIsAPicture) {
    const QString path = folder.filePath(QStringLiteral("photo.HEIC"));
    if (!test::images::writeHeic(path, test::images::noise({320, 240}, 8)))
        GTEST_FAIL() << "no HEVC encoder (scripts/bootstrap installs libheif with its x265 encoder)";
    EXPECT_EQ(WallpaperModel::decodeImage(path).size(), QSize(320, 240));
    ui.settings->setWallpaperVideoPath(path);
    EXPECT_TRUE(test::waitUntil([&] { return ui.wallpaper->kind() == WallpaperKind::image; }));
}

class WallpaperViewTest : public WallpaperModelTest {
protected:
    // Qt Multimedia starts GStreamer's device monitor with the first player; on a desktop with
    // gstreamer1.0-plugins-bad its Vulkan provider keeps the text of the error it gets when no
    // Vulkan driver opens (gst_vulkan_instance_open), for good. Starting the monitor here, with
    // this thread's allocations excused, leaves that library's keepings out of the leak report.
    static void SetUpTestSuite() {
        SystemLibraryLeakScope startingMedia;
        QMediaDevices::videoInputs();
    }

    QQuickItem* load(QSize size) { return ui.load(QStringLiteral("WallpaperView.qml"), size); }

    QObject* player() const {
        QQuickItem* video = ui.find(QStringLiteral("wallpaper.video"));
        return video ? video->property("player").value<QObject*>() : nullptr;
    }
    qint64 position() const { return player()->property("position").toLongLong(); }
    // QMediaPlayer::PlaybackState: 0 stopped, 1 playing, 2 paused.
    int playbackState() const { return player()->property("playbackState").toInt(); }
};

TEST_F(WallpaperViewTest, ACapitalJpgShowsThePictureFillingTheWindow) {
    ui.settings->setWallpaperVideoPath(writePicture(folder, QStringLiteral("photo.JPG"), "JPG"));
    ASSERT_TRUE(settlesOn(WallpaperKind::image));
    ASSERT_NE(load(QSize(400, 300)), nullptr);
    ASSERT_NE(ui.find(QStringLiteral("wallpaper.image")), nullptr);
    EXPECT_EQ(ui.find(QStringLiteral("wallpaper.aurora")), nullptr);

    // 200 × 100 filling 400 × 300: scaled three times, a third of each side cut off, so
    // red meets blue in the middle of the window and both reach its edges.
    const QImage shot = ui.grab();
    for (const QPoint at : {QPoint(5, 150), QPoint(190, 20), QPoint(150, 280)}) {
        const QColor colour = shot.pixelColor(at);
        EXPECT_GT(colour.red(), 140) << at.x() << "," << at.y();
        EXPECT_LT(colour.blue(), 60) << at.x() << "," << at.y();
    }
    for (const QPoint at : {QPoint(395, 150), QPoint(210, 20), QPoint(250, 280)}) {
        const QColor colour = shot.pixelColor(at);
        EXPECT_GT(colour.blue(), 140) << at.x() << "," << at.y();
        EXPECT_LT(colour.red(), 60) << at.x() << "," << at.y();
    }
    // The scrim darkens the foot more than the middle.
    EXPECT_LT(shot.pixelColor(5, 295).red(), shot.pixelColor(5, 150).red());

    ASSERT_TRUE(QFile::remove(ui.settings->wallpaperVideoPath()));
    ASSERT_TRUE(settlesOn(WallpaperKind::aurora));
    ui.settle();
    EXPECT_EQ(ui.find(QStringLiteral("wallpaper.image")), nullptr);
    EXPECT_NE(ui.find(QStringLiteral("wallpaper.aurora")), nullptr) << "a deleted picture gives way to the aurora";
}

// The aurora paints the scrim into its own picture, so that a frame draws the background
// once: the window shows what the light under the scrim laid over it at full size showed.
TEST_F(WallpaperViewTest, TheAuroraCarriesTheScrimAndLooksAsTheLightUnderTheScrimDid) {
    const QSize size(640, 400);
    ASSERT_NE(load(size), nullptr);
    auto* aurora = qobject_cast<AuroraWallpaper*>(ui.find(QStringLiteral("wallpaper.aurora")));
    ASSERT_NE(aurora, nullptr);
    QQuickItem* scrim = ui.find(QStringLiteral("wallpaper.scrim"));
    ASSERT_NE(scrim, nullptr);
    EXPECT_FALSE(scrim->isVisible()) << "no second scrim over the aurora's own";
    ui.wallpaper->setReducedMotion(true);
    ui.settle();

    const auto colours = [&](const char* property) {
        const QVariantList list = aurora->property(property).toList();
        std::array<QColor, 3> three;
        for (std::size_t i = 0; i < three.size(); ++i) three[i] = list.value(qsizetype(i)).value<QColor>();
        return three;
    };
    AuroraWallpaperGeometry::Palette light;
    light.base = colours("baseColours");
    const QVariantList blobs = aurora->property("blobColours").toList();
    for (std::size_t i = 0; i < light.blobs.size(); ++i) light.blobs[i] = blobs.value(qsizetype(i)).value<QColor>();
    const std::array<QColor, 3> scrimStops = colours("scrimColours");
    ASSERT_GT(scrimStops[2].alpha(), 0);

    // The light alone stretched to the window, then the scrim at the window's size.
    QImage expected = AuroraWallpaper::paintFrame(size, aurora->pictureSeconds(), light)
                          .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .convertToFormat(QImage::Format_RGB32);
    {
        QPainter painter(&expected);
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, size.height()));
        gradient.setColorAt(0.0, scrimStops[0]);
        gradient.setColorAt(0.5, scrimStops[1]);
        gradient.setColorAt(1.0, scrimStops[2]);
        painter.fillRect(QRect(QPoint(0, 0), size), gradient);
    }
    const QImage shot = ui.grab().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), size);
    int worst = 0;
    // Away from the edges, where the stretching filters differ in what lies past them.
    for (int y = 8; y < size.height() - 8; y += 3)
        for (int x = 8; x < size.width() - 8; x += 3) {
            const QColor a = shot.pixelColor(x, y);
            const QColor b = expected.pixelColor(x, y);
            worst = std::max(
                {worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
        }
    // OpenGL stretches the quarter-size picture with its own filter, a step further from
    // QImage's smooth scaling.
    EXPECT_LE(worst, test::drawingWithOpenGL() ? 3 : 2) << "in steps of 8-bit colour";
    // The scrim's foot is its darkest.
    EXPECT_LT(shot.pixelColor(320, size.height() - 2).lightness(), shot.pixelColor(320, size.height() / 2).lightness());
    // OpenGL, the renderer a user gets, draws the picture among the blended ones.
    if (!test::drawingWithOpenGL()) return test::rerunOnOpenGL();
}

TEST_F(WallpaperViewTest, TheAuroraDriftsEightTimesASecondWhileItMovesAndGoesOnFromWhereItHeld) {
    ASSERT_NE(load(QSize(980, 640)), nullptr);
    auto* aurora = qobject_cast<AuroraWallpaper*>(ui.find(QStringLiteral("wallpaper.aurora")));
    ASSERT_NE(aurora, nullptr);
    // The window shown in front of the user: the light drifts.
    ASSERT_TRUE(ui.runUntil([&] { return aurora->running(); }));
    ASSERT_TRUE(aurora->moving());
    ui.saveScreenshotIfAsked(QStringLiteral("wallpaper-aurora"), QRect(0, 0, 980, 640));

    // From the moment of a frame on.
    const int first = aurora->frameCount();
    for (int i = 0; i < 1000 && aurora->frameCount() == first; ++i) ui.clock.advance(std::chrono::milliseconds(1));
    const int start = aurora->frameCount();
    ASSERT_GT(start, first);
    ui.clock.advance(AuroraWallpaper::frameInterval - Nanoseconds(1));
    EXPECT_EQ(aurora->frameCount(), start);
    ui.clock.advance(Nanoseconds(1));
    EXPECT_EQ(aurora->frameCount(), start + 1);
    for (int i = 0; i < 100; ++i) ui.clock.advance(std::chrono::milliseconds(10));
    EXPECT_EQ(aurora->frameCount() - start, 9) << "1 s and one frame at 8 a second";

    // Dark teal to blue light.
    const QImage before = ui.grab();
    const QColor middle = before.pixelColor(490, 320);
    EXPECT_LT(middle.red(), middle.blue());
    EXPECT_LT(middle.lightness(), 160);

    // Held: no frames, the same picture, however long.
    ui.wallpaper->setReducedMotion(true);
    EXPECT_FALSE(aurora->moving());
    EXPECT_FALSE(aurora->running());
    const int held = aurora->frameCount();
    const double heldAt = aurora->pictureSeconds();
    ui.clock.setNow(ui.clock.now().addSecs(40));
    ui.clock.advance(std::chrono::seconds(40));
    ui.settle();
    EXPECT_EQ(aurora->frameCount(), held);
    EXPECT_EQ(ui.grab(), ui.grab());
    EXPECT_DOUBLE_EQ(aurora->pictureSeconds(), heldAt);

    // Moving again, it goes on from the held picture, not from the clock's moment.
    ui.wallpaper->setReducedMotion(false);
    ASSERT_TRUE(aurora->running());
    ui.clock.advance(AuroraWallpaper::frameInterval);
    EXPECT_NEAR(aurora->pictureSeconds() - heldAt,
                std::chrono::duration<double>(AuroraWallpaper::frameInterval).count(), 1e-6);
    ui.settle();
    EXPECT_NE(ui.grab(), before);

    // Hidden, it asks for no frames.
    aurora->setVisible(false);
    const int hidden = aurora->frameCount();
    ui.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(aurora->frameCount(), hidden);
    EXPECT_FALSE(aurora->running());
}

// Pixels of `area` that differ by more than a few steps in any channel.
int differingPixels(const QImage& a, const QImage& b, QRect area) {
    int differing = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            if (std::max(
                    {std::abs(p.red() - q.red()), std::abs(p.green() - q.green()), std::abs(p.blue() - q.blue())}) > 24)
                ++differing;
        }
    }
    return differing;
}

TEST_F(WallpaperViewTest, WhileTheAuroraMovesCardsAreDrawnFromCachedPicturesThatFollowThem) {
    // Qt Quick's default renderer, OpenGL, caches the cards; the software renderer, which
    // these tests use offscreen, must not: its layers would show a card stale.
    const bool opengl = test::drawingWithOpenGL();
    const auto added =
        ui.canvas->addPreparedTerminal(AgentKind::shell, std::nullopt, ui.home.path(), QStringLiteral("build"), {});
    ASSERT_TRUE(added.has_value());
    ASSERT_NE(ui.loadInline("import QtQuick\nimport Quillmere.UI\nItem {\n"
                            "  WallpaperView { anchors.fill: parent }\n"
                            "  CanvasScreen { anchors.fill: parent }\n}",
                            QSize(1200, 800)),
              nullptr);
    const QString id = added->id.toString(QUuid::WithoutBraces);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(ui.runUntil([&] { return (card = ui.find(QStringLiteral("node-") + id)) != nullptr; }));
    QQuickItem* cached = ui.find(QStringLiteral("cardLayer-") + id);
    ASSERT_NE(cached, nullptr);
    const auto layered = [&] {
        auto* layer = qvariant_cast<QObject*>(cached->property("layer"));
        return layer && layer->property("enabled").toBool();
    };
    // The picture holds what the card draws past its frame: its shadow.
    std::vector<const LayeredShadow*> shadows;
    const std::function<void(const QQuickItem*)> collect = [&](const QQuickItem* item) {
        if (const auto* shadow = qobject_cast<const LayeredShadow*>(item)) shadows.push_back(shadow);
        for (const QQuickItem* child : item->childItems()) collect(child);
    };
    collect(card);
    ASSERT_FALSE(shadows.empty());
    const QRectF picture = cached->mapRectToScene(QRectF(0, 0, cached->width(), cached->height()));
    const auto text = [](const QRectF& r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    for (const LayeredShadow* shadow : shadows) {
        if (!shadow->isVisible()) continue;
        const QRectF drawn = shadow->mapRectToScene(shadow->drawnRect());
        EXPECT_TRUE(picture.contains(drawn))
            << "the shadow draws in " << text(drawn) << ", the picture holds " << text(picture);
    }
    // On a display with no window manager nothing brings the window to the front but this.
    ui.window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.window()->isActive(); }));
    ASSERT_TRUE(ui.runUntil([&] { return ui.wallpaper->auroraMoves(); }));
    if (!opengl) {
        EXPECT_FALSE(ui.wallpaper->cardsCached());
        EXPECT_FALSE(layered());
        return test::rerunOnOpenGL();
    }
    // A card just built is drawn as it is for a moment before it is cached.
    ASSERT_TRUE(ui.runUntil(layered));
    auto* terminal = ui.terminals->session(added->id);
    ASSERT_NE(terminal, nullptr);
    const QRect area = ui.sceneRect(card).toAlignedRect().intersected(QRect(0, 0, 1200, 800));

    // The cached picture shows the card as drawn directly, where it stands, and follows
    // what changes on it.
    terminal->terminalView().receiveOutput("\x1b[2J\x1b[Hcached card\r\n");
    ui.settle();
    const QImage shownCached = ui.grab();
    ui.wallpaper->setReducedMotion(true);
    ui.settle();
    ASSERT_FALSE(layered());
    const QImage shownDirectly = ui.grab();
    EXPECT_LT(differingPixels(shownCached, shownDirectly, area), area.width() * area.height() / 200);
    ui.wallpaper->setReducedMotion(false);
    ui.settle();
    ASSERT_TRUE(layered());
    terminal->terminalView().receiveOutput("more output on the card\r\nand more\r\n");
    ui.settle();
    EXPECT_GT(differingPixels(ui.grab(), shownCached, area), 100) << "the output shows through the cache";

    // Panning or zooming draws every card anew anyway; zoomed in past natural size the
    // card would need a picture larger than the screen.
    ui.canvas->camera().zoom(2.0);
    ui.settle();
    EXPECT_FALSE(layered());
    ui.clock.advance(CanvasCamera::interactionHoldRelease);
    EXPECT_FALSE(layered());
}

TEST_F(WallpaperViewTest, AVideoLoopsMutedAndHoldsStillWhileTheCanvasPans) {
    if (gstLaunchMissing())
        GTEST_FAIL() << "gst-launch-1.0 is not installed: no clip to play (scripts/bootstrap installs it)";
    const QString clip = makeClip(folder, QStringLiteral("bars.webm"));
    ui.settings->setWallpaperVideoPath(clip);
    ASSERT_NE(load(QSize(400, 300)), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return player() != nullptr; })) << "made once the window has drawn";
    QObject* shown = player();
    EXPECT_EQ(ui.find(QStringLiteral("wallpaper.aurora")), nullptr);
    // No audio output at all: nothing asks for a sound server.
    EXPECT_EQ(shown->property("audioOutput").value<QObject*>(), nullptr);
    EXPECT_EQ(shown->property("loops").toInt(), -1) << "loops without end";
    ASSERT_TRUE(test::waitUntil([&] { return playbackState() == 1 && position() > 200; }))
        << "state " << playbackState() << " at " << position();

    ui.canvas->camera().pan(QSizeF(60, 0));
    ui.settle();
    ASSERT_TRUE(test::waitUntil([&] { return playbackState() == 2; }));
    const qint64 held = position();
    QTest::qWait(400);
    EXPECT_EQ(position(), held) << "a still frame while the canvas moves";

    ui.clock.advance(CanvasCamera::interactionHoldRelease);
    ui.settle();
    EXPECT_TRUE(test::waitUntil([&] { return playbackState() == 1 && position() > held; }))
        << "it goes on from where it stopped";

    // A second clip plays in the same player.
    const QString other = makeClip(folder, QStringLiteral("ball.webm"), QStringLiteral("ball"));
    ui.settings->setWallpaperVideoPath(other);
    ui.settle();
    EXPECT_EQ(player(), shown);
    EXPECT_EQ(shown->property("source").toUrl(), QUrl::fromLocalFile(other));
    // It is asked to play. Whether its position moves is GStreamer's: on a busy machine its
    // preroll of a second source has been seen to stay at 0 for more than 30 s.
    EXPECT_TRUE(test::waitUntil([&] { return playbackState() == 1; }, std::chrono::seconds(30)))
        << "state " << playbackState() << " at " << position();
}

// The software renderer draws no video frames: this one draws with OpenGL on a private X server.
TEST_F(WallpaperViewTest, AVideoFrameFillsTheWindowUnderTheScrim) {
    if (gstLaunchMissing())
        GTEST_FAIL() << "gst-launch-1.0 is not installed: no clip to play (scripts/bootstrap installs it)";
    // The test main reads the same variable to pick OpenGL.
    if (!test::drawingWithOpenGL()) {
        if (!test::PrivateXServer::isInstalled())
            GTEST_FAIL() << "Xvfb is not installed: no display to draw video on (scripts/bootstrap installs it)";
        return test::rerunOnOpenGL();
    }
    // Chosen before the window first draws, as at launch.
    ui.settings->setWallpaperVideoPath(makeClip(folder, QStringLiteral("bars.webm")));
    ASSERT_NE(load(QSize(400, 300)), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return player() != nullptr; }));
    ASSERT_TRUE(test::waitUntil([&] { return playbackState() == 1 && position() > 300; }))
        << "state " << playbackState() << " at " << position() << " status "
        << player()->property("mediaStatus").toInt() << " error "
        << player()->property("errorString").toString().toStdString();
    // 320 × 180 filling 400 × 300: scaled by 5/3, 67 points cut off each side. The bars
    // show from the left edge: white, yellow, cyan, green in the middle.
    QImage shot;
    ASSERT_TRUE(test::waitUntil([&] {
        shot = ui.grab();
        const QColor green = shot.pixelColor(200, 60);
        return green.green() > green.red() + 80 && green.green() > green.blue() + 80;
    })) << "middle of the window: "
        << shot.pixelColor(200, 60).name().toStdString();
    ui.saveScreenshotIfAsked(QStringLiteral("wallpaper-video"), QRect(0, 0, 400, 300));
    const QColor white = shot.pixelColor(3, 60);
    EXPECT_GT(std::min({white.red(), white.green(), white.blue()}), 150) << white.name().toStdString();
}

}  // namespace
}  // namespace qm
