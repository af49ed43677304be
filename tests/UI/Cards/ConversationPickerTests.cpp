// The two saved-conversation pickers over real conversation files in a temporary home:
// Codex threads (one held open by another process through its writer lock) and Cursor
// chats, listed by the real conversation catalog.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Canvas/Store/CanvasStore.h"
#include "Support/TestSupport.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Support/QmlHarness.h"

namespace qm::conversationpickertests {
namespace {

const QString kCodexLockedReason = QStringLiteral(
    "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
    "different conversation.");
const QString kFirstThread = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7b");
const QString kSecondThread = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7c");
const QString kThirdThread = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a7d");

QByteArray jsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// Holds the conversation's writer lock from a process of its own, as another Codex
// window would, until it is ended.
class LockHolder {
public:
    explicit LockHolder(const QString& lockFile) {
        EXPECT_TRUE(QDir().mkpath(QFileInfo(lockFile).path()));
        m_process.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral(R"(exec 9>"$1" && flock -n 9 && echo locked && exec sleep 60)"),
             QStringLiteral("sh"), lockFile});
        EXPECT_TRUE(m_process.waitForStarted());
        // The line comes once the lock is taken.
        EXPECT_TRUE(test::waitUntil([this] {
            m_process.waitForReadyRead(100);
            return m_process.readAllStandardOutput().contains("locked");
        }));
    }
    ~LockHolder() {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

class ConversationPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(project()));
        // The files are dated by the real clock; the rows' times are read on the test's.
        ui.clock.setNow(QDateTime::currentDateTimeUtc());
        ui.canvas->agents().setHomeDirectory(home());
        ui.canvasModel->setConversationCatalog(&catalog);
    }

    QString home() const { return ui.home.filePath(QStringLiteral("user")); }
    QString project() const { return home() + QStringLiteral("/proj-like/app"); }
    QString lockFile(const QString& id) const { return home() + "/.codex/thread-writer-locks/" + id + ".lock"; }

    void writeCodexThread(const QString& id, const QString& prompt, qint64 secondsAgo) {
        const QString path = home() + "/.codex/sessions/2025/01/02/rollout-2025-01-02T00-00-00-" + id + ".jsonl";
        test::writeDatedFile(
            path,
            jsonLine({{"type", "session_meta"}, {"payload", QJsonObject{{"id", id}, {"cwd", project()}}}}) +
                jsonLine(
                    {{"type", "event_msg"}, {"payload", QJsonObject{{"type", "user_message"}, {"message", prompt}}}}),
            secondsAgo);
    }
    void writeThreeCodexThreads() {
        writeCodexThread(kFirstThread, QStringLiteral("run the tests"), 300);
        writeCodexThread(kSecondThread, QStringLiteral("fix lint"), 200);
        writeCodexThread(kThirdThread, QStringLiteral("write docs"), 100);
    }
    QString writeCursorChat(const QString& prompt, qint64 secondsAgo) {
        const QString chat = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = TerminalPresentationPolicy::claudeProjectDirectoryName(project()).mid(1);
        test::writeDatedFile(
            home() + "/.cursor/projects/" + folder + "/agent-transcripts/" + chat + "/" + chat + ".jsonl",
            jsonLine(
                {{"role", "user"}, {"message", QJsonObject{{"content", "<user_query>" + prompt + "</user_query>"}}}}),
            secondsAgo);
        return chat;
    }

    QList<QQuickItem*> shown(const QString& name) const {
        QList<QQuickItem*> items;
        for (QQuickItem* item : ui.findAll(name))
            if (item->isVisible()) items.append(item);
        return items;
    }
    QQuickItem* row(const QString& name, const QString& id) const {
        for (QQuickItem* item : shown(name))
            if (item->property("conversationID").toString() == id) return item;
        return nullptr;
    }
    QString textOf(const QString& name) const {
        QQuickItem* item = ui.find(name);
        return item && item->isVisible() ? item->property("text").toString() : QString();
    }
    void type(const QString& text) {
        for (const QChar c : text) QTest::keyClick(ui.window(), c.toLatin1());
    }

    QmlHarness ui;
    AgentConversationCatalog catalog{
        {.homeDirectory = home(), .environment = {}, .executable = {}, .clock = &ui.clock}};
};

