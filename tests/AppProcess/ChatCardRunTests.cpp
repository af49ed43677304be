// The real application showing a Claude chat card on a private X display, drawn the way a
// user's machine draws it (Qt Quick's default renderer: OpenGL, here Mesa's llvmpipe), and
// once more with the software renderer: a message typed into the composer, the agent's
// streamed Markdown reply with a list, a code block and a diff, the context ring it brings,
// and a permission request with a long command the user denies. The scripted chat agent
// stands in for Claude Code; its record holds everything the card sent it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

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

// One line the scripted agent writes: `record` as compact JSON, its backslashes kept for
// the agent's own escapes.
QString out(const QJsonObject& record) {
    const QString json = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    return QStringLiteral("out ") + QString(json).replace(u'\\', QStringLiteral("\\\\")) + QStringLiteral("\\n");
}

QString streamEvent(const QJsonObject& event) {
    return out(QJsonObject{{QStringLiteral("type"), QStringLiteral("stream_event")}, {QStringLiteral("event"), event}});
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
    return out({{QStringLiteral("type"), QStringLiteral("result")},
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
    QStringList steps{out({{QStringLiteral("type"), QStringLiteral("system")},
                           {QStringLiteral("subtype"), QStringLiteral("init")},
                           {QStringLiteral("session_id"), QStringLiteral("S1")},
                           {QStringLiteral("model"), QStringLiteral("opus")}}),
                      QStringLiteral("read")};
    steps << streamedReply(QStringLiteral("m1")) << result() << QStringLiteral("read");
    steps << out({{QStringLiteral("type"), QStringLiteral("control_request")},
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

class ChatCardRunTest : public DesktopRunTest, public ::testing::WithParamInterface<ChatRunCase> {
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
    bool click(QPoint at) { return xInput({QStringLiteral("click:%1,%2").arg(at.x()).arg(at.y())}); }

    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<AppProcess> m_app;
};

TEST_P(ChatCardRunTest, AMarkdownReplyAndALongPermissionRequestShowAndTheDenialReachesTheAgent) {
    if (const auto missing = missingTool()) GTEST_SKIP() << missing->toStdString();
    if (!AccessibilityBusLauncher::isInstalled()) GTEST_SKIP() << "needs at-spi-bus-launcher (package at-spi2-core)";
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

INSTANTIATE_TEST_SUITE_P(Drawings, ChatCardRunTest,
                         ::testing::Values(ChatRunCase{"default", Drawing::platformDefault},
                                           ChatRunCase{"software", Drawing::software}),
                         [](const ::testing::TestParamInfo<ChatRunCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qm::test
