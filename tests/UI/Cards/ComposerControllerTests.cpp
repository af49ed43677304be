#include <gtest/gtest.h>

#include <chrono>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "Agents/Chat/Session/AgentChatSession.h"
#include "Canvas/Store/CanvasStore.h"
#include "PlatformFakes/ScriptedFilePicker.h"
#include "Support/AgentChatSessionState.h"
#include "Support/ScriptedAgentChatAdapter.h"
#include "Support/TestSupport.h"
#include "UI/Cards/ComposerController.h"
#include "UI/Support/QmlHarness.h"

using namespace std::chrono_literals;

namespace qm::composertests {
namespace {

// Types each character as its own key press.
void typeInto(QWindow* window, const QString& text) {
    for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
}

using Kind = AgentChatStatus::Kind;
using Outcome = AgentChatSubmissionOutcome;
using Event = AgentChatEvent;

// A session whose sends wait for the test and answer what it set, for the outcome the
// real session gives only for an empty text.
class GatedSession final : public AgentChatSession {
public:
    using AgentChatSession::AgentChatSession;
    using AgentChatSession::setStartGeneration;

    test::ScriptedGate gate;
    Outcome outcome = Outcome::notSent;

    QCoro::Task<Outcome> send(QString) override {
        co_await gate.wait();
        co_return Outcome(outcome);
    }
};

// A real chat session over scripted adapters, on the harness's clock, canvas and card.
class ComposerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(ui.home.filePath(QStringLiteral("project")));
        open(AgentKind::claude);
    }

    AgentChatServices services() {
        AgentChatServices made;
        made.makeAdapter = adapters.factory();
        made.executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
            co_return AgentChatServices::ExecutableResult(std::optional<QString>(QStringLiteral("/usr/bin/agent")));
        };
        made.clock = &ui.clock;
        made.homeDirectory = ui.home.path();
        return made;
    }
    AgentChatSessionSettings settings(AgentKind agent) {
        return {.id = card, .agent = agent, .directory = ui.home.filePath(QStringLiteral("project")), .title = "Muse"};
    }

    // A started, idle session of `agent` and its composer.
    void open(AgentKind agent) {
        composer.reset();
        session = std::make_unique<AgentChatSession>(settings(agent), services());
        QCoro::waitFor(session->start());
        ASSERT_EQ(session->transcript().status.kind, Kind::idle);
        composer = std::make_unique<ComposerController>(*session, card, ui.clock, ui.canvas.get(), &files);
    }

    QString file(const QString& name) {
        const QString path = ui.home.filePath(name);
        QFile(path).open(QIODevice::WriteOnly);
        return path;
    }

    QmlHarness ui;
    test::ScriptedAdapterFactory adapters;
    ScriptedFilePicker files;
    const QUuid card = QUuid::createUuid();
    std::unique_ptr<AgentChatSession> session;
    std::unique_ptr<ComposerController> composer;
};

TEST_F(ComposerTest, ASentDraftIsClearedTheCardFlashesAndOnlyCountsAreLogged) {
    test::CategoryLog log("com.quillmere.app.agent-chat");
    composer->setDraft(QStringLiteral("  run the tests\n"));
    composer->setEditorHeight(80);
    EXPECT_TRUE(composer->canSend());
    composer->send();
    ui.settle();

    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "run the tests");
    EXPECT_EQ(composer->draft(), "");
    EXPECT_EQ(composer->editorHeight(), 40);
    EXPECT_EQ(ui.canvas->injectionPulse(card), 1);
    EXPECT_FALSE(composer->hint());
    EXPECT_TRUE(log.messages().contains("composer send tapped agent=claude chars=13 live=true connecting=false"))
        << log.messages().join('\n').toStdString();
    for (const QString& line : log.messages()) EXPECT_FALSE(line.contains("run the tests")) << line.toStdString();
}

