#include <gtest/gtest.h>

#include <optional>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Chat/Session/AgentChatManager.h"
#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/CanvasTiler.h"
#include "Platform/Linux/PrivateXServer.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "UI/Chat/AgentChatTranscriptViewModel.h"
#include "UI/Support/ChatCardRunFixture.h"
#include "UI/Support/QmlHarness.h"

namespace qm::codexchatcardruntests {
namespace {

using Kind = AgentChatStatus::Kind;

QString codexOut(const QString& record) { return QStringLiteral("out ") + record + QStringLiteral("\\n"); }
QString codexAnswer(const QString& method, const QString& result) {
    return QStringLiteral("answer ") + method + QStringLiteral(R"( {"id":@@,"result":)") + result +
           QStringLiteral("}\\n");
}
// A notification as one script line: its JSON with the line feeds inside strings escaped twice,
// once for JSON and once for the script.
QString notify(const QString& method, const QJsonObject& params) {
    const QByteArray json =
        QJsonDocument(QJsonObject{{"method", method}, {"params", params}}).toJson(QJsonDocument::Compact);
    return codexOut(QString::fromUtf8(json).replace(QStringLiteral("\\"), QStringLiteral("\\\\")));
}

// Stands in for the desktop's handlers of the schemes a reply may link to.
class CodexRunLinkRecorder : public QObject {
    Q_OBJECT
public:
    CodexRunLinkRecorder() {
        for (const QString& scheme : schemes()) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~CodexRunLinkRecorder() override {
        for (const QString& scheme : schemes()) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& address) { opened.append(address); }

private:
    static QStringList schemes() { return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https")}; }
};

// What a text view draws, without its markup.
QString plainTextOf(QQuickItem* item) {
    auto* document = item ? item->property("textDocument").value<QQuickTextDocument*>() : nullptr;
    return document ? document->textDocument()->toPlainText() : QString();
}

// The Codex adapter over the scripted agent installed as `codex`.
class CodexChatCardRun : public test::ChatCardRunFixture {
protected:
    CanvasNode codexCard() {
        const auto session = ui.terminals->createPreparedSession(
            AgentKind::codex, program(AgentKind::codex), agent->project.path(), QStringLiteral("Notes"), {}, false);
        EXPECT_TRUE(session);
        CanvasNode node;
        node.id = session ? (*session)->id : QUuid::createUuid();
        node.content = TerminalNodeContent{node.id, AgentKind::codex};
        node.presentation = TerminalPresentationMode::tui;
        node.position = QPointF(40, 90);
        node.size = QSizeF(760, 820);
        node.z = 1;
        return node;
    }

    AgentChatSession* chat() const { return ui.chats->session(nodeID); }
    QStringList inputs() const { return agent->recorded(QStringLiteral("input")); }
    // The shown texts of the card's items named `name`.
    QStringList shown(const QString& name) const {
        QStringList texts;
        for (QQuickItem* item : itemsNamed(card(), name)) {
            if (!item->isVisible()) continue;
            const QString plain = plainTextOf(item);
            texts.append(plain.isEmpty() ? item->property("text").toString() : plain);
        }
        return texts;
    }
    // Clicks the character `at` of a text view's drawn text.
    void clickCharacter(QQuickItem* text, qsizetype at) {
        QRectF where;
        QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, where), Q_ARG(int, int(at)));
        ui.clickAt(text->mapToScene(where.center()));
        ui.settle();
    }
    // Types `text` into the item, which takes the focus first.
    void typeInto(QQuickItem* item, const QString& text) {
        item->forceActiveFocus();
        for (const QChar c : text) QTest::keyClick(ui.window(), c.toLatin1());
        ui.settle();
    }
    QStringList replies() const { return agent->recorded(QStringLiteral("reply")); }
};

TEST_F(CodexChatCardRun, ATurnStreamsItsReplyReasoningDiffPlanSubagentsAndAQuestion) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    if (QGuiApplication::platformName() != QStringLiteral("xcb") && test::PrivateXServer::isInstalled())
        return test::rerunUnderPrivateXServer();

