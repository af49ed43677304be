#include <gtest/gtest.h>

#include <optional>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::codexchatcontrolsruntests {
namespace {

using Kind = AgentChatStatus::Kind;

QString answer(const QString& method, const QString& result) {
    return QStringLiteral("answer ") + method + QStringLiteral(R"( {"id":@@,"result":)") + result +
           QStringLiteral("}\\n");
}

// The strip's Chats and the composer's chips over the real canvas, chat manager and
// Codex adapter, with the scripted agent as `codex` through the real login shell and
// three saved Codex threads in its home.
class CodexChatControlsRun : public test::ChatCardRunFixture {
protected:
    AgentChatSession* chat() const { return ui.chats->session(nodeID); }
    // The requests the agent read for `method`, in order.
    QList<QJsonObject> requests(const QString& method) const {
        QList<QJsonObject> found;
        for (const QString& input : agent->recorded(QStringLiteral("input")))
            if (const QJsonObject frame = test::object(input); frame.value("method") == method) found << frame;
        return found;
    }
    // The window's shown items named `name`.
    QList<QQuickItem*> shownInWindow(const QString& name) const {
        QList<QQuickItem*> shown;
        for (QQuickItem* item : ui.findAll(name))
            if (item->isVisible()) shown << item;
        return shown;
    }
    bool idle() const { return chat() && !chat()->isConnecting() && chat()->transcript().status.kind == Kind::idle; }

    std::optional<AgentConversationCatalog> catalog;
};

TEST_F(CodexChatControlsRun, ChatsReopensASavedThreadAndTheEffortChipSwitchesInPlace) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb") && test::PrivateXServer::isInstalled())
        return test::rerunUnderPrivateXServer();

    const QStringList threads = {QStringLiteral("019b6a10-0001-7aaa-8bbb-0123456789ab"),
                                 QStringLiteral("019b6a10-0002-7aaa-8bbb-0123456789ab"),
                                 QStringLiteral("019b6a10-0003-7aaa-8bbb-0123456789ab")};
    const QStringList titles = {QStringLiteral("fix the login form"), QStringLiteral("add dark mode"),
                                QStringLiteral("write the release notes")};
    const QString chosen = threads[1];
    install(
        AgentKind::codex,
        QList<QStringList>{
            {answer("initialize", R"({"userAgent":"codex"})"),
             answer("thread/start", R"({"thread":{"id":"019b6a10-0000-7aaa-8bbb-0123456789ab"},"model":"gpt"})"),
             QStringLiteral("read")},
            {answer("initialize", R"({"userAgent":"codex"})"),
             answer("thread/resume", QStringLiteral(R"({"thread":{"id":"%1","turns":[]},"model":"gpt"})").arg(chosen)),
             answer("thread/turns/list", R"({"data":[],"nextCursor":null})"),
             answer("turn/start", R"({"turn":{"id":"turn-1"}})"), QStringLiteral("read")}});
    for (qsizetype i = 0; i < threads.size(); ++i) {
        const QByteArray meta =
            QJsonDocument(QJsonObject{{"type", "session_meta"},
                                      {"payload", QJsonObject{{"id", threads[i]}, {"cwd", agent->project.path()}}}})
                .toJson(QJsonDocument::Compact);
        const QByteArray prompt =
            QJsonDocument(QJsonObject{{"type", "event_msg"},
                                      {"payload", QJsonObject{{"type", "user_message"}, {"message", titles[i]}}}})
                .toJson(QJsonDocument::Compact);
        // The later the thread, the more recently it was written.
        test::writeDatedFile(
            agent->home.filePath(QStringLiteral(".codex/sessions/2026/12/2%1/rollout-2026-12-2%1T00-00-00-").arg(i) +
                                 threads[i] + QStringLiteral(".jsonl")),
            meta + '\n' + prompt + '\n', (threads.size() - i) * 60);
    }
    // No program to ask for models: the chips offer Codex's built-in list.
    catalog.emplace(AgentConversationCatalog::Settings{
        .homeDirectory = agent->home.path(), .environment = {}, .executable = {}, .clock = &ui.clock});
    ui.chats->services.catalog = &*catalog;
    ui.canvasModel->setConversationCatalog(&*catalog);

    ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const auto session = ui.terminals->createPreparedSession(AgentKind::codex, program(AgentKind::codex),
                                                             agent->project.path(), QStringLiteral("Notes"), {}, false);
    ASSERT_TRUE(session);
    CanvasNode node;
    node.id = (*session)->id;
    node.content = TerminalNodeContent{node.id, AgentKind::codex};
    node.presentation = TerminalPresentationMode::tui;
    node.position = QPointF(40, 90);
    node.size = QSizeF(760, 760);
    node.z = 1;
    nodeID = node.id;
    ui.canvas->setNodes({node});
    ASSERT_TRUE(ui.runUntil([&] { return idle(); }));