TEST_F(ComposerTest, NothingToSendSendsNothingButFilesAloneGoAsAMessage) {
    composer->setDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(composer->canSend());
    EXPECT_FALSE(composer->showsPlaceholder()) << "a draft of spaces hides the placeholder";
    composer->send();
    ui.settle();
    EXPECT_TRUE(adapters.last().sent.isEmpty());
    EXPECT_EQ(ui.canvas->injectionPulse(card), 0);

    composer->setDraft(QString());
    session->attach({QUrl::fromLocalFile(file(QStringLiteral("notes.txt")))});
    EXPECT_TRUE(composer->canSend());
    composer->send();
    ui.settle();
    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "Here are the files.");
    EXPECT_EQ(adapters.last().sent.first().attachments.size(), 1);
    EXPECT_EQ(composer->editorHeight(), 40);
}

TEST_F(ComposerTest, ADraftEditedWhileItsMessageIsOnTheWayIsKept) {
    adapters.last().sendGate.held = true;
    composer->setDraft(QStringLiteral("fix it"));
    composer->setEditorHeight(60);
    composer->send();
    ui.settle();
    ASSERT_TRUE(adapters.last().sendGate.isWaiting());
    // Typed back to the text that went out: a new identity all the same.
    composer->setDraft(QStringLiteral("fix it!"));
    composer->setDraft(QStringLiteral("fix it"));
    adapters.last().sendGate.release();
    ui.settle();

    EXPECT_EQ(composer->draft(), "fix it");
    EXPECT_EQ(composer->editorHeight(), 60);
    EXPECT_EQ(ui.canvas->injectionPulse(card), 1) << "it went out";
}

TEST_F(ComposerTest, AFailedDeliveryWarnsInTheSameStartAndSaysNothingAfterARestart) {
    adapters.last().sendResult = std::unexpected(AgentChatAdapterError::protocolFailure("closed"));
    composer->setDraft(QStringLiteral("hello"));
    composer->send();
    ui.settle();
    EXPECT_EQ(composer->composerHint(), "Delivery failed — your draft is preserved for retry.");
    EXPECT_TRUE(composer->hintIsWarning());
    EXPECT_EQ(composer->draft(), "hello");
    ui.clock.advance(60s);
    EXPECT_EQ(composer->composerHint(), "Delivery failed — your draft is preserved for retry.") << "warnings stay";

    // A new start clears it; a send that fails across a restart reports nothing.
    session->stop();
    QCoro::waitFor(session->start());
    EXPECT_FALSE(composer->hint());
    adapters.last().sendGate.held = true;
    composer->send();
    ui.settle();
    session->stop();
    QCoro::waitFor(session->start());
    adapters.made.at(adapters.made.size() - 2)->sendGate.release();
    ui.settle();
    EXPECT_FALSE(composer->hint());
    EXPECT_EQ(composer->draft(), "hello");
}

TEST_F(ComposerTest, ANotSentOutcomeWarnsOnlyWithinTheStartItWasSentIn) {
    GatedSession gated(settings(AgentKind::claude), services());
    ComposerController over(gated, card, ui.clock, ui.canvas.get(), &files);
    gated.setDraft(QStringLiteral("hello"));
    const struct {
        bool restartMeanwhile;
        std::optional<QString> hint;
    } cases[] = {
        {false, QStringLiteral("Message not sent — your draft is preserved.")},
        {true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.restartMeanwhile);
        over.setHint(std::nullopt, false);
        gated.gate.held = true;
        over.send();
        if (c.restartMeanwhile) {
            gated.setStartGeneration(gated.startGeneration() + 1);
            Q_EMIT gated.changed();
        }
        gated.gate.release();
        ui.settle();
        EXPECT_EQ(over.hint(), c.hint);
        EXPECT_EQ(over.hintIsWarning(), c.hint.has_value());
        EXPECT_EQ(gated.draft(), "hello");
    }
}