QByteArray recoverySheet(const QString& directory) {
    return QByteArray(R"(
import QtQuick
import Quillmere.UI
Item {
    property var answers: []
    AgentRecoveryPickerSheet {
        id: sheet
        canvas: Env.canvas
        title: "Choose the conversation to continue"
        subtitle: "Codex saved these conversations for this folder."
        agent: "codex"
        directory: ")") +
           directory.toUtf8() + R"("
        onCancelled: answers = answers.concat(["cancelled"])
        onContinued: conversationID => answers = answers.concat(["continued " + conversationID])
        onNewChatRequested: answers = answers.concat(["new"])
    }
}
)";
}

QByteArray popover(const QString& agent, const QString& directory, const QString& currentID) {
    return QByteArray(R"(
import QtQuick
import Quillmere.UI
Item {
    property var answers: []
    AgentConversationPicker {
        objectName: "pickerUnderTest"
        width: 320
        height: implicitHeight
        canvas: Env.canvas
        agent: ")") +
           agent.toUtf8() + R"("
        directory: ")" +
           directory.toUtf8() + R"("
        currentConversationID: ")" +
           currentID.toUtf8() + R"("
        onLatestChosen: answers = answers.concat(["latest"])
        onConversationChosen: (conversationID, title) => answers = answers.concat([conversationID + " " + title])
    }
}
)";
}

QStringList answersOf(QmlHarness& ui) { return ui.root()->property("answers").toStringList(); }

