// The real application showing a Claude chat card on a private X display, drawn the way a
// user's machine draws it (Qt Quick's default renderer: OpenGL, here Mesa's llvmpipe), and
// once more with the software renderer: a message typed into the composer, the agent's
// streamed Markdown reply with a list, a code block and a diff, the context ring it brings,
// and a permission request with a long command the user denies. The scripted chat agent
// stands in for Claude Code; its record holds everything the card sent it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

#include "AppProcess.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

constexpr char kChatRunKey[] = "AIzaChatCardRunTestKey00000000000000000";
const QSize kChatScreen(1280, 800);

QString streamEvent(const QJsonObject& event) {
    return chatAgentOutput(
        QJsonObject{{QStringLiteral("type"), QStringLiteral("stream_event")}, {QStringLiteral("event"), event}});
}

// The reply, streamed in pieces that cut through its blocks as a model's deltas do.
const QString kReply = QStringLiteral(
    "## Test run\n\nThe suite **passed**: 312 tests in `tests/`.\n\n- fixed the parser\n- added a case for "
    "empty input\n\n```cpp\nint parse(const char* text) {\n    return text ? 1 : 0;\n}\n```\n\n```diff\n"
    "-    return 0;\n+    return text ? 1 : 0;\n```\n\nAll green.");

QStringList streamedReply(const QString& messageID) {
    QStringList steps{
        streamEvent({{QStringLiteral("type"), QStringLiteral("message_start")},
                     {QStringLiteral("message"),
                      QJsonObject{{QStringLiteral("id"), messageID},
                                  {QStringLiteral("usage"), QJsonObject{{QStringLiteral("input_tokens"), 48000}}}}}}),
        streamEvent({{QStringLiteral("type"), QStringLiteral("content_block_start")},
                     {QStringLiteral("index"), 0},
                     {QStringLiteral("content_block"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                   {QStringLiteral("text"), QString()}}}})};
    constexpr qsizetype kPiece = 23;
    for (qsizetype at = 0; at < kReply.size(); at += kPiece) {
        steps << streamEvent(
            {{QStringLiteral("type"), QStringLiteral("content_block_delta")},
             {QStringLiteral("index"), 0},
             {QStringLiteral("delta"), QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                                   {QStringLiteral("text"), kReply.mid(at, kPiece)}}}});
        steps << QStringLiteral("sleep 15");
    }
    steps << streamEvent(
        {{QStringLiteral("type"), QStringLiteral("content_block_stop")}, {QStringLiteral("index"), 0}});
    return steps;
}

QString result() {
    return chatAgentOutput({{QStringLiteral("type"), QStringLiteral("result")},
                            {QStringLiteral("subtype"), QStringLiteral("success")},
                            {QStringLiteral("is_error"), false},
                            {QStringLiteral("stop_reason"), QStringLiteral("end_turn")}});
}

// A command of 30 lines, one of them longer than any card is wide: all of it is what Allow
// would approve, so the request shows it whole, wrapped and scrolled.
QString longCommand() {
    QStringList lines;
    for (int line = 1; line <= 30; ++line) lines << QStringLiteral("echo step %1 >> /tmp/run.log").arg(line);
    lines[12] += QStringLiteral(" && ") + QString(QStringLiteral("tee -a /tmp/run.log ")).repeated(12);
    return lines.join(u'\n');
}

// The agent's one run: the first message answered with the reply, the second with a
// permission request, whose answer it reads before it ends the turn.
QStringList agentScript() {
    QStringList steps{chatAgentOutput({{QStringLiteral("type"), QStringLiteral("system")},
                                       {QStringLiteral("subtype"), QStringLiteral("init")},
                                       {QStringLiteral("session_id"), QStringLiteral("S1")},
                                       {QStringLiteral("model"), QStringLiteral("opus")}}),
                      QStringLiteral("read")};
    steps << streamedReply(QStringLiteral("m1")) << result() << QStringLiteral("read");
    steps << chatAgentOutput(
                 {{QStringLiteral("type"), QStringLiteral("control_request")},
                  {QStringLiteral("request_id"), QStringLiteral("p1")},
                  {QStringLiteral("request"),
                   QJsonObject{{QStringLiteral("subtype"), QStringLiteral("can_use_tool")},
                               {QStringLiteral("tool_name"), QStringLiteral("Bash")},
                               {QStringLiteral("input"), QJsonObject{{QStringLiteral("command"), longCommand()}}}}}})
          << QStringLiteral("read") << result() << QStringLiteral("read");
    return steps;
}

