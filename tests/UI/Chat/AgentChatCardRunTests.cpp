#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>

#include <QCoro/QCoroTask>

#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Core/AppShell/AppState.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Chat/AgentChatRowListModel.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::chatcardruntests {
namespace {

// What a text view shows: a reply's rich text read as its plain text.
QString cardRunShownText(const QQuickItem* item) {
    if (auto* document = item->property("textDocument").value<QQuickTextDocument*>())
        return document->textDocument()->toPlainText();
    return item->property("text").toString();
}

using Kind = AgentChatStatus::Kind;

const QString kConversation = QStringLiteral("5f0c2a8e-3b1d-4c7a-9e62-0d4b8f1a7c93");

QString out(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }
QString delta(const QString& text) {
    return out(QStringLiteral(R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,)"
                              R"("delta":{"type":"text_delta","text":")") +
               text + QStringLiteral(R"("}}})"));
}

// Claude Code's saved transcript of a conversation of `count` messages in the project
// `directory`, a prompt and its answer in turn, as Claude Code writes it: a summary line,
// then one record a message, each pointing at the one before.
QByteArray savedConversation(const QString& directory, int count) {
    QByteArray lines = QJsonDocument(QJsonObject{{"type", "summary"},
                                                 {"summary", "Tidy the parser"},
                                                 {"leafUuid", QStringLiteral("r-%1").arg(count - 1)}})
                           .toJson(QJsonDocument::Compact) +
                       '\n';
    QJsonValue parent = QJsonValue::Null;
    for (int i = 0; i < count; ++i) {
        const bool prompt = i % 2 == 0;
        const QString uuid = QStringLiteral("r-%1").arg(i);
        QJsonObject message;
        if (prompt) {
            message = {
                {"role", "user"},
                {"content",
                 QStringLiteral("Question %1: what does the parser do with a line of %1 fields?").arg(i / 2 + 1)}};
        } else {
            const QString answer = QStringLiteral(
                                       "Answer %1. It reads the fields one by one, keeps the ones it "
                                       "knows and leaves the rest as they stand, so nothing is lost.")
                                       .arg(i / 2 + 1);
            message = {{"id", QStringLiteral("msg_%1").arg(i)},
                       {"type", "message"},
                       {"role", "assistant"},
                       {"model", "claude-opus"},
                       {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", answer}}}},
                       {"stop_reason", "end_turn"}};
        }
        const QJsonObject record{
            {"parentUuid", parent},
            {"isSidechain", false},
            {"userType", "external"},
            {"cwd", directory},
            {"sessionId", kConversation},
            {"version", "2.0.0"},
            {"type", prompt ? "user" : "assistant"},
            {"message", message},
            {"uuid", uuid},
            {"timestamp", QStringLiteral("2026-12-01T10:%1:00.000Z").arg(i, 2, 10, QLatin1Char('0'))}};
        lines += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        parent = uuid;
    }
    return lines;
}

// The scripted agent installed as `claude` in a home that holds a saved conversation.
class ClaudeChatCardRun : public test::ChatCardRunFixture {
protected:
    // A Claude card showing its terminal, bound to the saved conversation.
    CanvasNode conversationCard() {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::exact;
        configuration.sessionSelector = kConversation;
        const auto session =
            ui.terminals->createPreparedSession(AgentKind::claude, program(AgentKind::claude), agent->project.path(),
                                                QStringLiteral("Parser"), configuration, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::claude};
        node.presentation = TerminalPresentationMode::terminal;
        // Below the canvas toolbar.
        node.position = QPointF(40, 90);
        node.size = QSizeF(700, 560);
        node.z = 1;
        return node;
    }

    AgentChatTranscriptViewModel* transcript() const {
        QQuickItem* view = part(QStringLiteral("agentChatTranscript"));
        return view ? qobject_cast<AgentChatTranscriptViewModel*>(view->property("transcript").value<QObject*>())
                    : nullptr;
    }
    AgentChatSession* chat() const { return ui.chats->session(nodeID); }
    // What the reply's row draws, or none while it has no row.
    std::optional<QString> shownReply(const QString& messageID) const {
        QQuickItem* text =
            itemNamed(part(QStringLiteral("agentChatMessage-") + messageID), QStringLiteral("agentChatBlockText"));
        return text ? std::optional(cardRunShownText(text)) : std::nullopt;
    }
    // A part of the card's messages, which the window draws apart from the card while the
    // chat may change (the list then stands outside the card's own items).
    QQuickItem* lifted(const QString& name) const {
        QQuickItem* found = part(name);
        return found ? found : ui.find(name);
    }
    // Whether the list shows its end: scrolled to the bottom, with the last row's bottom in view.
    ::testing::AssertionResult atBottom(const QString& lastMessageID) const {
        QQuickItem* list = lifted(QStringLiteral("agentChatMessages"));
        QQuickItem* row = lifted(QStringLiteral("agentChatMessage-") + lastMessageID);
        if (!list || !row) return ::testing::AssertionFailure() << "no list or no row " << lastMessageID.toStdString();
        const double origin = list->property("originY").toDouble();
        const double bottom = std::max(origin, origin + list->property("contentHeight").toDouble() - list->height());
        const double at = list->property("contentY").toDouble();
        const QRectF viewport = ui.sceneRect(list);
        const QRectF shown = ui.sceneRect(row);
        if (std::abs(at - bottom) > 1 || shown.bottom() > viewport.bottom() + 1 || shown.bottom() < viewport.top())
            return ::testing::AssertionFailure()
                   << "contentY " << at << " bottom " << bottom << " row " << shown.top() << "–" << shown.bottom()
                   << " viewport " << viewport.top() << "–" << viewport.bottom();
        return ::testing::AssertionSuccess();
    }
};

// A card bound to a saved conversation of 40 messages opens it in its chat at the TUI
// pill, on the newest page; a reply streams into the last row with the view at its end.
TEST_F(ClaudeChatCardRun, TheTUIPillOpensTheSavedConversationAndAReplyStreamsAtTheBottom) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb") && test::PrivateXServer::isInstalled())
        return test::rerunUnderPrivateXServer();

    const QString gate = ui.home.filePath(QStringLiteral("go-on"));
    install(AgentKind::claude,
            {out(QStringLiteral(R"({"type":"system","subtype":"init","session_id":")") + kConversation +
                 QStringLiteral(R"(","model":"opus"})")),
             QStringLiteral("read"),
             QStringLiteral(R"(field uuid {"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user",)"
                            R"("content":[{"type":"text","text":"hi"}]}}\n)"),
             out(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m-reply"}}})"),
             out(R"({"type":"stream_event","event":{"type":"content_block_start","index":0,)"
                 R"("content_block":{"type":"text","text":""}}})"),
             delta(QStringLiteral("Hel")), QStringLiteral("wait-file ") + gate, delta(QStringLiteral("lo, again.")),
             out(R"({"type":"result","subtype":"success","is_error":false,"result":"Hello, again.",)"
                 R"("stop_reason":"end_turn"})"),
             QStringLiteral("read")});
    ASSERT_TRUE(test::writeCardRunFile(
        agent->home.filePath(QStringLiteral(".claude/projects/") +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(agent->project.path()) + u'/' +
                             kConversation + QStringLiteral(".jsonl")),
        savedConversation(agent->project.path(), 40)));
    ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const CanvasNode node = conversationCard();
    nodeID = node.id;
    ui.canvas->setNodes({node});
    ui.settle();
    QQuickItem* pill = part(QStringLiteral("presentationPill-tui"));
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(chat(), nullptr);

    ui.click(pill);
    // The saved messages, and the agent ready.
    ASSERT_TRUE(ui.runUntil([&] {
        return transcript() && chat() && !chat()->isConnecting() && chat()->transcript().status.kind == Kind::idle &&
               chat()->transcript().messages.size() == 40;
    }));
    ui.settle();
    EXPECT_EQ(ui.canvas->node(nodeID)->presentation, TerminalPresentationMode::tui);
    EXPECT_EQ(itemNamed(part(QStringLiteral("agentChatHistoryPager")), QStringLiteral("agentChatPagerLabel"))
                  ->property("text")
                  .toString(),
              QStringLiteral("Messages 29–40 of 40"));
    EXPECT_EQ(transcript()->messages()->rows().first().key, QStringLiteral("r-28"));
    EXPECT_EQ(transcript()->messages()->rows().last().key, QStringLiteral("msg_39"));
    EXPECT_TRUE(atBottom(QStringLiteral("msg_39")));
    screenshot(QStringLiteral("chat-card-opened"));
    // The pager heads the page; the reader goes up to it and back.
    QQuickItem* list = part(QStringLiteral("agentChatMessages"));
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    ui.settle();
    screenshot(QStringLiteral("chat-card-pager"));
    EXPECT_NEAR(ui.sceneRect(part(QStringLiteral("agentChatMessage-r-28"))).top() -
                    ui.sceneRect(part(QStringLiteral("agentChatHistoryPager"))).bottom(),
                24, 1);
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ui.settle();
    EXPECT_TRUE(atBottom(QStringLiteral("msg_39")));

    EXPECT_EQ(QCoro::waitFor(chat()->send(QStringLiteral("hi"))), AgentChatSubmissionOutcome::delivered);
    // The first words of the reply, the agent holding the rest.
    ASSERT_TRUE(ui.runUntil([&] { return shownReply(QStringLiteral("m-reply")) == QStringLiteral("Hel"); }));
    ui.settle();
    EXPECT_EQ(transcript()->messages()->rows().last().key, QStringLiteral("m-reply"));
    EXPECT_TRUE(chat()->transcript().messages.last().isStreaming);
    EXPECT_TRUE(atBottom(QStringLiteral("m-reply")));
    screenshot(QStringLiteral("chat-card-streaming"));

    ASSERT_TRUE(test::writeCardRunFile(gate, {}));
    ASSERT_TRUE(ui.runUntil([&] {
        return chat()->transcript().status.kind == Kind::idle && !chat()->transcript().messages.last().isStreaming &&
               shownReply(QStringLiteral("m-reply")) == QStringLiteral("Hello, again.");
    }));
    ui.settle();
    EXPECT_EQ(transcript()->messages()->rows().last().key, QStringLiteral("m-reply"));
    EXPECT_EQ(transcript()->pagerLabel(), QStringLiteral("Messages 31–42 of 42"));
    EXPECT_TRUE(atBottom(QStringLiteral("m-reply")));
    screenshot(QStringLiteral("chat-card-replied"));
}

