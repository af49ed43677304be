#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasCamera.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Store/ManualTerminalAgentInstallCoordinator.h"
#include "Core/Attention/ErrorCenter.h"
#include "Platform/Linux/QtImageCodec.h"
#include "Support/AgentChatSessionState.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Common/MotionBeat.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/ChatCardViewFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::tuichatviewtests {
namespace {

// What a text view shows: a reply's rich text read as its plain text.
QString tuiShownText(const QQuickItem* item) {
    if (auto* document = item->property("textDocument").value<QQuickTextDocument*>())
        return document->textDocument()->toPlainText();
    return item->property("text").toString();
}

using namespace std::chrono_literals;

QList<QQuickItem*> shownItems(QQuickItem* root, const QString& name) {
    const QList<QQuickItem*> all = itemsNamed(root, name);
    QList<QQuickItem*> shown;
    for (QQuickItem* item : all)
        if (item->isVisible()) shown.append(item);
    return shown;
}

AgentPermissionOption option(const QString& id, const QString& label, AgentPermissionOptionKind kind) {
    return AgentPermissionOption{.id = id, .label = label, .kind = kind};
}

// A request as Claude Code asks it: allow once, for the session, or deny.
AgentPermissionRequest bashRequest(const QString& id, const QString& command) {
    AgentPermissionRequest request;
    request.id = id;
    request.title = QStringLiteral("Bash");
    request.detail = command;
    request.options = {
        option(id + QStringLiteral("-once"), QStringLiteral("Allow once"), AgentPermissionOptionKind::allowOnce),
        option(id + QStringLiteral("-session"), QStringLiteral("Allow for session"),
               AgentPermissionOptionKind::allowAlways),
        option(id + QStringLiteral("-deny"), QStringLiteral("Deny"), AgentPermissionOptionKind::rejectOnce)};
    return request;
}

AgentChatEvent asks(const AgentPermissionRequest& request) {
    return AgentChatEvent(AgentChatEvent::PermissionRequested{.messageID = QStringLiteral("a1"), .request = request});
}

AgentChatEvent question(const QString& id, const QString& title) {
    return AgentChatEvent(AgentChatEvent::QuestionRequested{
        .request = AgentChatQuestionRequest{.id = id, .title = title, .fields = {}, .method = {}}});
}

// A Claude chat card of the real canvas screen whose chat is a real session over scripted adapters.
template <QmlHarness::Motion motion>
class ChatView : public test::ChatCardViewFixture<motion> {
protected:
    using Base = test::ChatCardViewFixture<motion>;
    using Base::chat;
    using Base::part;
    using Base::ui;