const AccessibilityElement* findElement(const AccessibilityElement& element,
                                        const std::function<bool(const AccessibilityElement&)>& matches) {
    if (matches(element)) return &element;
    for (const AccessibilityElement& child : element.children)
        if (const AccessibilityElement* found = findElement(child, matches)) return found;
    return nullptr;
}

struct ChatRunCase {
    const char* name;
    Drawing drawing;
};

// A run with one Claude chat card read through the accessibility bus.
class ChatRunBase : public DesktopRunTest {
protected:
    // The first element of the application's windows that matches, within 30 s.
    std::optional<AccessibilityElement> element(const std::function<bool(const AccessibilityElement&)>& matches) {
        std::optional<AccessibilityElement> found;
        waitUntil(
            [&] {
                const auto trees = m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000});
                if (!trees) return false;
                for (const AccessibilityWindowTree& tree : *trees)
                    if (const AccessibilityElement* match = findElement(tree.root, matches)) {
                        found = *match;
                        return true;
                    }
                return !m_app->isRunning();
            },
            30s);
        if (!found && m_app->isRunning()) std::printf("no such element among:\n%s", qPrintable(describeTrees()));
        return found;
    }
    // Whether an element of the application's windows matches now.
    bool showsNow(const std::function<bool(const AccessibilityElement&)>& matches) {
        const auto trees = m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000});
        if (!trees) return false;
        return std::ranges::any_of(
            *trees, [&](const AccessibilityWindowTree& tree) { return findElement(tree.root, matches) != nullptr; });
    }
    QString describeTrees() {
        QString out;
        const std::function<void(const AccessibilityElement&, int)> describe = [&](const AccessibilityElement& e,
                                                                                   int depth) {
            out += QString(depth * 2, u' ') + e.role + u' ' + e.title + u'|' + e.value.value_or(QString()) +
                   (e.hidden ? QStringLiteral(" hidden") : QString()) + u'\n';
            for (const AccessibilityElement& child : e.children) describe(child, depth + 1);
        };
        if (const auto trees = m_reader->windowTrees(m_app->pid(), AccessibilityTreeLimits{.maxNodes = 20000}))
            for (const AccessibilityWindowTree& tree : *trees) describe(tree.root, 0);
        return out;
    }
    // Types `text` into the composer once it stays put (the restored card is still being
    // fitted into the window) and sends it once the draft holds it; false when it never did.
    bool send(const QString& text) {
        const auto composer = [](const AccessibilityElement& e) {
            return e.editable && e.frame && !e.hidden && e.title == QLatin1String("Message");
        };
        std::optional<QRect> settled;
        const bool still = waitUntil(
            [&] {
                const std::optional<AccessibilityElement> now = element(composer);
                const bool same = now && settled == now->frame;
                settled = now ? now->frame : std::nullopt;
                if (!same) waitUntil([] { return false; }, 300ms);
                return same;
            },
            30s);
        if (!still || !click(settled->center()) || !xInput(typingKeys(text))) return false;
        if (!waitUntil(
                [&] {
                    const std::optional<AccessibilityElement> now = element(composer);
                    return now && now->value.value_or(QString()).contains(text);
                },
                20s)) {
            std::printf("the draft never held the message:\n%s", qPrintable(describeTrees()));
            return false;
        }
        return xInput({QStringLiteral("Return")});
    }

    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<AppProcess> m_app;
};

class ChatCardRunTest : public ChatRunBase, public ::testing::WithParamInterface<ChatRunCase> {};

