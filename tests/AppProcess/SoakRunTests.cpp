// The real application soaked with a scripted session on a private X display under a
// window manager, once drawn as a user's machine draws it (Qt Quick's default renderer:
// OpenGL, here Mesa's llvmpipe) and once with the software renderer, over the default
// wallpaper. Each round types a prompt into every terminal card (a shell and each agent
// the fake agent stands in for), drops a PNG on an agent card, draws on an opened capture
// and drags its annotated copy onto another card, zooms the canvas, switches to the other
// workspace, where Claude, OpenCode and Gemini chat cards stream Markdown replies with
// code blocks and diffs beside a browser card showing a local page, drops a PNG on the
// OpenCode chat, and switches back. After every round the application must still be
// running and answer a screen reader; at the end it must exit cleanly.
//
// The suite runs two rounds per renderer. QM_SOAK_MINUTES runs rounds until that many
// minutes have passed instead (scripts/soak), and QM_SOAK_REPORT names a file each
// round's line is added to: the private keyring's session keeps a passing run's output.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QUuid>

#include "AppProcess.h"
#include "Canvas/Browser/TestSeam/BrowserTestSeam.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasStoredLayout.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/AppShell/CrashReporter.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Support/ChromiumTrustStore.h"
#include "Support/FakeLiveServer.h"
#include "Support/HttpsFixture.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kSoakRunKey[] = "AIzaSoakRunTestKey000000000000000000000";
const QSize kSoakScreen(1280, 800);
constexpr int kSuiteRounds = 2;
// Chat turns each script holds: more than any soak reaches.
constexpr int kScriptedTurns = 2000;
const QColor kOpenedShotColour(40, 200, 90);

// Where the cards stand on each workspace's canvas, in canvas points.
const QSize kCard(560, 380);
const QPointF kThumbnail(600, 840);
const QPointF kChatThumbnail(600, 460);
const QPointF kOpenedShot(1200, 840);

struct TerminalCard {
    AgentKind agent;
    const char* title;
    const char* program;
    // The fake agent's style that stands in for it.
    const char* style;
    QPointF at;
    // The word of the program's launch for a chat card (Claude's stream-json, the ACP
    // agents' flag), when a chat card of this agent is soaked too.
    const char* chatWord = "";
};

const QList<TerminalCard> kTerminalCards{
    {AgentKind::shell, "Shell", "", "", {0, 0}},
    {AgentKind::claude, "Claude", "claude", "claude", {600, 0}, "stream-json"},
    {AgentKind::codex, "Codex", "codex", "codex", {1200, 0}},
    {AgentKind::gemini, "Gemini", "gemini", "gemini", {0, 420}, "--acp"},
    {AgentKind::opencode, "OpenCode", "opencode", "opencode", {600, 420}, "acp"},
    {AgentKind::cursor, "Cursor", "cursor-agent", "cursor", {1200, 420}},
    {AgentKind::grok, "Grok", "grok", "grok", {0, 840}},
};

struct ChatCard {
    AgentKind agent;
    const char* title;
    const char* program;
    QPointF at;
    // The round goes on, and leaves the workspace, while the reply still streams.
    bool leftStreaming = false;
};

const QList<ChatCard> kChatCards{
    {AgentKind::claude, "Claude chat", "claude", {0, 0}},
    {AgentKind::opencode, "OpenCode chat", "opencode", {600, 0}},
    {AgentKind::gemini, "Gemini chat", "gemini", {1200, 0}, true},
};
const QPointF kBrowser(0, 460);

// The reply of turn `turn`, streamed in pieces that cut through its blocks as a model's
// deltas do.
QString reply(int turn) {
    return QStringLiteral(
               "## Round %1\n\nThe suite **passed**: %1 tests in `tests/`.\n\n- fixed the parser\n- added "
               "a case\n\n```cpp\nint parse(const char* text) {\n    return text ? %1 : 0;\n}\n```\n\n"
               "```diff\n-    return 0;\n+    return text ? %1 : 0;\n```\n\n> All green.")
        .arg(turn);
}
constexpr qsizetype kPiece = 29;

QString claudeEvent(const QJsonObject& event) {
    return chatAgentOutput(
        {{QStringLiteral("type"), QStringLiteral("stream_event")}, {QStringLiteral("event"), event}});
}