    bool shows(const QString& name) const {
        QQuickItem* item = part(name);
        return item && item->isVisible();
    }
    void setStatus(AgentChatStatus status) {
        test::editTranscript(*chat, [&](AgentChatTranscript& edited) { edited.status = std::move(status); });
        Q_EMIT chat->changed();
        ui.settle();
    }
    void press(int key) { QTest::keyClick(ui.window(), Qt::Key(key)); }
};
using ChatViewFixture = ChatView<QmlHarness::Motion::reduced>;
using FullMotionChatViewFixture = ChatView<QmlHarness::Motion::full>;

TEST_F(ChatViewFixture, TheExitNoticeShowsOnlyOnceTheAgentHasExitedAndRetriesTheConversation) {
    const struct {
        const char* name;
        AgentChatStatus status;
        bool notice;
    } cases[] = {
        {"idle", AgentChatStatus::idle(), false},
        {"working", AgentChatStatus::working(), false},
        {"failed", AgentChatStatus::failed(QStringLiteral("no network")), false},
        {"exited", AgentChatStatus::exited(), true},
    };
    for (const auto& c : cases) {
        setStatus(c.status);
        EXPECT_EQ(shows(QStringLiteral("agentChatExitNotice")), c.notice) << c.name;
        EXPECT_EQ(shows(QStringLiteral("agentChatRetryConversation")), c.notice) << c.name;
    }
    EXPECT_EQ(part(QStringLiteral("agentChatExitNoticeText"))->property("text").toString(),
              QStringLiteral("Your conversation and draft are preserved."));
    EXPECT_EQ(part(QStringLiteral("agentChatRetryConversation"))->property("text").toString(),
              QStringLiteral("Retry conversation"));
    // The transcript gives up the notice's height and nothing else.
    const double composer = part(QStringLiteral("agentChatComposerSlot"))->height();
    const double notice = part(QStringLiteral("agentChatExitNotice"))->height();
    EXPECT_GT(notice, 20);
    const double strip = part(QStringLiteral("agentSessionStrip"))->height();
    EXPECT_NEAR(part(QStringLiteral("agentChatTranscript"))->height(),
                node.size.height() - 36 - strip - composer - notice, 40);

    adapter().running = false;
    const qsizetype made = adapters.made.size();
    ui.click(part(QStringLiteral("agentChatRetryConversation")));
    ASSERT_TRUE(ui.runUntil([&] { return adapters.made.size() == made + 1 && adapter().starts == 1; }));
    ASSERT_TRUE(ui.runUntil([&] { return !shows(QStringLiteral("agentChatExitNotice")); }));
}

// A wheel past either end of the messages stays in the card: the canvas under it does not
// pan. Ctrl with the wheel still zooms the canvas, and beside the card the wheel pans it.
TEST_F(ChatViewFixture, TheWheelPastTheEndOfTheMessagesLeavesTheCanvasWhereItIs) {
    CanvasCamera& camera = ui.canvas->camera();
    const QPointF over = ui.sceneRect(part(QStringLiteral("agentChatMessages"))).center();
    const QSizeF offset = camera.offset();
    for (const int notch : {120, -120, 360}) {
        ui.wheel(over, QPoint(0, notch));
        EXPECT_EQ(camera.offset(), offset) << notch;
    }
    EXPECT_EQ(camera.scale(), 1);

    ui.wheel(over, QPoint(0, 120), Qt::ControlModifier);
    EXPECT_NE(camera.scale(), 1) << "Ctrl with the wheel zooms the canvas";
    const QSizeF zoomed = camera.offset();
    const QRectF cardBox = ui.sceneRect(card());
    ui.wheel(QPointF(cardBox.right() + 100, cardBox.center().y()), QPoint(0, 120));
    EXPECT_NE(camera.offset(), zoomed) << "beside the card the wheel pans";
}

TEST_F(ChatViewFixture, QuestionCardsShowTheirTitlesKeyedByTheStartThatAskedThemInAtMost260) {
    EXPECT_FALSE(shows(QStringLiteral("agentChatQuestions")));
    EXPECT_EQ(part(QStringLiteral("agentChatQuestions"))->height(), 0);
    const QString generation = QString::number(chat->questionGeneration());
    report(question(QStringLiteral("q1"), QStringLiteral("Which <b>branch</b>?")));
    report(question(QStringLiteral("q2"), QStringLiteral("Run the migrations?")));
    const QList<QQuickItem*> lines = {part(QStringLiteral("agentChatQuestion-") + generation + QStringLiteral("-q1")),
                                      part(QStringLiteral("agentChatQuestion-") + generation + QStringLiteral("-q2"))};
    ASSERT_NE(lines[0], nullptr);
    ASSERT_NE(lines[1], nullptr);
    QQuickItem* title = itemNamed(lines[0], QStringLiteral("agentQuestionTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Which <b>branch</b>?"));
    EXPECT_EQ(title->property("textFormat").toInt(), int(Qt::PlainText));
    EXPECT_LT(ui.sceneRect(lines[0]).top(), ui.sceneRect(lines[1]).top());
    const double few = part(QStringLiteral("agentChatQuestions"))->height();
    EXPECT_GT(few, 0);
    EXPECT_LT(few, 260);

    // Many questions scroll inside 260; the transcript keeps the rest of the card.
    for (int i = 3; i < 30; ++i) report(question(QStringLiteral("q%1").arg(i), QStringLiteral("Question %1").arg(i)));
    QQuickItem* area = part(QStringLiteral("agentChatQuestions"));
    EXPECT_EQ(area->height(), 260);
    EXPECT_GT(area->property("contentHeight").toDouble(), 260);
    const double composer = part(QStringLiteral("agentChatComposerSlot"))->height();
    const double strip = part(QStringLiteral("agentSessionStrip"))->height();
    EXPECT_EQ(strip, 34);
    EXPECT_NEAR(part(QStringLiteral("agentChatTranscript"))->height() + strip + 260 + composer,
                part(QStringLiteral("agentTUIChat"))->height(), 1);

    // After the session starts again the same questions are new cards.
    const QList<AgentChatQuestionRequest> pending = chat->pendingQuestions();
    chat->stop();
    QCoro::waitFor(chat->start());
    ui.settle();
    for (const AgentChatQuestionRequest& asked : pending) report(question(asked.id, asked.title));
    const QString next = QString::number(chat->questionGeneration());
    ASSERT_NE(next, generation);
    EXPECT_EQ(part(QStringLiteral("agentChatQuestion-") + generation + QStringLiteral("-q1")), nullptr);
    EXPECT_NE(part(QStringLiteral("agentChatQuestion-") + next + QStringLiteral("-q1")), nullptr);
}

// Where the keys are decides whether Return or Escape answers a pending request.
TEST_F(ChatViewFixture, ReturnAndEscapeAnswerOnlyTheOneButtonTheyCarryWhileTheChatHoldsTheKeys) {
    report(asks(bashRequest(QStringLiteral("p1"), QStringLiteral("npm test"))));
    ASSERT_TRUE(shows(QStringLiteral("agentPermissionPending")));
    const auto answers = [this] {
        QStringList ids;
        for (const auto& [request, chosen] : adapter().permissionAnswers) ids << chosen.id;
        return ids;
    };

    // The composer's Return sends (here nothing, as the draft is empty) and answers nothing.
    QQuickItem* editor = part(QStringLiteral("composerTextArea"));
    ui.click(editor);
    ASSERT_TRUE(editor->hasActiveFocus());
    press(Qt::Key_Return);
    press(Qt::Key_Escape);
    // So does the search field's.
    ui.click(part(QStringLiteral("agentChatSearchField")));
    press(Qt::Key_Return);
    EXPECT_EQ(answers(), QStringList());

    // A press on the card outside the composer and its text fields hands the keys to the chat.
    ui.click(part(QStringLiteral("agentPermissionPending")));
    ui.settle();
    EXPECT_FALSE(editor->hasActiveFocus());
    press(Qt::Key_Return);
    EXPECT_EQ(answers(), QStringList{QStringLiteral("p1-once")});
    press(Qt::Key_Escape);
    EXPECT_EQ(answers(), (QStringList{QStringLiteral("p1-once"), QStringLiteral("p1-deny")}));
    // A modified Return is no answer.
    QTest::keyClick(ui.window(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(answers().size(), 2);

    // Two cards pending: each key is carried twice, and answers neither.
    report(asks(bashRequest(QStringLiteral("p2"), QStringLiteral("make"))));
    ASSERT_EQ(shownItems(card(), QStringLiteral("agentPermissionPending")).size(), 2);
    part(QStringLiteral("agentTUIChatKeys"))->forceActiveFocus();
    press(Qt::Key_Return);
    press(Qt::Key_Escape);
    EXPECT_EQ(answers().size(), 2);
    // Each still answers by a click.
    const QList<QQuickItem*> once = shownItems(card(), QStringLiteral("agentPermissionButton-allowOnce"));
    ASSERT_EQ(once.size(), 2);
    ui.click(once.last());
    EXPECT_EQ(answers().last(), QStringLiteral("p2-once"));
}

TEST_F(ChatViewFixture, ThePendingCardHoldsItsBorderStillUnderReducedMotion) {
    report(asks(bashRequest(QStringLiteral("p1"), QStringLiteral("npm test"))));
    QQuickItem* pending = part(QStringLiteral("agentPermissionPending"));
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->property("pulsing").toBool());
}

TEST_F(FullMotionChatViewFixture, ThePendingCardPulsesUntilItIsAnswered) {
    report(asks(bashRequest(QStringLiteral("p1"), QStringLiteral("npm test"))));
    QQuickItem* pending = part(QStringLiteral("agentPermissionPending"));
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(pending->property("pulsing").toBool());
    // The border fades from 0.6 to 0.25 and back, 1.1 s each way eased in and out, stepping on
    // the beat every motion on screen shares and still between two beats.
    const auto* beat = pending->findChild<MotionBeat*>();
    QQuickItem* border = part(QStringLiteral("agentPermissionBorder"));
    ASSERT_TRUE(beat && border);
    const auto alpha = [&] {
        return border->property("border").value<QObject*>()->property("color").value<QColor>().alphaF();
    };
    const auto swing = [](double elapsed) {
        const double t = std::fmod(elapsed, 2200);
        const double q = std::fmod(t, 1100) / 1100;
        const double eased = q < 0.5 ? 2 * q * q : 1 - 2 * (1 - q) * (1 - q);
        return t < 1100 ? eased : 1 - eased;
    };
    // From a beat: other motions on screen may have started the beats' timer before this one.
    const double started = beat->elapsed();
    for (int waited = 0; beat->elapsed() == started && waited < 100; ++waited) {
        ui.clock.advance(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
    }
    ASSERT_NE(beat->elapsed(), started) << "the pulse takes no beat";
    double lowest = 1;
    for (int step = 0; step < 23; ++step) {
        const double before = alpha();
        ui.clock.advance(MotionBeat::interval - std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        EXPECT_EQ(alpha(), before) << "still between two beats";
        ui.clock.advance(std::chrono::milliseconds(1));
        QCoreApplication::processEvents();
        EXPECT_NEAR(alpha(), 0.6 - 0.35 * swing(beat->elapsed()), 1.0 / 255) << beat->elapsed();
        lowest = std::min(lowest, double(alpha()));
    }
    EXPECT_LT(lowest, 0.3) << "over a whole swing the border fades to its far end";
    report(AgentChatEvent(
        AgentChatEvent::PermissionResolved{.requestID = QStringLiteral("p1"), .resolution = QStringLiteral("Deny")}));
    ASSERT_TRUE(shows(QStringLiteral("agentPermissionReceipt")));
    EXPECT_FALSE(pending->property("pulsing").toBool());
}

// --- The whole road through a real agent process ------------------------------------

QString claudeOut(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }

// The local time zone fixed for the test's length: two hours east of UTC, no rules.
class FixedTimeZone {
public:
    FixedTimeZone() : m_previous(qEnvironmentVariableIsSet("TZ") ? std::optional(qgetenv("TZ")) : std::nullopt) {
        qputenv("TZ", "QMT-2");
        tzset();
    }
    ~FixedTimeZone() {
        if (m_previous) {
            qputenv("TZ", *m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    FixedTimeZone(const FixedTimeZone&) = delete;
    FixedTimeZone& operator=(const FixedTimeZone&) = delete;

private:
    std::optional<QByteArray> m_previous;
};

// Claude Code from the Add menu, switched to TUI, talked to from its card's composer and
// answered from its permission card, with the scripted agent as `claude` on the login
// shell's PATH, started through real zsh by the real adapter.
TEST(ClaudeChatCard, TalksFromTheComposerAndAnswersAPermissionOnceFromItsCard) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const FixedTimeZone zone;
    const QString echo = QStringLiteral(
        R"(field uuid {"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user","content":[{"type":"text","text":"run the tests"}]}}\n)");
    test::ScriptedAgentHome agent({{
        claudeOut(R"({"type":"system","subtype":"init","session_id":"S1","model":"opus"})"),
        QStringLiteral("read"),
        echo,
        claudeOut(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m1"}}})"),
        claudeOut(
            R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}}})"),
        claudeOut(
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"I'll run "}}})"),
        claudeOut(
            R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"them."}}})"),
        claudeOut(R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"),
        claudeOut(R"({"type":"control_request","request_id":"p1","request":{"subtype":"can_use_tool",)"
                  R"("tool_name":"Bash","input":{"command":"npm test"}}})"),
        QStringLiteral("read"),
        QStringLiteral("read"),
    }});
    QTemporaryDir bin;
    ASSERT_TRUE(QFile::link(test::kScriptedChatAgent, bin.filePath(QStringLiteral("claude"))));
    {
        QFile rc(agent.home.filePath(QStringLiteral(".zshrc")));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write("export PATH='" + QFile::encodeName(bin.path()) + "'\n");
    }
    test::CategoryLog log("com.quillmere.app.agent-chat");
    {
        QmlHarness ui;
        ui.terminals->setHomeDirectory(agent.home.path());
        ui.canvas->agents().setHomeDirectory(agent.home.path());
        ui.chats->sessionFactory = nullptr;
        ui.chats->services = AgentChatServices{
            .makeAdapter =
                [&ui](const AgentChatLaunchContext& context) {
                    return AgentChatAdapterFactory::make(context, ui.clock, std::make_shared<QtImageCodec>());
                },
            .executable = [&ui](AgentKind kind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
                auto resolving = ui.terminals->prepareExecutable(kind);
                co_return co_await std::move(resolving);
            },
            .catalog = nullptr,
            .taskSink = {},
            .clock = &ui.clock,
            .homeDirectory = agent.home.path(),
            .resumeBlockReason = [](AgentKind, const QString&, const QString&) { return std::optional<QString>(); }};
        ui.openAgent = [&ui](AgentKind kind) {
            (void)ManualTerminalAgentInstallCoordinator::open(kind, ui.home.path(), std::nullopt, *ui.canvas,
                                                              *ui.errors);
        };
        ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);

        // Add → Claude Code: a terminal card, then its TUI pill.
        ui.click(ui.find(QStringLiteral("addMenuButton")));
        QQuickItem* claude = nullptr;
        for (QQuickItem* item : ui.findAll(QStringLiteral("addAgentItem")))
            if (item->property("text").toString() == QStringLiteral("Claude Code")) claude = item;
        ASSERT_NE(claude, nullptr);
        ui.click(claude);
        ASSERT_TRUE(ui.runUntil([&] { return ui.canvas->nodes().size() == 1; }));
        const QUuid id = ui.canvas->nodes().first().id;
        QQuickItem* card = ui.find(QStringLiteral("node-") + id.toString(QUuid::WithoutBraces));
        ASSERT_NE(card, nullptr);
        const auto part = [&](const QString& name) { return itemNamed(card, name); };
        // The agent the terminal ran without a script has ended by now.
        ASSERT_TRUE(ui.runUntil([&] { return !ui.canvas->terminalSession(id)->isRunning(); }));
        ui.click(part(QStringLiteral("presentationPill-tui")));
        ASSERT_TRUE(ui.runUntil([&] { return ui.chats->session(id) != nullptr; }));
        AgentChatSession& chat = *ui.chats->session(id);
        ASSERT_TRUE(ui.runUntil([&] {
            return !chat.isConnecting() && chat.transcript().status.kind == AgentChatStatus::Kind::idle &&
                   part(QStringLiteral("composerTextArea")) != nullptr;
        }));
        EXPECT_TRUE(part(QStringLiteral("presentationPill-tui"))->property("current").toBool());

        // Typed into the composer and sent with Return.
        const int pulse = ui.canvas->injectionPulse(id);
        QQuickItem* editor = part(QStringLiteral("composerTextArea"));
        ui.click(editor);
        for (const QChar c : QStringLiteral("run the tests")) QTest::keyClick(ui.window(), c.toLatin1());
        QTest::keyClick(ui.window(), Qt::Key_Return);
        ASSERT_TRUE(agent.waitForRecorded(QStringLiteral("input"), 1));
        ASSERT_TRUE(ui.runUntil([&] {
            const QList<AgentChatMessage>& messages = chat.transcript().messages;
            return messages.size() == 2 && messages.last().plainText() == QStringLiteral("I'll run them.") &&
                   !chat.transcript().pendingPermissions().isEmpty();
        }));
        ui.settle();
        const QStringList inputs = agent.recorded(QStringLiteral("input"));
        ASSERT_EQ(inputs.size(), 1) << inputs.join(u'\n').toStdString();
        const QJsonObject message = test::object(inputs.first());
        EXPECT_EQ(message.value("type"), "user");
        EXPECT_EQ(message.value("message").toObject().value("content").toArray().first().toObject().value("text"),
                  "run the tests");
        EXPECT_TRUE(log.messages().contains(
            QStringLiteral("composer send tapped agent=claude chars=13 live=true connecting=false")))
            << log.messages().join(u'\n').toStdString();
        bool replyShown = false;
        for (QQuickItem* text : shownItems(card, QStringLiteral("agentChatBlockText")))
            replyShown = replyShown || tuiShownText(text) == QStringLiteral("I'll run them.");
        EXPECT_TRUE(replyShown);
        EXPECT_EQ(part(QStringLiteral("composerEditor"))->height(), 40);
        EXPECT_EQ(chat.draft(), QString());
        EXPECT_EQ(ui.canvas->injectionPulse(id), pulse + 1);

        // The permission card: who wants what, the command, the answers.
        ASSERT_TRUE(ui.runUntil([&] { return part(QStringLiteral("agentPermissionPending")) != nullptr; }));
        EXPECT_EQ(part(QStringLiteral("agentPermissionHeader"))->property("text").toString(),
                  QStringLiteral("Claude Code wants to use Bash"));
        EXPECT_EQ(part(QStringLiteral("agentPermissionDetail"))->property("text").toString(),
                  QStringLiteral("npm test"));
        EXPECT_EQ(part(QStringLiteral("agentPermissionCopy"))->property("label").toString(),
                  QStringLiteral("Copy request"));
        QStringList labels;
        for (QQuickItem* button : shownItems(card, QStringLiteral("agentPermissionButtonLabel")))
            labels << button->property("text").toString();
        EXPECT_EQ(labels, (QStringList{"Allow once", "Deny"}));
        ui.saveScreenshotIfAsked(QStringLiteral("chat-card-permission"), ui.sceneRect(card).toRect());

        // Return in the composer sends (nothing, the draft is empty) and answers nothing.
        ui.click(editor);
        QTest::keyClick(ui.window(), Qt::Key_Return);
        QTest::qWait(200);
        EXPECT_EQ(agent.recorded(QStringLiteral("input")).size(), 1);
        EXPECT_EQ(chat.transcript().pendingPermissions().size(), 1);

        // One click answers; a second one before the card turns answers nothing more.
        ui.clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(7, 5, 10), Qt::UTC));
        QQuickItem* allow = part(QStringLiteral("agentPermissionButton-allowOnce"));
        ASSERT_NE(allow, nullptr);
        ui.click(allow);
        ui.click(allow);
        ASSERT_TRUE(agent.waitForRecorded(QStringLiteral("input"), 2));
        ASSERT_TRUE(ui.runUntil([&] {
            return part(QStringLiteral("agentPermissionReceipt")) &&
                   part(QStringLiteral("agentPermissionReceipt"))->isVisible();
        }));
        QTest::qWait(300);
        const QStringList answered = agent.recorded(QStringLiteral("input"));
        ASSERT_EQ(answered.size(), 2) << answered.join(u'\n').toStdString();
        const QJsonObject response = test::object(answered[1]);
        EXPECT_EQ(response.value("type"), "control_response");
        EXPECT_EQ(response.value("response").toObject().value("request_id"), "p1");
        EXPECT_EQ(response.value("response").toObject().value("response").toObject().value("behavior"), "allow");
        EXPECT_EQ(part(QStringLiteral("agentPermissionReceipt"))->property("line").toString(),
                  QStringLiteral("Allow once · 9:05 · npm test"));
        EXPECT_FALSE(part(QStringLiteral("agentPermissionPending"))->isVisible());
        ui.saveScreenshotIfAsked(QStringLiteral("chat-card-receipt"), ui.sceneRect(card).toRect());

        std::shared_ptr<AgentChatAdapter> running = chat.adapter();
        ui.chats->closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (running) {
            running->stop();
            test::waitUntil([&] { return !running->isRunning() && running.use_count() == 1; });
            running->events = {};
        }
    }
    QLocale::setDefault(QLocale::c());
}

