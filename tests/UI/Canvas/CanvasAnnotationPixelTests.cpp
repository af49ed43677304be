#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Platform/Linux/PrivateXServer.h"

namespace qm {
namespace {

// A canvas arrow at zoom 1 lands on the window's pixels where its canvas points say, in
// the palette's coral, in a real window under a private X server.
TEST(CanvasAnnotationPixels, ACoralArrowRunsAlongItsCanvasPoints) {
    if (!test::PrivateXServer::isInstalled()) GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs it)";
    test::PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(1600, 900)));
    QTemporaryDir out;
    QProcess snapshot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_QUICK_BACKEND", "software");
    // The X11 platform's D-Bus client keeps a buffer to the end; the leak is the system library's.
    QFile suppressions(QDir(out.path()).filePath("lsan.supp"));
    ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
    suppressions.write("leak:libdbus-1.so\n");
    suppressions.close();
    environment.insert("LSAN_OPTIONS", "suppressions=" + suppressions.fileName());
    snapshot.setProcessEnvironment(environment);
    snapshot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    snapshot.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/annotation-snapshot"), {out.path()});
    ASSERT_TRUE(snapshot.waitForFinished(60000));
    ASSERT_EQ(snapshot.exitCode(), 0);

    const QImage shown(QDir(out.path()).filePath("arrow.png"));
    ASSERT_FALSE(shown.isNull());
    ASSERT_GE(shown.width(), 1400);
    const QRgb coral = qRgb(255, 107, 82);
    QStringList off;
    for (int x = 400; x <= 1200; ++x) {
        if (shown.pixel(x, 100) != coral) off.append(QString::number(x));
    }
    EXPECT_TRUE(off.isEmpty()) << "not coral at x = " << off.join(", ").toStdString();
    // Beside the shaft and before its start the window shows through.
    EXPECT_NE(shown.pixel(800, 110), coral);
    EXPECT_NE(shown.pixel(390, 100), coral);
}

}  // namespace
}  // namespace qm