// Claude Code's stream: every message read is answered with a streamed reply.
QStringList claudeScript() {
    QStringList steps{chatAgentOutput({{QStringLiteral("type"), QStringLiteral("system")},
                                       {QStringLiteral("subtype"), QStringLiteral("init")},
                                       {QStringLiteral("session_id"), QStringLiteral("soak")},
                                       {QStringLiteral("model"), QStringLiteral("opus")}})};
    for (int turn = 1; turn <= kScriptedTurns; ++turn) {
        steps << QStringLiteral("read")
              << claudeEvent({{QStringLiteral("type"), QStringLiteral("message_start")},
                              {QStringLiteral("message"),
                               QJsonObject{{QStringLiteral("id"), QStringLiteral("m%1").arg(turn)},
                                           {QStringLiteral("usage"),
                                            QJsonObject{{QStringLiteral("input_tokens"), 1000 + turn}}}}}})
              << claudeEvent(
                     {{QStringLiteral("type"), QStringLiteral("content_block_start")},
                      {QStringLiteral("index"), 0},
                      {QStringLiteral("content_block"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                    {QStringLiteral("text"), QString()}}}});
        const QString text = reply(turn);
        for (qsizetype at = 0; at < text.size(); at += kPiece)
            steps << claudeEvent(
                         {{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                          {QStringLiteral("index"), 0},
                          {QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                                                {QStringLiteral("text"), text.mid(at, kPiece)}}}})
                  << QStringLiteral("sleep 10");
        steps << claudeEvent(
                     {{QStringLiteral("type"), QStringLiteral("content_block_stop")}, {QStringLiteral("index"), 0}})
              << chatAgentOutput({{QStringLiteral("type"), QStringLiteral("result")},
                                  {QStringLiteral("subtype"), QStringLiteral("success")},
                                  {QStringLiteral("is_error"), false},
                                  {QStringLiteral("stop_reason"), QStringLiteral("end_turn")}});
    }
    return steps;
}

// An ACP agent (OpenCode, Gemini CLI): every prompt is answered with the reply in chunks
// before its turn ends.
QStringList acpScript() {
    QStringList steps{QStringLiteral(R"(answer initialize {"id":@@,"result":{"protocolVersion":1,)"
                                     R"("agentCapabilities":{"promptCapabilities":{"image":true}}}}\n)"),
                      QStringLiteral(R"(answer session/new {"id":@@,"result":{"sessionId":"soak"}}\n)")};
    for (int turn = 1; turn <= kScriptedTurns; ++turn) {
        steps << QStringLiteral("hold session/prompt");
        const QString text = reply(turn);
        for (qsizetype at = 0; at < text.size(); at += kPiece)
            steps << chatAgentOutput(
                         {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                          {QStringLiteral("method"), QStringLiteral("session/update")},
                          {QStringLiteral("params"),
                           QJsonObject{
                               {QStringLiteral("sessionId"), QStringLiteral("soak")},
                               {QStringLiteral("update"),
                                QJsonObject{{QStringLiteral("sessionUpdate"), QStringLiteral("agent_message_chunk")},
                                            {QStringLiteral("content"),
                                             QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                         {QStringLiteral("text"), text.mid(at, kPiece)}}}}}}}})
                  << QStringLiteral("sleep 10");
        steps << QStringLiteral(R"(release session/prompt {"id":@@,"result":{"stopReason":"end_turn"}}\n)");
    }
    return steps;
}