// Opens the sheet of the loaded view, as its owner would.
void openSheet(QmlHarness& ui) {
    QObject* sheet = ui.root()->findChild<QObject*>(QStringLiteral("recoveryPickerSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "open"));
    ui.settle();
}

TEST_F(ConversationPickerTest, RecoverySheetListsTheFolderAndDisablesTheConversationOpenElsewhere) {
    writeThreeCodexThreads();
    const LockHolder otherWindow(lockFile(kSecondThread));
    ASSERT_NE(ui.loadInline(recoverySheet(project()), QSize(800, 700)), nullptr);
    openSheet(ui);

    ASSERT_TRUE(ui.runUntil([&] { return shown("recoveryPickerRow").size() == 3; }));
    EXPECT_EQ(textOf("recoveryPickerStatusText"),
              "Recent conversations are shown. Search by title or ID to find older chats.");
    QQuickItem* blocked = row("recoveryPickerRow", kSecondThread);
    ASSERT_NE(blocked, nullptr);
    EXPECT_FALSE(blocked->isEnabled());
    EXPECT_EQ(itemNamed(blocked, "recoveryPickerRowReason")->property("text").toString(), kCodexLockedReason);
    EXPECT_TRUE(row("recoveryPickerRow", kFirstThread)->isEnabled());
    // A click on the blocked row selects nothing.
    ui.click(blocked);
    EXPECT_FALSE(ui.find("recoveryPickerContinue")->isEnabled());

    // Typing starts one search, 250 ms after the last key.
    ui.click(ui.find("recoveryPickerSearch"));
    type(QStringLiteral("zzz"));
    ui.settle();
    EXPECT_EQ(textOf("recoveryPickerStatusText"), "Searching older saved conversations…");
    EXPECT_TRUE(shown("recoveryPickerRow").isEmpty());
    ASSERT_TRUE(ui.runUntil([&] { return !textOf("recoveryPickerPlaceholder").isEmpty(); }));
    EXPECT_EQ(textOf("recoveryPickerPlaceholder"), "No saved conversations match this title or ID.");
    EXPECT_TRUE(answersOf(ui).isEmpty());
}

TEST_F(ConversationPickerTest, ContinueRechecksTheLockAndEscapeCancels) {
    writeThreeCodexThreads();
    ASSERT_NE(ui.loadInline(recoverySheet(project()), QSize(800, 700)), nullptr);
    openSheet(ui);
    ASSERT_TRUE(ui.runUntil([&] { return shown("recoveryPickerRow").size() == 3; }));

    QQuickItem* first = row("recoveryPickerRow", kFirstThread);
    ui.click(first);
    ui.settle();
    EXPECT_EQ(itemNamed(first, "recoveryPickerRowMark")->property("name").toString(), "checkmark.circle.fill");
    EXPECT_TRUE(ui.find("recoveryPickerContinue")->isEnabled());

    // A query that hides the row takes the selection's effect away; clearing it brings it back.
    ui.click(ui.find("recoveryPickerSearch"));
    type(QStringLiteral("docs"));
    ASSERT_TRUE(ui.runUntil([&] { return shown("recoveryPickerRow").size() == 1; }));
    EXPECT_FALSE(ui.find("recoveryPickerContinue")->isEnabled());
    for (int i = 0; i < 4; ++i) ui.key(Qt::Key_Backspace);
    ASSERT_TRUE(ui.runUntil([&] { return shown("recoveryPickerRow").size() == 3; }));
    EXPECT_TRUE(ui.find("recoveryPickerContinue")->isEnabled());

    {
        // Another window opens the conversation after it was chosen here.
        const LockHolder otherWindow(lockFile(kFirstThread));
        ui.click(ui.find("recoveryPickerContinue"));
        ui.settle();
        EXPECT_TRUE(answersOf(ui).isEmpty());
        EXPECT_TRUE(ui.find("recoveryConversationPicker")->isVisible());
        EXPECT_EQ(textOf("recoveryPickerWarning"), kCodexLockedReason);
        QQuickItem* nowBlocked = row("recoveryPickerRow", kFirstThread);
        EXPECT_FALSE(nowBlocked->isEnabled());
        EXPECT_EQ(itemNamed(nowBlocked, "recoveryPickerRowReason")->property("text").toString(), kCodexLockedReason);
        EXPECT_FALSE(ui.find("recoveryPickerContinue")->isEnabled());
        ui.saveScreenshotIfAsked(QStringLiteral("recovery-conversation-picker"),
                                 ui.sceneRect(ui.find("recoveryConversationPicker")).toRect());
    }

    // Return in the field continues a free conversation.
    ui.click(row("recoveryPickerRow", kThirdThread));
    ui.click(ui.find("recoveryPickerSearch"));
    ui.key(Qt::Key_Return);
    EXPECT_EQ(answersOf(ui), QStringList{"continued " + kThirdThread});

    ui.key(Qt::Key_Escape);
    EXPECT_EQ(answersOf(ui), (QStringList{"continued " + kThirdThread, "cancelled"}));

    // The owner closes the sheet; the next opening starts with no query, selection or warning.
    ui.click(ui.find("recoveryPickerSearch"));
    type(QStringLiteral("docs"));
    QObject* sheet = ui.root()->findChild<QObject*>(QStringLiteral("recoveryPickerSheet"));
    ASSERT_TRUE(QMetaObject::invokeMethod(sheet, "close"));
    // The closed picker goes through deferred deletion, which settling alone leaves waiting;
    // its cancelled run then ends through the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ui.settle();
    EXPECT_EQ(ui.find("recoveryConversationPicker"), nullptr);
    openSheet(ui);
    EXPECT_EQ(ui.find("recoveryPickerSearch")->property("text").toString(), "");
    ASSERT_TRUE(ui.runUntil([&] { return shown("recoveryPickerRow").size() == 3; }));
    EXPECT_FALSE(ui.find("recoveryPickerContinue")->isEnabled());
    EXPECT_EQ(textOf("recoveryPickerWarning"), "");
}

TEST_F(ConversationPickerTest, PopoverOffersTheLatestAndCountsTheFolderInItsFooter) {
    writeCursorChat(QStringLiteral("ship it"), 300);
    writeCursorChat(QStringLiteral("plan the release"), 200);
    writeCursorChat(QStringLiteral("tidy the docs"), 100);
    ASSERT_NE(ui.loadInline(popover(QStringLiteral("cursor"), project(), QString()), QSize(400, 500)), nullptr);

    EXPECT_TRUE(ui.find("conversationPickerLatest")->isVisible());
    ASSERT_TRUE(ui.runUntil([&] { return shown("conversationPickerRow").size() == 3; }));
    EXPECT_EQ(textOf("conversationPickerFooter"), "Cursor (Composer) · 3 shown in app");
    QQuickItem* newest = shown("conversationPickerRow").first();
    EXPECT_EQ(newest->property("title").toString(), "tidy the docs");
    EXPECT_EQ(newest->property("when").toString(), "1 min ago");
    ui.saveScreenshotIfAsked(QStringLiteral("conversation-picker-popover"),
                             ui.sceneRect(ui.find("pickerUnderTest")).toRect());

    // Spaces keep the latest row; words hide it and search.
    ui.click(ui.find("conversationPickerSearch"));
    type(QStringLiteral("  "));
    ui.settle();
    EXPECT_TRUE(ui.find("conversationPickerLatest")->isVisible());
    type(QStringLiteral("ship"));
    ui.settle();
    EXPECT_FALSE(ui.find("conversationPickerLatest")->isVisible());
    ASSERT_TRUE(ui.runUntil([&] { return shown("conversationPickerRow").size() == 1; }));
    EXPECT_EQ(textOf("conversationPickerFooter"), "Cursor (Composer) · 1 shown in app");

    for (int i = 0; i < 6; ++i) ui.key(Qt::Key_Backspace);
    ASSERT_TRUE(ui.runUntil([&] { return shown("conversationPickerRow").size() == 3; }));
    ui.click(ui.find("conversationPickerLatest"));
    EXPECT_EQ(answersOf(ui), QStringList{"latest"});

    // Stopped before its pause ended, a search keeps what it had and says so; Refresh runs it.
    type(QStringLiteral("plan"));
    ui.settle();
    ASSERT_TRUE(ui.find("conversationPickerLoading")->isVisible());
    ui.click(ui.find("conversationPickerStop"));
    EXPECT_FALSE(ui.find("conversationPickerLoading")->isVisible());
    EXPECT_EQ(textOf("conversationPickerWarning"),
              "Search stopped. Your results and selection are kept. Refresh or continue searching.");
    EXPECT_EQ(textOf("conversationPickerEmpty"), "This search has not returned matching chats.");
    ui.click(ui.find("conversationPickerRefresh"));
    ASSERT_TRUE(ui.runUntil([&] { return shown("conversationPickerRow").size() == 1; }));
    EXPECT_EQ(textOf("conversationPickerWarning"), "");
    EXPECT_EQ(shown("conversationPickerRow").first()->property("title").toString(), "plan the release");
}

TEST_F(ConversationPickerTest, PopoverDisablesAConversationOpenElsewhereUnlessItIsTheCards) {
    writeThreeCodexThreads();
    const LockHolder otherWindow(lockFile(kSecondThread));
    const QString unsaved = QStringLiteral("019a2b3c-4d5e-7f60-8a1b-2c3d4e5f6a70");
    ASSERT_NE(ui.loadInline(popover(QStringLiteral("codex"), project(), unsaved), QSize(400, 500)), nullptr);
    ASSERT_TRUE(ui.runUntil([&] { return shown("conversationPickerRow").size() == 4; }));

    // The card's own conversation, missing from the saved ones, leads the list.
    QQuickItem* current = shown("conversationPickerRow").first();
    EXPECT_EQ(current->property("conversationID").toString(), unsaved);
    EXPECT_EQ(current->property("title").toString(), "Current chat");
    EXPECT_EQ(current->property("when").toString(), "now");
    EXPECT_TRUE(current->property("metadata").toString().contains("\nUpdated: Unknown\n"));
    EXPECT_TRUE(current->property("hint").toString() == "Current conversation");

    QQuickItem* blocked = row("conversationPickerRow", kSecondThread);
    EXPECT_EQ(blocked->property("when").toString(), "open elsewhere");
    EXPECT_EQ(blocked->property("hint").toString(), kCodexLockedReason);
    EXPECT_FALSE(blocked->isEnabled());
    ui.click(blocked);
    EXPECT_TRUE(answersOf(ui).isEmpty());

    {
        // Opened elsewhere after the list was drawn: the click says why and chooses nothing.
        const LockHolder later(lockFile(kFirstThread));
        ui.click(row("conversationPickerRow", kFirstThread));
        ui.settle();
        EXPECT_TRUE(answersOf(ui).isEmpty());
        EXPECT_EQ(textOf("conversationPickerWarning"), kCodexLockedReason);
        EXPECT_EQ(row("conversationPickerRow", kFirstThread)->property("when").toString(), "open elsewhere");
    }
    ui.click(row("conversationPickerRow", kThirdThread));
    ui.click(current);
    EXPECT_EQ(answersOf(ui), (QStringList{kThirdThread + " write docs", unsaved + " Current chat"}));
}

}  // namespace
}  // namespace qm::conversationpickertests
