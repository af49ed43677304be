// The real application opening its settings sheet from the keyboard on a private X
// display: Ctrl+, shows the sheet over the canvas, the wheel scrolls its column to the
// end and Escape closes it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Support/FakeLiveServer.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kSettingsRunKey[] = "AIzaSettingsRunTestKey00000000000000000";

using SettingsRunTest = DesktopRunTest;

// The sheet's own ground, (0.08, 0.10, 0.13), give or take the rounding.
bool isSheetGround(QRgb pixel) {
    const QColor colour(pixel);
    return std::abs(colour.red() - 20) <= 3 && std::abs(colour.green() - 26) <= 3 && std::abs(colour.blue() - 33) <= 3;
}

// Along row `y`, the stretch holding the most of the sheet's ground, gaps narrower than its
// own text and controls bridged: glass elsewhere over a dimmed, moving aurora can come out of
// the same shade for a moment, but lies apart from the sheet.
std::optional<QRect> groundStretch(const QImage& screen, int y) {
    constexpr int kBridged = 64;
    std::optional<QRect> best;
    int bestCount = 0;
    int first = -1;
    int last = -1;
    int count = 0;
    const auto close = [&] {
        if (count > bestCount) {
            best = QRect(first, y, last - first + 1, 1);
            bestCount = count;
        }
        first = -1;
        count = 0;
    };
    for (int x = 0; x < screen.width(); ++x) {
        if (!isSheetGround(screen.pixel(x, y))) continue;
        if (first >= 0 && x - last > kBridged) close();
        if (first < 0) first = x;
        last = x;
        ++count;
    }
    if (first >= 0) close();
    if (bestCount < 200) return std::nullopt;
    return best;
}

// Where the sheet's card is on the screen: the bounds of its ground, found along rows of
// the screen's middle; none when too few rows hold a long stretch of it.
std::optional<QRect> sheetCard(const QImage& screen) {
    std::optional<QRect> found;
    for (int y = screen.height() / 4; y < screen.height() * 3 / 4; y += 8) {
        const std::optional<QRect> row = groundStretch(screen, y);
        if (!row) continue;
        found = found ? found->united(*row) : *row;
    }
    // The canvas's own hint is of a like shade, but a fraction of the sheet's height.
    if (found && found->height() < 300) return std::nullopt;
    return found;
}

void saveIfAsked(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

TEST_F(SettingsRunTest, CtrlCommaOpensTheSheetWhoseColumnScrollsAndEscapeClosesIt) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kSettingsRunKey)));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    QImage before;
    ASSERT_TRUE(waitForPill(&before).has_value()) << "no voice pill on the screen\n" << app.log().toStdString();
    ASSERT_FALSE(sheetCard(before).has_value());

    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("comma"), QStringLiteral("-Control_L")}));
    QImage top;
    std::optional<QRect> card;
    ASSERT_TRUE(waitUntil(
        [&] {
            top = screenshot();
            card = sheetCard(top);
            return card.has_value();
        },
        20s))
        << "Ctrl+, showed no settings sheet\n"
        << app.log().toStdString();
    EXPECT_NEAR(card->width(), 520, 4);
    saveIfAsked(top, QStringLiteral("settings-run-top"));

    // The wheel over the sheet moves its column, not the canvas under it.
    const QPoint middle = card->center();
    ASSERT_TRUE(xInput({QStringLiteral("scroll:%1,%2,60").arg(middle.x()).arg(middle.y())}));
    QImage bottom;
    ASSERT_TRUE(waitUntil(
        [&] {
            bottom = screenshot();
            return bottom.copy(*card) != top.copy(*card);
        },
        10s))
        << "the sheet's column did not scroll\n"
        << app.log().toStdString();
    // The column settles at its end: the same picture twice running.
    ASSERT_TRUE(xInput({QStringLiteral("scroll:%1,%2,200").arg(middle.x()).arg(middle.y())}));
    QImage settled;
    waitUntil(
        [&] {
            settled = bottom;
            waitUntil([] { return false; }, 300ms);
            bottom = screenshot();
            return bottom.copy(*card) == settled.copy(*card);
        },
        10s);
    saveIfAsked(bottom, QStringLiteral("settings-run-bottom"));

    ASSERT_TRUE(xInput({QStringLiteral("Escape")}));
    QImage afterEscape;
    EXPECT_TRUE(waitUntil(
        [&] {
            afterEscape = screenshot();
            return !sheetCard(afterEscape).has_value();
        },
        10s))
        << "Escape left the sheet open\n"
        << app.log().toStdString();
    saveIfAsked(afterEscape, QStringLiteral("settings-run-escape"));

    // Quitting with the sheet open leaves nothing of it waiting.
    ASSERT_TRUE(xInput({QStringLiteral("+Control_L"), QStringLiteral("comma"), QStringLiteral("-Control_L")}));
    ASSERT_TRUE(waitUntil([&] { return sheetCard(screenshot()).has_value(); }, 20s)) << app.log().toStdString();
    app.signal(SIGTERM);
    EXPECT_TRUE(app.waitForExit(20s));
    EXPECT_EQ(app.exitCode(), 0) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QLatin1String(kSettingsRunKey))) << "the key reached the log";
}

}  // namespace
}  // namespace qm::test
