#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "Platform/Linux/PrivateXServer.h"

namespace qm {
namespace {

// The brightest pixel of a run of cells: the ink of its glyphs.
QRgb terminalPixelInk(const QImage& image, const QJsonObject& geometry, const QJsonArray& place) {
    const double cellWidth = geometry["cellWidth"].toDouble();
    const double cellHeight = geometry["cellHeight"].toDouble();
    const QRect cells(int(geometry["left"].toDouble() + place[1].toInt() * cellWidth),
                      int(geometry["top"].toDouble() + place[0].toInt() * cellHeight),
                      int(place[2].toInt() * cellWidth), int(cellHeight));
    QRgb ink = 0;
    for (int y = cells.top(); y <= cells.bottom(); ++y) {
        for (int x = cells.left(); x <= cells.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qGray(pixel) > qGray(ink)) ink = pixel;
        }
    }
    return ink;
}

// The fake agent's dim placeholder and then typed text, in a real window under a
// private X server, and the window showing through the blank cells, drawn with `backend`
// (empty: Qt Quick's default, OpenGL).
void expectSnapshotColours(const QString& backend) {
    SCOPED_TRACE(backend.isEmpty() ? "OpenGL" : qPrintable(backend));
    test::PrivateXServer server;
    ASSERT_TRUE(server.start(QSize(1024, 768)));
    QTemporaryDir out;
    QProcess snapshot;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.remove("QT_QUICK_BACKEND");
    if (!backend.isEmpty()) environment.insert("QT_QUICK_BACKEND", backend);
    // The X11 platform's D-Bus client keeps a buffer to the end; the leak is the system library's.
    QFile suppressions(QDir(out.path()).filePath("lsan.supp"));
    ASSERT_TRUE(suppressions.open(QIODevice::WriteOnly));
    suppressions.write("leak:libdbus-1.so\n");
    suppressions.close();
    environment.insert("LSAN_OPTIONS", "suppressions=" + suppressions.fileName());
    // Mesa's software driver leaks from a library it unloads before the leak check, which no
    // suppression can name; the software run checks the same paths for leaks.
    if (backend.isEmpty()) environment.insert("LSAN_OPTIONS", "detect_leaks=0");
    snapshot.setProcessEnvironment(environment);
    snapshot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    snapshot.start(QStringLiteral(QM_TEST_PROGRAMS_DIR "/terminal-snapshot"),
                   {QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), out.path()});
    ASSERT_TRUE(snapshot.waitForFinished(60000));
    ASSERT_EQ(snapshot.exitCode(), 0);

    QFile file(QDir(out.path()).filePath("geometry.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject geometry = QJsonDocument::fromJson(file.readAll()).object();
    const QImage placeholder(QDir(out.path()).filePath("placeholder.png"));
    const QImage typed(QDir(out.path()).filePath("typed.png"));
    ASSERT_FALSE(placeholder.isNull());
    ASSERT_FALSE(typed.isNull());

    // Dim text lies halfway between the default text colour and the background.
    const QRgb grey = terminalPixelInk(placeholder, geometry, geometry["placeholder"].toArray());
    EXPECT_GE(qRed(grey), 0x60);
    EXPECT_LE(qBlue(grey), 0x98);
    EXPECT_LE(std::max({qRed(grey), qGreen(grey), qBlue(grey)}) - std::min({qRed(grey), qGreen(grey), qBlue(grey)}),
              0x20);
    const QRgb white = terminalPixelInk(typed, geometry, geometry["typed"].toArray());
    EXPECT_GE(qRed(white), 0xD0);
    EXPECT_GE(qGreen(white), 0xD0);
    EXPECT_GE(qBlue(white), 0xD0);

    // A blank cell is the window under it behind black at 14 %: the backdrop is a ghost.
    const QImage ghost(QDir(out.path()).filePath("ghost.png"));
    ASSERT_FALSE(ghost.isNull());
    const int row = geometry["blankRow"].toInt(-1);
    ASSERT_GE(row, 0);
    const QColor under = QColor::fromString(geometry["ghostUnder"].toString());
    const QPoint blank(int(geometry["left"].toDouble() + 2.5 * geometry["cellWidth"].toDouble()),
                       int(geometry["top"].toDouble() + (row + 0.5) * geometry["cellHeight"].toDouble()));
    const QRgb shown = ghost.pixel(blank);
    EXPECT_NEAR(qRed(shown), under.red() * 0.86, 2);
    EXPECT_NEAR(qGreen(shown), under.green() * 0.86, 2);
    EXPECT_NEAR(qBlue(shown), under.blue() * 0.86, 2);
}

TEST(TerminalItemPixels, DimPlaceholderIsGreyAndTypedTextWhite) {
    if (!test::PrivateXServer::isInstalled()) GTEST_FAIL() << "Xvfb is not installed (scripts/bootstrap installs it)";
    for (const QString& backend : {QStringLiteral("software"), QString()}) expectSnapshotColours(backend);
}

}  // namespace
}  // namespace qm