TEST_F(ComposerTest, AnExitedCodexThatCannotBeReopenedKeepsDraftAndFiles) {
    open(AgentKind::codex);
    adapters.last().report(Event::Exited{1});
    ASSERT_EQ(session->transcript().status.kind, Kind::exited);
    EXPECT_EQ(composer->placeholder(), "Message Codex — sending reopens this conversation");
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) {
        adapter.startResult = std::unexpected(AgentChatAdapterError::launchFailed("gone"));
        adapter.startGate.held = true;
    };
    session->attach({QUrl::fromLocalFile(file(QStringLiteral("plan.md")))});
    composer->setDraft(QStringLiteral("try again"));
    composer->send();
    ui.settle();
    // The reopening it asked for is under way: its new start replaced the reopening hint.
    EXPECT_EQ(composer->composerHint(), "Connecting to Codex… anything you send goes out once it's ready.");
    adapters.last().startGate.release();
    ui.settle();

    EXPECT_EQ(session->transcript().status.kind, Kind::exited);
    EXPECT_EQ(composer->composerHint(),
              "Codex could not be reopened — your draft and files are kept. Send again to retry.");
    EXPECT_TRUE(composer->hintIsWarning());
    EXPECT_EQ(composer->draft(), "try again");
    EXPECT_EQ(session->attachments().size(), 1);
}

TEST_F(ComposerTest, AnInformationHintGoesFiveSecondsAfterItsTextLastChanged) {
    files.enqueue({file(QStringLiteral("report.pdf"))});
    composer->attach();
    ui.settle();
    ASSERT_EQ(files.asked().size(), 1);
    EXPECT_EQ(files.asked().first().request.title, "Attach to Claude Code");
    EXPECT_EQ(files.asked().first().request.message,
              "Attachments are sent with your next message, even while the agent is working.");
    EXPECT_EQ(files.asked().first().request.acceptLabel, "Attach");
    EXPECT_EQ(session->attachments().size(), 1);
    ui.clock.advance(4900ms);
    EXPECT_EQ(composer->composerHint(), "Attached report.pdf — sent with your next message.");
    EXPECT_FALSE(composer->hintIsWarning());
    ui.clock.advance(100ms);
    EXPECT_EQ(composer->composerHint(), "Enter to send · Alt+Enter for a new line");

    // The same text again does not restart the wait; another text has its own five seconds.
    composer->setHint(QStringLiteral("one"), false);
    ui.clock.advance(3s);
    composer->setHint(QStringLiteral("one"), false);
    ui.clock.advance(2s);
    EXPECT_FALSE(composer->hint());
    composer->setHint(QStringLiteral("one"), false);
    ui.clock.advance(3s);
    composer->setHint(QStringLiteral("two"), false);
    ui.clock.advance(4s);
    EXPECT_EQ(composer->hint(), "two");
    ui.clock.advance(1s);
    EXPECT_FALSE(composer->hint());
}

TEST_F(ComposerTest, SeveralFilesAreCountedAndACancelledDialogChangesNothing) {
    files.enqueue({});
    composer->attach();
    ui.settle();
    EXPECT_TRUE(session->attachments().isEmpty());
    EXPECT_FALSE(composer->hint());

    QStringList four;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) four.append(file(QString::fromLatin1(name)));
    files.enqueue(four);
    composer->attach();
    ui.settle();
    EXPECT_EQ(session->attachments().size(), 4);
    EXPECT_EQ(composer->hint(), "Attached 4 files — sent with your next message.");
}