    // What the reply's markup would fetch if it were ever drawn as markup.
    QTcpServer images;
    ASSERT_TRUE(images.listen(QHostAddress::LocalHost));
    const QString gate = ui.home.filePath(QStringLiteral("go-on"));
    const QString reply = QStringLiteral(
                              "## Fixing notes.txt\n\nI'll **change** the `old` line:\n\n3. read it\n5. edit it\n\n"
                              "```diff\n-old\n+new\n```\n\n<b>x</b><img src=\"http://127.0.0.1:%1/p.png\"> "
                              "[l](file:///etc/passwd) and [ok](https://example.com).")
                              .arg(images.serverPort());
    const QString turn = QStringLiteral("turn-1");
    install(
        AgentKind::codex,
        {codexAnswer("initialize", R"({"userAgent":"codex"})"),
         codexAnswer("thread/start", R"({"thread":{"id":"T1"},"model":"gpt"})"),
         codexAnswer("turn/start", R"({"turn":{"id":"turn-1"}})"),
         notify("turn/started", {{"threadId", "T1"}, {"turn", QJsonObject{{"id", turn}}}}),
         notify("item/started", {{"turnId", turn}, {"item", QJsonObject{{"id", "r1"}, {"type", "reasoning"}}}}),
         notify("item/reasoning/summaryTextDelta",
                {{"turnId", turn}, {"itemId", "r1"}, {"delta", "Reading notes.txt first."}}),
         notify("item/completed", {{"turnId", turn},
                                   {"item", QJsonObject{{"id", "r1"},
                                                        {"type", "reasoning"},
                                                        {"summary", QJsonArray{"Reading notes.txt first."}}}}}),
         notify("item/agentMessage/delta", {{"turnId", turn}, {"itemId", "m1"}, {"delta", reply.left(40)}}),
         QStringLiteral("wait-file ") + gate,
         notify("item/agentMessage/delta", {{"turnId", turn}, {"itemId", "m1"}, {"delta", reply.mid(40)}}),
         notify("item/completed",
                {{"turnId", turn}, {"item", QJsonObject{{"id", "m1"}, {"type", "agentMessage"}, {"text", reply}}}}),
         notify(
             "item/started",
             {{"turnId", turn},
              {"item", QJsonObject{{"id", "f1"},
                                   {"type", "fileChange"},
                                   {"changes", QJsonArray{QJsonObject{{"path", "notes.txt"},
                                                                      {"diff", "+++ b\n@@ -1 +1 @@\n-old\n+new"}}}}}}}),
         notify(
             "item/completed",
             {{"turnId", turn},
              {"item", QJsonObject{{"id", "f1"},
                                   {"type", "fileChange"},
                                   {"status", "completed"},
                                   {"changes", QJsonArray{QJsonObject{{"path", "notes.txt"},
                                                                      {"diff", "+++ b\n@@ -1 +1 @@\n-old\n+new"}}}}}}}),
         notify("turn/plan/updated",
                {{"turnId", turn},
                 {"plan", QJsonArray{QJsonObject{{"step", "Read notes.txt"}, {"status", "completed"}},
                                     QJsonObject{{"step", "Edit the line"}, {"status", "inProgress"}},
                                     QJsonObject{{"step", "Run the tests"}, {"status", "pending"}}}}}),
         notify("item/completed",
                {{"turnId", turn},
                 {"item", QJsonObject{{"id", "c1"},
                                      {"type", "collabAgentToolCall"},
                                      {"prompt", "Check the tests"},
                                      {"receiverThreadIds", QJsonArray{"agent-one-1234", "agent-two-5678"}},
                                      {"agentsStates",
                                       QJsonObject{{"agent-one-1234", QJsonObject{{"status", "running"}}},
                                                   {"agent-two-5678", QJsonObject{{"status", "completed"}}}}}}}}),
         QStringLiteral(R"(request 9 item/tool/requestUserInput {"questions":[{"id":"q1","header":"Field",)"
                        R"("question":"Which branch?","isOther":true,"options":[]}]})"),
         QStringLiteral(R"(request 10 item/tool/requestUserInput {"questions":[{"id":"q2","header":"Name",)"
                        R"("question":"Who?","options":[]}]})"),
         QStringLiteral("read")});
    ASSERT_NE(ui.load(QStringLiteral("CanvasScreen.qml")), nullptr);
    ui.canvas->tiler().setLayoutMode(CanvasLayoutMode::manual);
    const CanvasNode node = codexCard();
    nodeID = node.id;
    ui.canvas->setNodes({node});
    ASSERT_TRUE(ui.runUntil(
        [&] { return chat() && !chat()->isConnecting() && chat()->transcript().status.kind == Kind::idle; }));