// A chat card far out of sight builds no view while its chat runs and takes replies; brought
// into sight, its view shows the transcript, title and state a card built at once shows for
// the same conversation, on the software renderer and on Qt Quick's default, OpenGL.
TEST(ChatCardBuiltLateTest, ShowsWhatAChatCardBuiltAtOnceShowsOnBothRenderers) {
    const bool opengl = test::drawingWithOpenGL();
    QmlHarness ui;
    test::ScriptedAdapterFactory adapters;
    ui.chats->sessionFactory = adapters.sessions(ui.clock, ui.home.path());
    ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const auto chatCard = [&](QPointF position, double z) {
        const auto session = ui.terminals->createPreparedSession(AgentKind::claude, QStringLiteral("/bin/sh"),
                                                                 ui.home.path(), std::nullopt, {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::claude};
        node.presentation = TerminalPresentationMode::tui;
        node.title = QStringLiteral("Stored title");
        node.position = position;
        node.size = QSizeF(700, 620);
        node.z = z;
        return node;
    };
    // The card in front is built wherever it stands: the one in sight is in front.
    CanvasNode shown = chatCard(QPointF(60, 40), ui.canvas->zCounter());
    CanvasNode late = chatCard(QPointF(40'000, 40), 0);
    ui.canvas->setNodes({shown, late});
    // Each chat starts as a restore starts it, whether or not its card is seen.
    for (const CanvasNode& node : {shown, late}) ui.canvas->agents().activateChat(node.id);
    const auto idle = [&](const CanvasNode& node) {
        const AgentChatSession* chat = ui.chats->session(node.id);
        return chat && !chat->isConnecting() && chat->transcript().status.kind == AgentChatStatus::Kind::idle;
    };
    ASSERT_TRUE(ui.runUntil([&] { return idle(shown) && idle(late) && adapters.made.size() == 2; }));
    for (const std::shared_ptr<test::ScriptedAgentChatAdapter>& adapter : adapters.made) {
        adapter->report(AgentChatEvent(AgentChatEvent::UserMessage{
            .id = QStringLiteral("m0"), .text = QStringLiteral("list the files"), .attachments = {}}));
        adapter->report(AgentChatEvent(AgentChatEvent::AssistantText{.messageID = QStringLiteral("m1"),
                                                                     .blockID = QStringLiteral("m1-b"),
                                                                     .text = QStringLiteral("Two files.")}));
        adapter->report(AgentChatEvent(AgentChatEvent::TurnCompleted{}));
    }
    ui.clock.advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(ui.runUntil(
        [&] { return idle(shown) && idle(late) && ui.chats->session(late.id)->transcript().messages.size() == 2; }));
    const auto card = [&](const CanvasNode& node) {
        return ui.find(QStringLiteral("node-") + node.id.toString(QUuid::WithoutBraces));
    };
    EXPECT_EQ(card(late), nullptr) << "built while far out of sight";

    late.position = QPointF(80 + shown.size.width(), 40);
    ui.canvas->setNodes({shown, late});
    ASSERT_TRUE(
        ui.runUntil([&] { return card(late) && itemNamed(card(late), QStringLiteral("agentChatMessage-m1")); }));
    ui.clock.advance(std::chrono::milliseconds(50));
    ui.settle();
    ui.saveScreenshotIfAsked(QStringLiteral("chat-card-built-late"), QRect(0, 0, 1600, 1000));

    // Each shows its own session's title (every new card is named afresh); every other text
    // each card shows, in order, and its header's state are the same.
    for (const CanvasNode& node : {shown, late})
        EXPECT_EQ(itemNamed(card(node), QStringLiteral("nodeTitle"))->property("text").toString(),
                  ui.terminals->session(node.id)->title());
    const auto shownTexts = [&](const CanvasNode& node) {
        QStringList texts;
        QList<QQuickItem*> pending{card(node)};
        while (!pending.isEmpty()) {
            QQuickItem* item = pending.takeFirst();
            if (!item->isVisible() || item->objectName() == QLatin1String("nodeTitle")) continue;
            if (auto* document = item->property("textDocument").value<QQuickTextDocument*>())
                texts.append(document->textDocument()->toPlainText());
            else if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
                texts.append(item->property("text").toString());
            pending.append(item->childItems());
        }
        return texts;
    };
    const QStringList atOnce = shownTexts(shown), builtLate = shownTexts(late);
    EXPECT_TRUE(atOnce.contains(QStringLiteral("Two files."))) << atOnce.join(u'|').toStdString();
    EXPECT_EQ(builtLate, atOnce);
    for (const char* part : {"nodeStatusDot", "agentChatMessage-m0", "agentChatMessage-m1"}) {
        QQuickItem* a = itemNamed(card(shown), QString::fromLatin1(part));
        QQuickItem* b = itemNamed(card(late), QString::fromLatin1(part));
        ASSERT_TRUE(a && b) << part;
        EXPECT_EQ(b->property("color"), a->property("color")) << part;
        EXPECT_EQ(b->size(), a->size()) << part;
    }
    ui.chats->closeAll();

    if (!opengl && !::testing::Test::HasFailure()) test::rerunOnOpenGL();
}

}  // namespace
}  // namespace qm::tuichatviewtests