// The attach question offers files and folders together, several at once; a folder
// and two files chosen become three attachments.
TEST_F(ComposerTest, AFolderAndTwoFilesAreAttachedTogether) {
    QDir(ui.home.path()).mkpath(QStringLiteral("assets"));
    const QStringList chosen{ui.home.filePath(QStringLiteral("assets")), file(QStringLiteral("a.txt")),
                             file(QStringLiteral("b.txt"))};
    files.enqueue(chosen);
    composer->attach();
    ui.settle();
    ASSERT_EQ(files.asked().size(), 1);
    EXPECT_EQ(files.asked().first().request.items, FilePickerItems::filesAndFolders);
    EXPECT_EQ(files.asked().first().request.selection, FilePickerSelection::several);
    QStringList attached;
    for (const AgentChatAttachment& attachment : session->attachments()) attached.append(attachment.path);
    EXPECT_EQ(attached, chosen);
    EXPECT_EQ(composer->hint(), "Attached 3 files — sent with your next message.");
}

// What the placeholder, the hint line and the send button say before Return.
TEST_F(ComposerTest, TheComposerSaysWhatReturnWillDo) {
    const auto followUp = [](const char* id, bool paused) {
        return AgentChatQueuedFollowUp{.id = QString::fromLatin1(id), .text = "t", .paused = paused};
    };
    const struct {
        const char* what;
        AgentChatStatus status;
        bool steers;
        QList<bool> queuedPaused;
        bool connecting;
        bool interrupting;
        const char* placeholder;
        const char* hint;
        const char* help;
    } cases[] = {
        {"idle",
         AgentChatStatus::idle(),
         false,
         {},
         false,
         false,
         "Message Codex… (Alt+Enter for a new line)",
         "Enter to send · Alt+Enter for a new line",
         "Send (Enter)"},
        {"busy, steerable",
         AgentChatStatus::working(),
         true,
         {},
         false,
         false,
         "Message Codex — it joins the current turn (Alt+Enter for a new line)",
         "Enter sends into the current turn · Alt+Enter for a new line",
         "Send (Enter)"},
        {"busy, no steering",
         AgentChatStatus::needsApproval(),
         false,
         {},
         false,
         false,
         "Queue a follow-up for Codex… (Alt+Enter for a new line)",
         "Enter queues a follow-up · Alt+Enter for a new line · Stop ends the current turn",
         "Queue follow-up after this turn (Enter)"},
        {"three queued, two paused",
         AgentChatStatus::working(),
         false,
         {true, false, true},
         false,
         false,
         "Queue a follow-up for Codex… (Alt+Enter for a new line)",
         "1 follow-up queued for after this turn.",
         "Queue follow-up after this turn (Enter)"},
        {"two waiting",
         AgentChatStatus::working(),
         false,
         {false, false},
         false,
         false,
         "Queue a follow-up for Codex… (Alt+Enter for a new line)",
         "2 follow-ups queued for after this turn.",
         "Queue follow-up after this turn (Enter)"},
        {"all three paused",
         AgentChatStatus::idle(),
         false,
         {true, true, true},
         false,
         false,
         "Message Codex… (Alt+Enter for a new line)",
         "3 follow-ups are paused — review the queued messages above.",
         "Send (Enter)"},
        {"one paused",
         AgentChatStatus::idle(),
         false,
         {true},
         false,
         false,
         "Message Codex… (Alt+Enter for a new line)",
         "1 follow-up is paused — review the queued messages above.",
         "Send (Enter)"},
        {"connecting beats a hint",
         AgentChatStatus::starting(),
         false,
         {},
         true,
         false,
         "Message Codex… (Alt+Enter for a new line)",
         "Connecting to Codex… anything you send goes out once it's ready.",
         "Send (Enter)"},
        {"interrupting beats both",
         AgentChatStatus::working(),
         false,
         {},
         true,
         true,
         "Queue a follow-up for Codex… (Alt+Enter for a new line)",
         "Stopping the current turn… anything you send goes out right after.",
         "Queue follow-up after this turn (Enter)"},
    };
    adapters.prepare = [](test::ScriptedAgentChatAdapter& adapter) { adapter.liveSteer = true; };
    open(AgentKind::codex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adapters.last().liveSteer = c.steers;
        test::editTranscript(*session, [&](AgentChatTranscript& edited) { edited.status = c.status; });
        session->setConnecting(c.connecting);
        session->setInterrupting(c.interrupting);
        test::editContinuity(*session, [&](AgentChatContinuity& edited) { edited.queue = {}; });
        int index = 0;
        for (const bool paused : c.queuedPaused)
            test::editContinuity(*session, [&](AgentChatContinuity& edited) {
                edited.queue.enqueue(followUp(QByteArray::number(index++).constData(), paused));
            });
        composer->setHint(c.connecting ? std::optional<QString>(QStringLiteral("Attached a.txt")) : std::nullopt,
                          false);
        EXPECT_EQ(composer->placeholder(), QString::fromUtf8(c.placeholder));
        EXPECT_EQ(composer->composerHint(), QString::fromUtf8(c.hint));
        EXPECT_EQ(composer->sendHelp(), QString::fromUtf8(c.help));
    }
    session->setConnecting(false);
    session->setInterrupting(false);
}