// The program under `name` on the application's PATH: the scripted chat agent following
// `script` when the card starts it for a chat (its launch names the chat protocol), else
// the fake agent's terminal program in that agent's style, each recording into its file.
void writeDualAgentProgram(const RunHome& home, const QString& name, const QString& style, const QString& chatWord) {
    const QString chatScript = home.filePath(name + QStringLiteral(".chat-script"));
    const QString chatRecord = home.filePath(name + QStringLiteral(".chat-record"));
    const QString record = home.filePath(name + QStringLiteral(".record"));
    QFile file(QDir(home.programs()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString script = QStringLiteral("#!/bin/sh\n");
    if (!chatWord.isEmpty()) {
        script +=
            QStringLiteral(
                "for a in \"$@\"; do\n  if [ \"$a\" = '%1' ]; then\n"
                "    SCRIPTED_CHAT_AGENT_SCRIPT='%2' SCRIPTED_CHAT_AGENT_RECORD='%3' exec '%4' \"$@\"\n"
                "  fi\ndone\n")
                .arg(chatWord, chatScript, chatRecord, QStringLiteral(QM_TEST_PROGRAMS_DIR "/scripted-chat-agent"));
    }
    script += QStringLiteral("exec '%1' --style %2 --record '%3' --title ''\n")
                  .arg(QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent"), style, record);
    file.write(script.toUtf8());
    file.close();
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void writeScript(const QString& path, const QStringList& steps) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // One script per start: a chat restarted by the card follows the same one again.
    QStringList runs;
    for (int run = 0; run < 4; ++run) runs << steps.join(u'\n');
    file.write((runs.join(QStringLiteral("\n--\n")) + u'\n').toUtf8());
}

CanvasStoredNode terminalNode(AgentKind agent, const QString& title, const QString& folder, QPointF at,
                              TerminalPresentationMode presentation) {
    CanvasStoredNode node;
    node.kind = CanvasStoredNode::terminalKind;
    node.id = QUuid::createUuid();
    node.agent = agent;
    node.directory = folder;
    node.title = title;
    node.x = at.x();
    node.y = at.y();
    node.width = kCard.width();
    node.height = kCard.height();
    node.presentation = presentation;
    return node;
}

CanvasStoredNode imageNode(const QString& path, QPointF at, ImageNodePresentation presentation) {
    CanvasStoredNode node;
    node.kind = CanvasStoredNode::imageKind;
    node.id = QUuid::createUuid();
    node.imagePath = path;
    node.title = QFileInfo(path).fileName();
    node.x = at.x();
    node.y = at.y();
    node.width = presentation == ImageNodePresentation::thumbnail ? 340 : kCard.width();
    node.height = presentation == ImageNodePresentation::thumbnail ? 240 : kCard.height();
    node.imagePresentation = presentation;
    return node;
}

void writeLayout(const WorkspaceStore& workspaces, const QUuid& workspace, const QList<CanvasStoredNode>& nodes) {
    CanvasStoredLayout layout;
    layout.layoutMode = CanvasLayoutMode::manual;
    layout.nodes = nodes;
    const auto encoded = CanvasFileCodec::encode(layout);
    ASSERT_TRUE(encoded.has_value());
    QFile file(workspaces.canvasFilePath(workspace));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(*encoded);
}

// A line of the soak's progress, printed and added to the report QM_SOAK_REPORT names.
void tell(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    const QString report = qEnvironmentVariable("QM_SOAK_REPORT");
    if (report.isEmpty()) return;
    QFile file(report);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) file.write((line + u'\n').toUtf8());
}

struct SoakCase {
    const char* name;
    Drawing drawing;
};

// Where a workspace's canvas is on the screen: its origin and scale, read from where its
// thumbnail's picture shows.
struct CanvasView {
    QPointF origin;
    double scale = 1;

    QPoint at(QPointF canvasPoint) const { return (origin + canvasPoint * scale).toPoint(); }
    QRect card(QPointF topLeft, QSizeF size = kCard) const {
        return QRect(at(topLeft), at(topLeft + QPointF(size.width(), size.height())));
    }
};

class SoakRunTest : public DesktopRunTest, public ::testing::WithParamInterface<SoakCase> {
protected:
    static QString word(const char* name, QPoint p) {
        return QStringLiteral("%1:%2,%3").arg(name).arg(p.x()).arg(p.y());
    }
    // Presses at `from`, drags to `to` in steps a drag recogniser takes and lets go there.
    bool drag(QPoint from, QPoint to) {
        return xInput({word("press", from), word("move", from + QPoint(12, 0)), word("move", (from + to) / 2),
                       word("move", to), QStringLiteral("wait:300"), word("move", to + QPoint(4, 4)),
                       QStringLiteral("wait:300"), word("release", to + QPoint(4, 4))});
    }

    // The first showing element of the application's windows that matches, within 30 s.
    std::optional<AccessibilityElement> element(const std::function<bool(const AccessibilityElement&)>& matches) {
        std::optional<AccessibilityElement> found;
        waitUntil(
            [&] {
                const auto trees = m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000});
                if (!trees) return !m_app->isRunning();
                for (const AccessibilityWindowTree& tree : *trees)
                    if (const AccessibilityElement* match = findShowingElement(tree.root, matches)) {
                        found = *match;
                        return true;
                    }
                return !m_app->isRunning();
            },
            30s);
        return found;
    }
    enum class Pressable { yes, any };
    std::optional<AccessibilityElement> titled(const QString& title, Pressable pressable = Pressable::yes) {
        return element([&](const AccessibilityElement& e) {
            return (pressable == Pressable::any || e.pressable) && e.title == title;
        });
    }
    void clickTitled(const QString& title, Pressable pressable = Pressable::yes) {
        const std::optional<AccessibilityElement> found = titled(title, pressable);
        ASSERT_TRUE(found) << "no \"" << title.toStdString() << "\" in the window\n" << story();
        ASSERT_TRUE(click(found->frame->center()));
    }

    // Every card at `places` on the canvas `view` shows: its view is built, header and all.
    // Cards are built one after the other once the canvas shows, and a terminal card that
    // comes in after a click elsewhere would take the keys back.
    void waitForCards(const QList<QPointF>& places, const CanvasView& view) {
        const auto built = [&](QPointF place) {
            const QRect area = view.card(place);
            return element([&](const AccessibilityElement& e) {
                       return e.pressable && e.frame && e.title == QLatin1String("Close") &&
                              area.contains(e.frame->topLeft());
                   })
                .has_value();
        };
        for (const QPointF& place : places)
            ASSERT_TRUE(built(place)) << "the card at " << place.x() << "," << place.y() << " never showed\n"
                                      << story();
    }
    // The matching element once two readings in a row place it alike, within 30 s.
    std::optional<AccessibilityElement> steady(const std::function<bool(const AccessibilityElement&)>& matches) {
        std::optional<AccessibilityElement> last = element(matches);
        QElapsedTimer waited;
        waited.start();
        while (last && m_app->isRunning() && waited.elapsed() < 30000) {
            std::optional<AccessibilityElement> now = element(matches);
            if (!now || now->frame == last->frame) return now;
            last = std::move(now);
        }
        return last;
    }

    // Clicks a button of a card on the canvas drawn at `scale`. A screen reader is told the
    // place of a card's element on the screen but its size unscaled: `centre` is where it shows.
    void clickTool(const QString& title, double scale) {
        const std::optional<AccessibilityElement> tool = titled(title);
        ASSERT_TRUE(tool) << "no \"" << title.toStdString() << "\" in the window\n" << story();
        ASSERT_TRUE(click(centre(*tool, scale)));
    }
    static QPoint centre(const AccessibilityElement& element, double scale) {
        return element.frame->topLeft() +
               (QPointF(element.frame->width(), element.frame->height()) * scale / 2).toPoint();
    }

    // The canvas once its thumbnail at `thumbnail` stopped moving (a restore or a zoom
    // settles), within 30 s.
    std::optional<CanvasView> settledView(QPointF thumbnail) {
        std::optional<QRect> found;
        QImage screen;
        const bool settled = waitUntil(
            [&] {
                screen = screenshot();
                const std::optional<QRect> now = shotOnScreen(screen);
                const bool same = now && found && *now == *found;
                found = now;
                if (!same) waitUntil([] { return false; }, 300ms);
                return same || !m_app->isRunning();
            },
            30s);
        if (!settled || !found) {
            const QString kept = QDir::temp().filePath(QStringLiteral("soak-run-no-thumbnail.png"));
            screen.save(kept);
            ADD_FAILURE() << "the thumbnail never settled; the screen is kept at " << kept.toStdString() << "\n"
                          << story();
            return std::nullopt;
        }
        const double scale = found->width() / 340.0;
        return CanvasView{QPointF(found->topLeft()) - QPointF(thumbnail.x(), thumbnail.y() + 42) * scale, scale};
    }

    // Ctrl+wheel out and back in over the canvas's empty right edge.
    void zoomOutAndIn() {
        const QPoint corner(kSoakScreen.width() - 30, kSoakScreen.height() / 2);
        for (const int steps : {3, -3})
            ASSERT_TRUE(xInput({QStringLiteral("+Control_L"),
                                QStringLiteral("scroll:%1,%2,%3").arg(corner.x()).arg(corner.y()).arg(steps),
                                QStringLiteral("-Control_L")}));
    }

    // Whether an element of that title shows now.
    bool showsNow(const QString& title) {
        const auto trees = m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000});
        if (!trees) return false;
        for (const AccessibilityWindowTree& tree : *trees)
            if (findShowingElement(tree.root, [&](const AccessibilityElement& e) { return e.title == title; }))
                return true;
        return false;
    }
    // The switcher's menu, opened on the workspace's name, lists the other one.
    void switchWorkspace(const QString& from, const QString& to) {
        ASSERT_NO_FATAL_FAILURE(clickTitled(from, Pressable::yes));
        ASSERT_NO_FATAL_FAILURE(clickTitled(to, Pressable::any));
        ASSERT_TRUE(waitUntil([&] { return (showsNow(to) && !showsNow(from)) || !m_app->isRunning(); }, 20s))
            << "the workspace " << to.toStdString() << " never opened\n"
            << story();
    }

    // The end of the application's log and how it ended, for a failure's message: a soak's
    // whole log runs long.
    std::string story() { return (m_app->log().right(12000) + u'\n').toStdString() + describeEnd(); }
    // How the application ended, when it did.
    std::string describeEnd() {
        if (m_app->isRunning()) return "the application still runs";
        // The crash reporter's log holds the crashing thread's stack.
        QFile crash(QDir(m_home.support()).filePath(QString::fromLatin1(CrashReporter::kLogFileName)));
        const QString stack = crash.open(QIODevice::ReadOnly) ? QString::fromUtf8(crash.readAll()) : QString();
        return QStringLiteral("the application ended: %1 %2\n%3")
            .arg(m_app->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                            : QStringLiteral("exited, code"))
            .arg(m_app->exitCode())
            .arg(stack)
            .toStdString();
    }
    // The application still runs and answers a screen reader's question within 20 s.
    bool responsive() {
        if (!m_app->isRunning()) return false;
        return waitUntil(
                   [&] {
                       const auto trees =
                           m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000});
                       return (trees && !trees->empty()) || !m_app->isRunning();
                   },
                   20s) &&
               m_app->isRunning();
    }

    void terminalRound(int round);
    void chatRound(int round);

    RunHome m_home;
    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<AppProcess> m_app;
};