TEST_P(ChatCardRunTest, AMarkdownReplyAndALongPermissionRequestShowAndTheDenialReachesTheAgent) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));
    const ChatRunCase run = GetParam();

    ASSERT_NO_FATAL_FAILURE(startDesktop(kChatScreen));
    AccessibilityBusLauncher accessibility;
    ASSERT_TRUE(accessibility.start(m_display)) << "the accessibility bus did not come up";
    m_reader = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kChatRunKey)));
    const QString script = home.filePath(QStringLiteral("claude.script"));
    const QString record = home.filePath(QStringLiteral("claude.record"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((agentScript().join(u'\n') + u'\n').toUtf8());
    }
    ASSERT_NO_FATAL_FAILURE(writeChatAgentProgram(home.programs(), QStringLiteral("claude")));
    ASSERT_NO_FATAL_FAILURE(
        writeCanvas(home, {{QStringLiteral("Nova"), AgentKind::claude, {}, TerminalPresentationMode::tui}}));

    m_app = std::make_unique<AppProcess>(home.path());
    showOnDesktop(*m_app, home.programs(), run.drawing);
    m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app->setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_SCRIPT"), script);
    m_app->setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_RECORD"), record);
    m_app->start();
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << m_app->log().toStdString();
    const auto inputs = [&] { return chatAgentInputs(record); };

    // The user types a message into the card's composer and sends it with Return.
    ASSERT_TRUE(send(QStringLiteral("run the tests"))) << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return inputs().size() >= 1 || !m_app->isRunning(); }, 30s))
        << "the agent read no message\n"
        << m_app->log().toStdString();
    ASSERT_TRUE(m_app->isRunning()) << m_app->log().toStdString();
    EXPECT_TRUE(inputs().front().contains(QLatin1String("run the tests"))) << inputs().front().toStdString();

    // The reply streams to its end and the card draws it: the code block's box shows.
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("turn completed agent=claude"), 30s)) << m_app->log().toStdString();
    EXPECT_TRUE(element([](const AccessibilityElement& e) {
        return e.frame && !e.hidden && e.title.startsWith(QLatin1String("Context"));
    })) << "the context ring never showed";
    ASSERT_TRUE(m_app->isRunning()) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("chat-run-reply-") + QString::fromLatin1(run.name));

    // A second message brings the permission request, the long command whole in its box.
    ASSERT_TRUE(send(QStringLiteral("clean up"))) << m_app->log().toStdString();
    const std::optional<AccessibilityElement> deny = element(
        [](const AccessibilityElement& e) { return e.pressable && e.frame && e.title == QLatin1String("Deny"); });
    ASSERT_TRUE(deny && deny->frame) << "the permission request never showed\n" << m_app->log().toStdString();
    EXPECT_TRUE(element([](const AccessibilityElement& e) {
        return e.frame && !e.hidden && e.title == QLatin1String("Permission request: Bash");
    })) << "the request's card never showed";
    saveScreenshotIfAsked(screenshot(), QStringLiteral("chat-run-permission-") + QString::fromLatin1(run.name));
    ASSERT_TRUE(click(deny->frame->center()));
    ASSERT_TRUE(waitUntil([&] { return inputs().size() >= 3 || !m_app->isRunning(); }, 30s))
        << "the agent read no answer\n"
        << m_app->log().toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(inputs()[2].toUtf8()).object();
    const QJsonObject response = answer.value(QLatin1String("response")).toObject();
    EXPECT_EQ(response.value(QLatin1String("request_id")).toString().toStdString(), "p1");
    EXPECT_EQ(
        response.value(QLatin1String("response")).toObject().value(QLatin1String("behavior")).toString().toStdString(),
        "deny");

    ASSERT_TRUE(m_app->isRunning()) << m_app->log().toStdString();
    m_app->signal(SIGTERM);
    EXPECT_TRUE(m_app->waitForExit(30s));
    EXPECT_EQ(m_app->exitStatus(), QProcess::NormalExit) << m_app->log().toStdString();
    EXPECT_EQ(m_app->exitCode(), 0) << m_app->log().toStdString();
}

// The agent's run while the user is away: the message read, then, once the test's go-ahead
// file is there, a request to edit a file, whose answer it reads before it ends the turn.
QStringList awayScript(const QString& goAhead) {
    const QJsonObject edit{{QStringLiteral("file_path"), QStringLiteral("/tmp/project/parser.cpp")},
                           {QStringLiteral("old_string"), QStringLiteral("return 0;")},
                           {QStringLiteral("new_string"), QStringLiteral("return text ? 1 : 0;")}};
    return {chatAgentOutput({{QStringLiteral("type"), QStringLiteral("system")},
                             {QStringLiteral("subtype"), QStringLiteral("init")},
                             {QStringLiteral("session_id"), QStringLiteral("S2")},
                             {QStringLiteral("model"), QStringLiteral("opus")}}),
            QStringLiteral("read"),
            QStringLiteral("wait-file ") + goAhead,
            chatAgentOutput(
                {{QStringLiteral("type"), QStringLiteral("control_request")},
                 {QStringLiteral("request_id"), QStringLiteral("p2")},
                 {QStringLiteral("request"), QJsonObject{{QStringLiteral("subtype"), QStringLiteral("can_use_tool")},
                                                         {QStringLiteral("tool_name"), QStringLiteral("Edit")},
                                                         {QStringLiteral("input"), edit}}}}),
            QStringLiteral("read"),
            result(),
            QStringLiteral("read")};
}