TEST_F(ComposerTest, StopClearsTheHintAndAsksTheAgentToStop) {
    test::editTranscript(*session, [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
    composer->setHint(QStringLiteral("Message not sent — your draft is preserved."), true);
    EXPECT_TRUE(composer->busy());
    EXPECT_TRUE(composer->canInterrupt());
    composer->stop();
    EXPECT_FALSE(composer->hint());
    EXPECT_FALSE(composer->hintIsWarning());
    EXPECT_EQ(adapters.last().interrupts, 1);
}

}  // namespace
}  // namespace qm::composertests

namespace qm::composertests {
namespace {

TEST_F(ComposerTest, TheViewSendsWhatIsTypedOnReturnAndAsksForFilesOverItsWindow) {
    QQuickItem* view = ui.loadInline("import QtQuick\nAgentComposerView {}", QSize(520, 200));
    ASSERT_NE(view, nullptr);
    view->setProperty("controller", QVariant::fromValue<QObject*>(composer.get()));
    ui.settle();
    EXPECT_EQ(ui.find(QStringLiteral("composerPlaceholder"))->property("text").toString(),
              "Message Claude Code… (Alt+Enter for a new line)");
    EXPECT_EQ(ui.find(QStringLiteral("composerHint"))->property("text").toString(),
              "Enter to send · Alt+Enter for a new line");
    EXPECT_FALSE(ui.find(QStringLiteral("composerSendButton"))->isEnabled());
    EXPECT_FALSE(ui.find(QStringLiteral("composerStopButton"))->isVisible());

    ui.click(ui.find(QStringLiteral("composerTextArea")));
    typeInto(ui.window(), QStringLiteral("run the tests"));
    ui.settle();
    EXPECT_FALSE(ui.find(QStringLiteral("composerPlaceholder"))->isVisible());
    EXPECT_TRUE(ui.find(QStringLiteral("composerSendButton"))->isEnabled());
    ui.saveScreenshotIfAsked(QStringLiteral("composer-typed"), QRect(0, 0, 520, 200));
    ui.key(Qt::Key_Return);

    ASSERT_EQ(adapters.last().sent.size(), 1);
    EXPECT_EQ(adapters.last().sent.first().text, "run the tests");
    EXPECT_EQ(session->draft(), "");
    EXPECT_EQ(ui.canvas->injectionPulse(card), 1);
    EXPECT_EQ(composer->editorHeight(), 40);
    EXPECT_EQ(ui.find(QStringLiteral("composerEditor"))->height(), 40);
    EXPECT_TRUE(ui.find(QStringLiteral("composerStopButton"))->isVisible()) << "the turn runs";

    ui.click(ui.find(QStringLiteral("composerAttachButton")));
    ASSERT_EQ(files.asked().size(), 1);
    EXPECT_EQ(files.asked().first().host, ui.window());
}

}  // namespace
}  // namespace qm::composertests
