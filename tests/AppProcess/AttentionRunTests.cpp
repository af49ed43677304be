// The real application telling of a finished agent run, end to end: a Codex card
// restored at start (the fake agent on the PATH as `codex`), a typed request that the
// model, served by the local fake of the Live service, hands to it, and the card the
// finished run puts at the top right of the window, found and clicked on the private
// X display as a user would.
#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QImage>
#include <QJsonObject>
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

constexpr char kAttentionRunKey[] = "AIzaAttentionRunTestKey00000000000000";
const QSize kAttentionRunScreen(1280, 800);
// The window fills this screen, its menu bar 40 px tall: the rail's card lies 18 px in
// from the right edge and 64 px below the menu bar, 268 px wide; the toolbar with the
// bell floats at the top, left of it, above the cards.
const QRect kRailArea(1280 - 18 - 268 - 4, 90, 268 + 8, 100);
const QRect kToolbarBand(0, 40, 1280 - 18 - 268 - 8, 70);
// The finished kind's green, which the card's accent bar and the bell's badge take.
const QRgb kFinishedGreen = qRgb(97, 217, 140);

bool nearFinishedGreen(QRgb pixel) {
    return std::abs(qRed(pixel) - qRed(kFinishedGreen)) <= 6 && std::abs(qGreen(pixel) - qGreen(kFinishedGreen)) <= 6 &&
           std::abs(qBlue(pixel) - qBlue(kFinishedGreen)) <= 6;
}

// The bounds of the finished green in `area` of the screen; empty when there is none.
QRect attentionGreenIn(const QImage& screen, const QRect& area) {
    QRect found;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (nearFinishedGreen(screen.pixel(x, y))) found |= QRect(x, y, 1, 1);
    return found;
}

using AttentionRunTest = DesktopRunTest;

TEST_F(AttentionRunTest, AFinishedPromptPutsACardTopRightAndOpeningItFocusesTheAgent) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(2));

    ASSERT_NO_FATAL_FAILURE(startDesktop(kAttentionRunScreen));
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kAttentionRunKey)));
    const AgentRecord codex{home.filePath(QStringLiteral("codex.record"))};
    ASSERT_NO_FATAL_FAILURE(writeAgentProgram(home.programs(), QStringLiteral("codex"), codex.path));
    ASSERT_NO_FATAL_FAILURE(writeCanvas(home, {{QStringLiteral("Codex"), AgentKind::codex, {}}}));

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    AppProcess app(home.path());
    showOnDesktop(app, home.programs());
    app.useFakeLiveServer(server, identity);
    app.start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(app.waitForLog(QStringLiteral("event=bootstrap"), 40s)) << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return codex.started(); }, 40s)) << "the restored card did not start its agent\n"
                                                                 << app.log().toStdString();
    ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << app.log().toStdString();
    const QImage before = screenshot();
    EXPECT_TRUE(attentionGreenIn(before, kRailArea).isEmpty()) << "a card showed before any run";
    EXPECT_TRUE(attentionGreenIn(before, kToolbarBand).isEmpty()) << "the bell counted before any run";

    // The model hands the typed request to the Codex card, whose agent runs it and finishes.
    ASSERT_TRUE(typeRequest(QStringLiteral("tell codex to run the tests")))
        << "the keyboard button did not open the composer\n"
        << app.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !server.connections().empty(); }, 30s))
        << "the typed request opened no session\n"
        << app.log().toStdString();
    const FakeLiveServer::Connection& session = *server.connections().back();
    ASSERT_TRUE(reachedService(session, "tell codex to run the tests")) << app.log().toStdString();
    server.sendToolCall(QStringLiteral("c1"), QStringLiteral("terminal_tool"),
                        QJsonObject{{QStringLiteral("action"), QStringLiteral("send")},
                                    {QStringLiteral("terminal"), QStringLiteral("Codex")},
                                    {QStringLiteral("text"), QStringLiteral("run the tests")},
                                    {QStringLiteral("submit"), true}});
    ASSERT_TRUE(waitUntil([&] { return !codex.of(QStringLiteral("submit")).isEmpty(); }, 30s))
        << "Codex was handed nothing\n"
        << app.log().toStdString();

    // One card at the top right and the bell's badge, both in the finished green. The
    // card goes by itself 6 s after it shows, so it is clicked as soon as it has slid in:
    // where two screenshots in a row find it in the same place.
    QRect accent;
    QImage shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QRect previous = accent;
            shown = screenshot();
            accent = attentionGreenIn(shown, kRailArea);
            return accent.height() >= 20 && accent == previous;
        },
        30s))
        << "no card at the top right\n"
        << app.log().toStdString();
    const QPoint cardCentre(accent.left() + 268 / 2, accent.center().y());
    ASSERT_TRUE(xInput({QStringLiteral("click:%1,%2").arg(cardCentre.x()).arg(cardCentre.y())}));
    EXPECT_LE(accent.left(), kRailArea.left() + 12) << "the accent bar lies at the card's leading edge";
    const QRect badge = attentionGreenIn(shown, kToolbarBand);
    EXPECT_GE(badge.width(), 12) << "no badge on the bell";
    EXPECT_LE(badge.width(), 24) << "one digit's badge";
    if (const QString shots = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR"); !shots.isEmpty())
        shown.save(QDir(shots).filePath(QStringLiteral("attention-run.png")));

    // Opened, the event is read: the app focuses the Codex card, the card and the badge go.
    EXPECT_TRUE(app.waitForLog(QStringLiteral("event=jump_focused"), 30s)) << app.log().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            const QImage now = screenshot();
            return attentionGreenIn(now, kToolbarBand).isEmpty() && attentionGreenIn(now, kRailArea).isEmpty();
        },
        20s))
        << "the card or the badge stayed after opening";
}

}  // namespace
}  // namespace qm::test