// The needs-you kind's yellow, which the rail's card and the bell's badge take.
const QRgb kNeedsYouYellow = qRgb(255, 199, 64);

// The bounds of `colour` in `area` of the screen; empty when it is not there.
QRect colourIn(const QImage& screen, const QRect& area, QRgb colour) {
    const auto near = [colour](QRgb pixel) {
        return std::abs(qRed(pixel) - qRed(colour)) <= 8 && std::abs(qGreen(pixel) - qGreen(colour)) <= 8 &&
               std::abs(qBlue(pixel) - qBlue(colour)) <= 8;
    };
    QRect found;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (near(screen.pixel(x, y))) found |= QRect(x, y, 1, 1);
    return found;
}

using ChatAttentionRunTest = ChatRunBase;

// Drawn as a user's machine draws it (Qt Quick's default renderer). With QM_LIVE_CLAUDE naming
// the real Claude Code, as scripts/live-agent-check runs it against its fake model service
// (QM_FAKE_LOG its request log), the card runs that instead of the scripted agent.
TEST_F(ChatAttentionRunTest, APermissionAskedWhileTheGalleryShowsIsToldOnTheRailTheBellAndTheInbox) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    ASSERT_NO_FATAL_FAILURE(startDesktop(kChatScreen));
    AccessibilityBusLauncher accessibility;
    ASSERT_TRUE(accessibility.start(m_display)) << "the accessibility bus did not come up";
    m_reader = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
    RunHome home;
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, QString::fromLatin1(kChatRunKey)));
    const QString script = home.filePath(QStringLiteral("claude.script"));
    const QString record = home.filePath(QStringLiteral("claude.record"));
    const QString live = qEnvironmentVariable("QM_LIVE_CLAUDE");
    const QString requests = qEnvironmentVariable("QM_FAKE_LOG");
    // The real agent's model service holds its answer for a go-ahead beside its log.
    const QString goAhead = live.isEmpty() ? home.filePath(QStringLiteral("go-ahead"))
                                           : QFileInfo(requests).dir().filePath(QStringLiteral("gallery-shown"));
    QFile::remove(goAhead);
    // Whether the model service was asked with `text` after the first `from` bytes of its log.
    const auto requested = [&](const QString& text, qint64 from = 0) {
        QFile file(requests);
        return file.open(QIODevice::ReadOnly) && file.seek(from) && file.readAll().contains(text.toUtf8());
    };
    if (live.isEmpty()) {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((awayScript(goAhead).join(u'\n') + u'\n').toUtf8());
        ASSERT_NO_FATAL_FAILURE(writeChatAgentProgram(home.programs(), QStringLiteral("claude")));
    } else {
        ASSERT_FALSE(requests.isEmpty()) << "QM_LIVE_CLAUDE needs QM_FAKE_LOG";
        QFile file(home.programs() + QStringLiteral("/claude"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' \"$@\"\n").arg(live).toUtf8());
        file.close();
        ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
    }
    ASSERT_NO_FATAL_FAILURE(
        writeCanvas(home, {{QStringLiteral("Nova"), AgentKind::claude, {}, TerminalPresentationMode::tui}}));

    m_app = std::make_unique<AppProcess>(home.path());
    showOnDesktop(*m_app, home.programs(), Drawing::platformDefault);
    m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_app->setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_SCRIPT"), script);
    m_app->setEnvironmentVariable(QStringLiteral("SCRIPTED_CHAT_AGENT_RECORD"), record);
    m_app->start();
    ASSERT_TRUE(m_app->waitForLog(QStringLiteral("event=bootstrap"), 40s)) << m_app->log().toStdString();
    const auto inputs = [&] { return chatAgentInputs(record); };

    // The real agent's model asks for its shell tool once the go-ahead is there.
    const QString message = live.isEmpty()
                                ? QStringLiteral("tidy the parser")
                                : QStringLiteral("tidy the parser [[tool touch tidied]] [[after gallery-shown]]");
    ASSERT_TRUE(send(message)) << m_app->log().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return (live.isEmpty() ? inputs().size() >= 1 : requested(message)) || !m_app->isRunning(); }, 60s))
        << "the agent read no message\n"
        << m_app->log().toStdString();

    // The user leaves for the gallery; only then does the agent ask.
    const auto shown = [](const AccessibilityElement& e) { return e.frame && !e.hidden; };
    const std::optional<AccessibilityElement> allWorkspaces = element([&](const AccessibilityElement& e) {
        return shown(e) && e.pressable && e.title == QLatin1String("Show all workspaces");
    });
    ASSERT_TRUE(allWorkspaces) << m_app->log().toStdString();
    ASSERT_TRUE(click(allWorkspaces->frame->center()));
    // The active workspace's card in the gallery, and its Open button.
    const auto openProject = [&](const AccessibilityElement& e) {
        return shown(e) && e.pressable && e.title == QLatin1String("Open");
    };
    ASSERT_TRUE(element(openProject)) << "the gallery never showed\n" << m_app->log().toStdString();
    {
        QFile file(goAhead);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // A card on the rail over the gallery says the agent needs the user.
    const auto railCard = [&](const AccessibilityElement& e) {
        return shown(e) && e.pressable && e.title.startsWith(QLatin1String("Claude Code needs you. Nova"));
    };
    const std::optional<AccessibilityElement> card = element(railCard);
    ASSERT_TRUE(card) << "no attention card over the gallery\n" << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("chat-attention-gallery"));
    // The card goes by itself; the event stays in the inbox.
    ASSERT_TRUE(waitUntil([&] { return !showsNow(railCard) || !m_app->isRunning(); }, 30s));

    // Back on the canvas the bell counts one, and its inbox holds the event's row.
    const std::optional<AccessibilityElement> back = element(openProject);
    ASSERT_TRUE(back) << m_app->log().toStdString();
    ASSERT_TRUE(click(back->frame->center()));
    const auto bell = [&](const AccessibilityElement& e) {
        return shown(e) && e.pressable && e.title == QLatin1String("Agent updates");
    };
    const std::optional<AccessibilityElement> bellButton = element(bell);
    ASSERT_TRUE(bellButton) << m_app->log().toStdString();
    // The badge is drawn, not read out (the bell's description says "1 unread"): it is looked
    // at, above the bell, in the needs-you colour, one digit wide, once the canvas faded in.
    const QRect aboveBell(bellButton->frame->left() - 6, bellButton->frame->top() - 12, bellButton->frame->width() + 22,
                          14);
    QImage toolbar;
    QRect badge;
    EXPECT_TRUE(waitUntil(
        [&] {
            toolbar = screenshot();
            badge = colourIn(toolbar, aboveBell, kNeedsYouYellow);
            return badge.width() >= 11;
        },
        20s))
        << "no badge on the bell";
    saveScreenshotIfAsked(toolbar, QStringLiteral("chat-attention-bell"));
    EXPECT_LE(badge.width(), 19) << "the badge counts more than one digit";
    ASSERT_TRUE(click(bellButton->frame->center()));
    const std::optional<AccessibilityElement> row = element(railCard);
    ASSERT_TRUE(row) << "no row in the inbox\n" << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("chat-attention-inbox"));

    // Opening the row brings the card forward with the request still waiting there.
    ASSERT_TRUE(click(row->frame->center()));
    EXPECT_TRUE(m_app->waitForLog(QStringLiteral("event=jump_focused"), 30s)) << m_app->log().toStdString();
    const std::optional<AccessibilityElement> deny = element(
        [&](const AccessibilityElement& e) { return shown(e) && e.pressable && e.title == QLatin1String("Deny"); });
    ASSERT_TRUE(deny) << "the request was not on the opened card\n" << m_app->log().toStdString();
    const qint64 beforeAnswer = QFileInfo(requests).size();
    ASSERT_TRUE(click(deny->frame->center()));
    if (live.isEmpty()) {
        ASSERT_TRUE(waitUntil([&] { return inputs().size() >= 2 || !m_app->isRunning(); }, 30s))
            << "the agent read no answer\n"
            << m_app->log().toStdString();
        EXPECT_TRUE(inputs()[1].contains(QLatin1String("\"deny\""))) << inputs()[1].toStdString();
    } else {
        // The real agent tells its model the tool was refused.
        EXPECT_TRUE(waitUntil(
            [&] { return requested(QStringLiteral("\"is_error\":true"), beforeAnswer) || !m_app->isRunning(); }, 60s))
            << m_app->log().toStdString();
    }

    ASSERT_TRUE(m_app->isRunning()) << m_app->log().toStdString();
    m_app->signal(SIGTERM);
    EXPECT_TRUE(m_app->waitForExit(30s));
    EXPECT_EQ(m_app->exitCode(), 0) << m_app->log().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Drawings, ChatCardRunTest,
                         ::testing::Values(ChatRunCase{"default", Drawing::platformDefault},
                                           ChatRunCase{"software", Drawing::software}),
                         [](const ::testing::TestParamInfo<ChatRunCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qm::test