void SoakRunTest::terminalRound(int round) {
    const std::optional<CanvasView> view = settledView(kThumbnail);
    ASSERT_TRUE(view);
    if (round == 1) saveScreenshotIfAsked(screenshot(), QStringLiteral("soak-terminals-") + GetParam().name);
    QList<QPointF> terminals;
    for (const TerminalCard& card : kTerminalCards) terminals << card.at;
    ASSERT_NO_FATAL_FAILURE(waitForCards(terminals, *view));
    // A prompt typed into every terminal card, read by its agent (the shell runs it).
    for (const TerminalCard& card : kTerminalCards) {
        ASSERT_TRUE(click(view->card(card.at).center()));
        if (card.agent == AgentKind::shell) {
            const QString made = QStringLiteral("soak-round-%1").arg(round);
            ASSERT_TRUE(xInput(typingKeys(QStringLiteral("mkdir ") + made) + QStringList{QStringLiteral("Return")}));
            ASSERT_TRUE(waitUntil([&] { return QFileInfo(QDir(m_home.project()).filePath(made)).isDir(); }, 30s))
                << "the shell never ran the command\n"
                << story();
            continue;
        }
        const AgentRecord record{m_home.filePath(QString::fromLatin1(card.program) + QStringLiteral(".record"))};
        const QString prompt = QStringLiteral("soak round %1").arg(round);
        ASSERT_TRUE(xInput(typingKeys(prompt) + QStringList{QStringLiteral("Return")}));
        // Behind a path an earlier drop left in the prompt box.
        const auto submitted = [&] {
            const QStringList submits = record.of(QStringLiteral("submit"));
            return !submits.isEmpty() && submits.back().endsWith(prompt);
        };
        ASSERT_TRUE(waitUntil(submitted, 30s)) << card.title << " never submitted the prompt; "
                                               << record.lines().join(u'\n').right(2000).toStdString() << "\n"
                                               << story();
    }

    // The thumbnail's PNG dropped on the OpenCode card lands in its prompt box.
    const AgentRecord opencode{m_home.filePath(QStringLiteral("opencode.record"))};
    const auto pngsRead = [](const AgentRecord& record) {
        return record.of(QStringLiteral("read")).join(QString()).count(QLatin1String(".png"));
    };
    const qsizetype dropped = pngsRead(opencode);
    const QPoint thumbnail = view->card(kThumbnail, QSizeF(340, 240)).center();
    ASSERT_TRUE(drag(thumbnail, view->card(kTerminalCards[4].at).center()));
    ASSERT_TRUE(waitUntil([&] { return pngsRead(opencode) > dropped; }, 30s))
        << "the dropped PNG never reached OpenCode\n"
        << story();

    // On the opened capture: a box drawn, then the annotated copy dragged onto Claude's card.
    const QRect opened = view->card(kOpenedShot);
    ASSERT_NO_FATAL_FAILURE(clickTool(
        round % 2 ? QStringLiteral("Screenshot rectangle") : QStringLiteral("Screenshot arrow"), view->scale));
    const QPoint middle = opened.center() + QPoint(0, opened.height() / 10);
    ASSERT_TRUE(xInput({word("press", middle - QPoint(40, 20)), QStringLiteral("wait:100"),
                        word("move", middle - QPoint(20, 10)), QStringLiteral("wait:100"), word("move", middle),
                        QStringLiteral("wait:100"), word("move", middle + QPoint(40, 20)), QStringLiteral("wait:100"),
                        word("release", middle + QPoint(40, 20))}));
    if (round == 1) saveScreenshotIfAsked(screenshot(), QStringLiteral("soak-drawn-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(clickTool(QStringLiteral("Screenshot move"), view->scale));
    const AgentRecord claude{m_home.filePath(QStringLiteral("claude.record"))};
    const auto copiesRead = [&] {
        return claude.of(QStringLiteral("read"))
            .join(QString())
            .count(m_home.filePath(QStringLiteral("data/Quillmere/Captures/")));
    };
    const qsizetype attached = copiesRead();
    ASSERT_TRUE(drag(middle, view->card(kTerminalCards[1].at).center()));
    ASSERT_TRUE(waitUntil([&] { return copiesRead() > attached; }, 30s)) << "the annotated copy never reached Claude\n"
                                                                         << story();

    ASSERT_NO_FATAL_FAILURE(zoomOutAndIn());
}

void SoakRunTest::chatRound(int round) {
    const std::optional<CanvasView> view = settledView(kChatThumbnail);
    ASSERT_TRUE(view);
    if (round == 1) saveScreenshotIfAsked(screenshot(), QStringLiteral("soak-chats-") + GetParam().name);
    QList<QPointF> chatCards;
    for (const ChatCard& card : kChatCards) chatCards << card.at;
    ASSERT_NO_FATAL_FAILURE(waitForCards(chatCards, *view));
    // A message sent to every chat card; each streams its reply.
    for (const ChatCard& card : kChatCards) {
        const QRect area = view->card(card.at);
        const auto composer = [&](const AccessibilityElement& e) {
            return e.editable && e.frame && e.title == QLatin1String("Message") && area.contains(e.frame->topLeft());
        };
        const std::optional<AccessibilityElement> box = element(composer);
        ASSERT_TRUE(box) << card.title << " shows no composer\n" << story();
        const QString turns = QStringLiteral("turn completed agent=") + rawValue(card.agent);
        // A reply left streaming last round has ended since.
        ASSERT_TRUE(waitUntil([&] { return m_app->count(turns) >= round - 1 || !m_app->isRunning(); }, 60s))
            << card.title << " never finished its last turn\n"
            << story();
        const int before = m_app->count(turns);
        const QString record = m_home.filePath(QString::fromLatin1(card.program) + QStringLiteral(".chat-record"));
        const qsizetype read = chatAgentInputs(record).size();
        const QString message = QStringLiteral("soak round %1").arg(round);
        // Where the composer is once the wait above is over, and typed into once it holds
        // the keys.
        const std::optional<AccessibilityElement> target = steady(composer);
        ASSERT_TRUE(target) << card.title << " shows no composer\n" << story();
        ASSERT_TRUE(click(centre(*target, view->scale)));
        const auto focused = [&](const AccessibilityElement& e) { return composer(e) && e.focused; };
        if (!element(focused)) {
            const QString kept = QDir::temp().filePath(QStringLiteral("soak-run-no-focus.png"));
            screenshot().save(kept);
            FAIL() << card.title << "'s composer never took the keys after a click at "
                   << centre(*target, view->scale).x() << "," << centre(*target, view->scale).y()
                   << "; the screen is kept at " << kept.toStdString() << "\n"
                   << story();
        }
        ASSERT_TRUE(xInput(typingKeys(message)));
        if (!waitUntil(
                [&] {
                    const std::optional<AccessibilityElement> now = element(composer);
                    return now && now->value.value_or(QString()).contains(message);
                },
                20s)) {
            const QString kept = QDir::temp().filePath(QStringLiteral("soak-run-no-draft.png"));
            screenshot().save(kept);
            FAIL() << card.title << "'s draft never held the message; the screen is kept at " << kept.toStdString()
                   << "\n"
                   << story();
        }
        ASSERT_TRUE(xInput({QStringLiteral("Return")}));
        if (card.leftStreaming) {
            ASSERT_TRUE(waitUntil([&] { return chatAgentInputs(record).size() > read || !m_app->isRunning(); }, 60s))
                << card.title << " never read the message\n"
                << story();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return m_app->count(turns) > before || !m_app->isRunning(); }, 60s))
            << card.title << " never finished its turn\n"
            << story();
    }

    // The PNG the last round dropped on the OpenCode chat went with this round's message.
    if (round > 1) {
        const QStringList inputs = chatAgentInputs(m_home.filePath(QStringLiteral("opencode.chat-record")));
        // ACP takes a file as a link to it.
        EXPECT_TRUE(!inputs.isEmpty() && inputs.back().contains(QLatin1String("\"resource_link\"")) &&
                    inputs.back().contains(QLatin1String("shot.png")))
            << "the dropped PNG never reached OpenCode's chat: "
            << inputs.value(inputs.size() - 1).left(400).toStdString();
    }
    // The thumbnail's PNG dropped on the OpenCode chat, held for the next message.
    const QPoint thumbnail = view->card(kChatThumbnail, QSizeF(340, 240)).center();
    ASSERT_TRUE(drag(thumbnail, view->card(kChatCards[1].at).center()));

    // The browser card shows its page.
    ASSERT_TRUE(waitUntil([&] { return pageGroundArea(screenshot()) > 500 || !m_app->isRunning(); }, 30s))
        << "the browser card shows no page\n"
        << story();
    if (round == 1) saveScreenshotIfAsked(screenshot(), QStringLiteral("soak-chats-replied-") + GetParam().name);
    ASSERT_NO_FATAL_FAILURE(zoomOutAndIn());
}