// A question the agent asks while its workspace is not shown is in view when the user comes
// back through the gallery: the card's view is built afresh there, and its list goes to the
// pending card. Drawn with OpenGL, Qt Quick's default, in the whole window a user has.
TEST_F(ClaudeChatCardRun, ReturningToTheWorkspaceShowsTheQuestionAskedWhileAway) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb") && test::PrivateXServer::isInstalled())
        return test::rerunOnOpenGL();

    install(AgentKind::claude,
            {out(QStringLiteral(R"({"type":"system","subtype":"init","session_id":")") + kConversation +
                 QStringLiteral(R"(","model":"opus"})")),
             QStringLiteral("read"),
             QStringLiteral(R"(field uuid {"type":"user","isReplay":true,"uuid":"@@","message":{"role":"user",)"
                            R"("content":[{"type":"text","text":"run the tests"}]}}\n)"),
             out(R"({"type":"stream_event","event":{"type":"message_start","message":{"id":"m-reply"}}})"),
             out(R"({"type":"stream_event","event":{"type":"content_block_start","index":0,)"
                 R"("content_block":{"type":"text","text":""}}})"),
             delta(QStringLiteral("I'll run the whole suite, then read what failed and tell you which lines.")),
             out(R"({"type":"stream_event","event":{"type":"content_block_stop","index":0}})"),
             out(R"({"type":"control_request","request_id":"p1","request":{"subtype":"can_use_tool",)"
                 R"("tool_name":"Bash","input":{"command":"npm test"}}})"),
             QStringLiteral("read"), QStringLiteral("read")});
    ASSERT_TRUE(test::writeCardRunFile(
        agent->home.filePath(QStringLiteral(".claude/projects/") +
                             TerminalPresentationPolicy::claudeProjectDirectoryName(agent->project.path()) + u'/' +
                             kConversation + QStringLiteral(".jsonl")),
        savedConversation(agent->project.path(), 40)));
    const auto here = ui.workspaces->create(agent->project.path(), QStringLiteral("Parser"));
    const QString elsewhere = ui.home.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const auto away = ui.workspaces->create(elsewhere, QStringLiteral("Elsewhere"));
    ASSERT_TRUE(here) << describe(here.error()).toStdString();
    ASSERT_TRUE(away) << describe(away.error()).toStdString();
    ASSERT_TRUE(ui.workspaces->activate(here->id));
    ui.state->setPhase(AppPhase::ready);
    ui.workspaces->setShowingGallery(false);
    ASSERT_NE(ui.load(QStringLiteral("RootView.qml"), QSize(1440, 900)), nullptr);
    const CanvasNode node = conversationCard();
    nodeID = node.id;
    ui.canvas->setNodes({node});
    ui.settle();
    ASSERT_NE(part(QStringLiteral("presentationPill-tui")), nullptr);
    ui.click(part(QStringLiteral("presentationPill-tui")));
    ASSERT_TRUE(ui.runUntil([&] {
        return transcript() && chat() && !chat()->isConnecting() && chat()->transcript().status.kind == Kind::idle &&
               chat()->transcript().messages.size() == 40;
    }));
    ui.settle();
    EXPECT_TRUE(atBottom(QStringLiteral("msg_39")));

    ui.workspaces->setShowingGallery(true);
    ui.settle();
    ASSERT_TRUE(QCoro::waitFor(ui.canvas->switchWorkspace(away->id)));
    ui.settle();
    EXPECT_EQ(card(), nullptr);
    EXPECT_EQ(QCoro::waitFor(chat()->send(QStringLiteral("run the tests"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(ui.runUntil([&] { return !chat()->transcript().pendingPermissions().isEmpty(); }));
    ui.settle();

    ui.workspaces->setShowingGallery(true);
    ui.settle();
    ASSERT_TRUE(QCoro::waitFor(ui.canvas->switchWorkspace(here->id)));
    ASSERT_TRUE(ui.runUntil([&] { return lifted(QStringLiteral("agentPermissionPending")) != nullptr; }));
    ui.settle();
    ui.saveScreenshotIfAsked(QStringLiteral("chat-card-returned-to-question"), QRect(0, 0, 1440, 900));
    QQuickItem* list = lifted(QStringLiteral("agentChatMessages"));
    const QRectF viewport = ui.sceneRect(list);
    const QRectF pending = ui.sceneRect(lifted(QStringLiteral("agentPermissionPending")));
    EXPECT_GE(pending.top(), viewport.top() - 1);
    EXPECT_LE(pending.bottom(), viewport.bottom() + 1)
        << "the pending card stands at " << pending.top() << "–" << pending.bottom() << " under a viewport of "
        << viewport.top() << "–" << viewport.bottom();
    EXPECT_TRUE(atBottom(QStringLiteral("m-reply")));
}

}  // namespace
}  // namespace qm::chatcardruntests