    EXPECT_EQ(QCoro::waitFor(chat()->send(QStringLiteral("fix the notes"))), AgentChatSubmissionOutcome::delivered);
    // The reply streams in while the agent holds the rest.
    ASSERT_TRUE(ui.runUntil([&] {
        const auto& messages = chat()->transcript().messages;
        return !messages.isEmpty() && messages.last().isStreaming && !messages.last().plainText().isEmpty();
    }));
    ui.settle();
    // While the agent works, the strip under the transcript says what it does.
    ASSERT_TRUE(ui.runUntil([&] { return !shown(QStringLiteral("agentChatActivityStatus")).isEmpty(); }));
    EXPECT_TRUE(shown(QStringLiteral("agentChatActivityStatus")).first().contains(QStringLiteral(" · turn 0:")))
        << shown(QStringLiteral("agentChatActivityStatus")).join(u'|').toStdString();
    EXPECT_EQ(shown(QStringLiteral("agentChatActivityTask")), QStringList{QStringLiteral("Task: fix the notes")});
    screenshot(QStringLiteral("codex-chat-streaming"));
    ASSERT_TRUE(test::writeCardRunFile(gate, {}));
    ASSERT_TRUE(ui.runUntil([&] { return !chat()->transcript().pendingQuestions.isEmpty(); }));
    ui.settle();
    ASSERT_TRUE(ui.runUntil([&] { return part(QStringLiteral("agentQuestionSubmit")) != nullptr; }));
    screenshot(QStringLiteral("codex-chat-turn"));

    // The reply reads as formatted prose; its markup shows as the words it is.
    ASSERT_TRUE(ui.runUntil([&] { return !shown(QStringLiteral("agentPlanEntryText")).isEmpty(); }));
    ui.settle();
    EXPECT_EQ(shown(QStringLiteral("agentMarkdownHeading")), QStringList{QStringLiteral("Fixing notes.txt")});
    EXPECT_EQ(shown(QStringLiteral("agentMarkdownOrdinal")), (QStringList{QStringLiteral("1."), QStringLiteral("2.")}));
    EXPECT_EQ(shown(QStringLiteral("agentCodeBlockLanguage")), QStringList{QStringLiteral("DIFF")});
    EXPECT_EQ(shown(QStringLiteral("agentCodeBlockText")), QStringList{QStringLiteral("-old\n+new")});
    const QString markup = QStringLiteral("<b>x</b><img src=\"http://127.0.0.1:%1/p.png\">").arg(images.serverPort());
    QQuickItem* literal = nullptr;
    for (QQuickItem* text : itemsNamed(card(), QStringLiteral("agentChatBlockText")))
        if (plainTextOf(text).startsWith(markup)) literal = text;
    ASSERT_NE(literal, nullptr) << shown(QStringLiteral("agentChatBlockText")).join(u'|').toStdString();
    EXPECT_EQ(plainTextOf(literal), markup + QStringLiteral(" l and ok."));
    // The reasoning, the edit with its counts, the plan and the sub-agents.
    ASSERT_EQ(shown(QStringLiteral("agentThinkingLabel")).size(), 1);
    EXPECT_TRUE(shown(QStringLiteral("agentThinkingLabel")).first().startsWith(QStringLiteral("Thinking")));
    EXPECT_EQ(shown(QStringLiteral("agentToolCallKind")), QStringList{QStringLiteral("Edit")});
    EXPECT_EQ(shown(QStringLiteral("agentToolCallStatisticPiece")),
              (QStringList{QStringLiteral("+1"), QStringLiteral(" −1")}));
    EXPECT_EQ(shown(QStringLiteral("agentPlanEntryText")),
              (QStringList{QStringLiteral("Read notes.txt"), QStringLiteral("Edit the line"),
                           QStringLiteral("Run the tests")}));
    EXPECT_EQ(shown(QStringLiteral("agentSubagentRosterSummary")),
              QStringList{QStringLiteral("2 total · 1 working · 1 done")});
    screenshot(QStringLiteral("codex-chat-turn"));
    // The edit opens to its diff.
    ui.click(part(QStringLiteral("agentToolCallHeader")));
    ui.settle();
    EXPECT_EQ(shown(QStringLiteral("agentDiffRow")).mid(2),
              (QStringList{QStringLiteral("@@ -1 +1 @@"), QStringLiteral("− old"), QStringLiteral("+ new")}));
    screenshot(QStringLiteral("codex-chat-diff"));