TEST_P(SoakRunTest, EveryKindOfCardWorkedRoundAfterRoundLeavesTheApplicationRunningAndItExitsCleanly) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!PrivateXServer::hasWindowManager())
        GTEST_FAIL() << "needs openbox (scripts/bootstrap installs package openbox)";
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    const int minutes = qEnvironmentVariableIntValue("QM_SOAK_MINUTES");
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(minutes > 0 ? minutes + 5 : 6));
    const SoakCase run = GetParam();

    HttpsFixture fixture;
    ASSERT_TRUE(fixture.isListening());
    fixture.setPage(QStringLiteral("/soak"),
                    pageOnGround(QStringLiteral("Soak"), QStringLiteral("<pre>int main() {}</pre>")));
    ASSERT_NO_FATAL_FAILURE(startDesktop(kSoakScreen));
    ASSERT_TRUE(startWindowManager()) << "openbox did not start";
    AccessibilityBusLauncher accessibility;
    ASSERT_TRUE(accessibility.start(m_display)) << "the accessibility bus did not come up";
    m_reader = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
    ASSERT_NO_FATAL_FAILURE(prepareHome(m_home, QString::fromLatin1(kSoakRunKey)));
    // The wallpaper a user gets, not the still one of the other runs.
    QSettingsUserDefaults(m_home.filePath(QStringLiteral("config/Quillmere/Quillmere.conf")))
        .removeObject(QStringLiteral("wallpaperVideoPath"));
    const ChromiumTrustStore trust(fixture.caFilePath(), m_home.path());
    ASSERT_TRUE(trust.isReady()) << trust.error().toStdString();

    // The captures: a magenta one the view is found by, a green one to draw on.
    const QString shot = m_home.filePath(QStringLiteral("project/shot.png"));
    const QString drawnOn = m_home.filePath(QStringLiteral("project/drawn-on.png"));
    QImage picture(680, 396, QImage::Format_RGB32);
    picture.fill(shotColour);
    ASSERT_TRUE(picture.save(shot, "PNG"));
    picture.fill(kOpenedShotColour);
    ASSERT_TRUE(picture.save(drawnOn, "PNG"));

    for (const TerminalCard& card : kTerminalCards) {
        if (card.agent == AgentKind::shell) continue;
        ASSERT_NO_FATAL_FAILURE(writeDualAgentProgram(m_home, QString::fromLatin1(card.program),
                                                      QString::fromLatin1(card.style),
                                                      QString::fromLatin1(card.chatWord)));
    }
    ASSERT_NO_FATAL_FAILURE(writeScript(m_home.filePath(QStringLiteral("claude.chat-script")), claudeScript()));
    for (const char* acp : {"opencode", "gemini"})
        ASSERT_NO_FATAL_FAILURE(
            writeScript(m_home.filePath(QString::fromLatin1(acp) + QStringLiteral(".chat-script")), acpScript()));

    const QString chats = m_home.filePath(QStringLiteral("chats"));
    ASSERT_TRUE(QDir().mkpath(chats));
    {
        WorkspaceStore workspaces(m_home.support(), m_home.path());
        const auto terminals = workspaces.create(m_home.project(), QStringLiteral("Terminals"));
        const auto chatting = workspaces.create(chats, QStringLiteral("Chat cards"));
        ASSERT_TRUE(terminals.has_value() && chatting.has_value());
        QList<CanvasStoredNode> nodes;
        for (const TerminalCard& card : kTerminalCards)
            nodes << terminalNode(card.agent, QString::fromLatin1(card.title), m_home.project(), card.at,
                                  TerminalPresentationMode::terminal);
        nodes << imageNode(shot, kThumbnail, ImageNodePresentation::thumbnail)
              << imageNode(drawnOn, kOpenedShot, ImageNodePresentation::expanded);
        ASSERT_NO_FATAL_FAILURE(writeLayout(workspaces, terminals->id, nodes));
        nodes.clear();
        for (const ChatCard& card : kChatCards)
            nodes << terminalNode(card.agent, QString::fromLatin1(card.title), chats, card.at,
                                  TerminalPresentationMode::tui);
        CanvasStoredNode browser;
        browser.kind = CanvasStoredNode::browserKind;
        browser.id = QUuid::createUuid();
        browser.url = QStringLiteral("https://pub.quillmere-fixture.net/soak");
        browser.title = QStringLiteral("Soak page");
        browser.x = kBrowser.x();
        browser.y = kBrowser.y();
        browser.width = kCard.width();
        browser.height = kCard.height();
        nodes << browser << imageNode(shot, kChatThumbnail, ImageNodePresentation::thumbnail);
        ASSERT_NO_FATAL_FAILURE(writeLayout(workspaces, chatting->id, nodes));
        ASSERT_TRUE(workspaces.activate(terminals->id).has_value());
    }

    const TlsIdentity identity = TlsIdentity::selfSigned();
    FakeLiveServer server(identity);
    m_app = std::make_unique<AppProcess>(m_home.path());
    showOnDesktop(*m_app, m_home.programs(), run.drawing);
    m_app->useFakeLiveServer(server, identity);
    m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app->setEnvironmentVariable(QString::fromLatin1(browserTestHostsVariable),
                                  QStringLiteral("pub.quillmere-fixture.net=198.51.99.7"));
    m_app->setEnvironmentVariable(QString::fromLatin1(browserTestUpstreamsVariable),
                                  QStringLiteral("198.51.99.7=127.0.0.1:%1").arg(fixture.port()));
    // Chromium's sandbox cannot start as root, and CI runs as root; a user's run keeps it.
    if (geteuid() == 0)
        m_app->setEnvironmentVariable(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    m_app->start({QStringLiteral("--voice-harness")});
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << story();

    QElapsedTimer soaked;
    soaked.start();
    int rounds = 0;
    const auto more = [&] {
        return minutes > 0 ? soaked.elapsed() < qint64(minutes) * 60 * 1000 : rounds < kSuiteRounds;
    };
    while (more()) {
        QElapsedTimer took;
        took.start();
        ASSERT_NO_FATAL_FAILURE(terminalRound(rounds + 1));
        ASSERT_NO_FATAL_FAILURE(switchWorkspace(QStringLiteral("Terminals"), QStringLiteral("Chat cards")));
        ASSERT_NO_FATAL_FAILURE(chatRound(rounds + 1));
        ASSERT_NO_FATAL_FAILURE(switchWorkspace(QStringLiteral("Chat cards"), QStringLiteral("Terminals")));
        ASSERT_TRUE(responsive()) << "the application stopped answering after round " << rounds + 1 << "\n" << story();
        ++rounds;
        tell(QStringLiteral("soak %1: round %2 done in %3 ms (%4 s in all)")
                 .arg(QString::fromLatin1(run.name))
                 .arg(rounds)
                 .arg(took.elapsed())
                 .arg(soaked.elapsed() / 1000));
    }
    tell(QStringLiteral("soak %1: %2 rounds in %3 s, no crash")
             .arg(QString::fromLatin1(run.name))
             .arg(rounds)
             .arg(soaked.elapsed() / 1000));

    m_app->signal(SIGTERM);
    EXPECT_TRUE(m_app->waitForExit(60s));
    EXPECT_EQ(m_app->exitStatus(), QProcess::NormalExit) << story();
    EXPECT_EQ(m_app->exitCode(), 0) << story();
    // The shells' startup folders and the recogniser's files go with the run.
    EXPECT_EQ(m_app->temporaryFilesLeft().toStdString(), "") << story();
}

INSTANTIATE_TEST_SUITE_P(Drawings, SoakRunTest,
                         ::testing::Values(SoakCase{"default", Drawing::platformDefault},
                                           SoakCase{"software", Drawing::software}),
                         [](const ::testing::TestParamInfo<SoakCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qm::test