    // Chats lists the card's own new thread, then the three saved threads of the folder,
    // newest first.
    ui.click(part(QStringLiteral("agentStripChats")));
    ASSERT_TRUE(ui.runUntil([&] { return shownInWindow(QStringLiteral("conversationPickerRow")).size() == 4; }));
    ui.settle();
    QStringList listed;
    QQuickItem* row = nullptr;
    for (QQuickItem* candidate : shownInWindow(QStringLiteral("conversationPickerRow"))) {
        listed << candidate->property("title").toString();
        if (candidate->property("conversationID").toString() == chosen) row = candidate;
    }
    EXPECT_EQ(listed, (QStringList{QStringLiteral("Current chat · new"), titles[2], titles[1], titles[0]}));
    ASSERT_NE(row, nullptr);
    ui.saveScreenshotIfAsked(QStringLiteral("codex-chats-popover"),
                             ui.sceneRect(card()).united(ui.sceneRect(row)).toRect());

    // Choosing one restarts the agent on exactly that thread.
    ui.click(row);
    ASSERT_TRUE(ui.runUntil([&] { return !requests(QStringLiteral("thread/resume")).isEmpty(); }));
    EXPECT_EQ(requests(QStringLiteral("thread/resume")).first().value("params").toObject().value("threadId"), chosen);
    EXPECT_TRUE(shownInWindow(QStringLiteral("conversationPickerRow")).isEmpty()) << "the popover closed";
    ASSERT_TRUE(ui.runUntil([&] { return idle() && chat()->transcript().conversationID == chosen; }));
    ui.settle();

    // The effort chip's High switches the running agent in place.
    QQuickItem* effort = part(QStringLiteral("composerEffortChip"));
    ASSERT_NE(effort, nullptr);
    ui.click(effort);
    ASSERT_TRUE(ui.runUntil([&] { return !shownInWindow(QStringLiteral("chipMenuRow")).isEmpty(); }));
    QQuickItem* high = nullptr;
    for (QQuickItem* candidate : shownInWindow(QStringLiteral("chipMenuRow")))
        if (candidate->property("label").toString() == QStringLiteral("high")) high = candidate;
    ASSERT_NE(high, nullptr);
    ui.click(high);
    ASSERT_TRUE(ui.runUntil([&] {
        return part(QStringLiteral("composerHint"))->property("text").toString() ==
               QStringLiteral("Switched Codex to high in place — no restart.");
    }));
    EXPECT_TRUE(ui.findAll(QStringLiteral("restartConfirmationTitle")).isEmpty() ||
                !ui.find(QStringLiteral("restartConfirmationTitle"))->isVisible())
        << "a live switch asks nothing";
    screenshot(QStringLiteral("codex-effort-switched"));

    // The next message carries the effort.
    EXPECT_EQ(QCoro::waitFor(chat()->send(QStringLiteral("go on"))), AgentChatSubmissionOutcome::delivered);
    ASSERT_TRUE(ui.runUntil([&] { return !requests(QStringLiteral("turn/start")).isEmpty(); }));
    const QJsonObject turn = requests(QStringLiteral("turn/start")).first().value("params").toObject();
    EXPECT_EQ(turn.value("effort"), QStringLiteral("high")) << QJsonDocument(turn).toJson().toStdString();
    EXPECT_EQ(turn.value("threadId"), chosen);
}

}  // namespace
}  // namespace qm::codexchatcontrolsruntests