    // Nothing of the markup was fetched, and only the web link opens.
    EXPECT_FALSE(images.waitForNewConnection(100));
    EXPECT_FALSE(images.hasPendingConnections());
    CodexRunLinkRecorder links;
    clickCharacter(literal, plainTextOf(literal).indexOf(QStringLiteral(" l ")) + 1);
    EXPECT_TRUE(links.opened.isEmpty());
    clickCharacter(literal, plainTextOf(literal).indexOf(QStringLiteral("ok")) + 1);
    EXPECT_EQ(links.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com"))});

    // The roster opens to one row a sub-agent, named after its id when it has no path.
    ui.click(part(QStringLiteral("agentSubagentRosterHeader")));
    ui.settle();
    EXPECT_EQ(shown(QStringLiteral("agentSubagentName")),
              (QStringList{QStringLiteral("Sub-agent agent-on"), QStringLiteral("Sub-agent agent-tw")}));
    EXPECT_EQ(shown(QStringLiteral("agentSubagentStatus")),
              (QStringList{QStringLiteral("Working"), QStringLiteral("Done")}));
    screenshot(QStringLiteral("codex-chat-roster"));

    // The question: its required field left empty, nothing goes out.
    const qsizetype before = replies().size();
    ui.click(part(QStringLiteral("agentQuestionSubmit")));
    ui.settle();
    EXPECT_EQ(shown(QStringLiteral("agentQuestionError")), QStringList{QStringLiteral("Answer ‘Field’ first.")});
    EXPECT_EQ(replies().size(), before);
    screenshot(QStringLiteral("codex-chat-question"));
    // Answered, the agent reads one reply and the next question takes the card's place.
    typeInto(part(QStringLiteral("agentQuestionInput-q1")), QStringLiteral("main"));
    ui.click(part(QStringLiteral("agentQuestionSubmit")));
    ASSERT_TRUE(ui.runUntil([&] { return part(QStringLiteral("agentQuestionInput-q2")) != nullptr; }));
    ui.settle();
    EXPECT_EQ(part(QStringLiteral("agentQuestionInput-q1")), nullptr);
    ASSERT_EQ(replies().size(), before + 1);
    const QJsonObject answer = test::object(replies().last());
    EXPECT_EQ(answer.value("id").toInt(), 9);
    EXPECT_EQ(answer.value("result").toObject().value("answers").toObject().value("q1").toObject().value("answers"),
              QJsonArray{"main"});

    // Once the agent has stopped, its question is gone with it and nothing more is written.
    typeInto(part(QStringLiteral("agentQuestionInput-q2")), QStringLiteral("me"));
    const qsizetype stopped = replies().size();
    chat()->stop();
    ASSERT_TRUE(ui.runUntil([&] { return !chat()->adapter() || !chat()->adapter()->isRunning(); }));
    ui.settle();
    EXPECT_EQ(part(QStringLiteral("agentQuestionSubmit")), nullptr);
    EXPECT_TRUE(chat()->transcript().pendingQuestions.isEmpty());
    EXPECT_EQ(replies().size(), stopped);
}

}  // namespace
}  // namespace qm::codexchatcardruntests

#include "CodexChatCardRunTests.moc"
