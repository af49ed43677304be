#include <QUrl>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "RemoteOperationFixture.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Terminal/Sessions/Launch/TerminalEscapedPath.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm::remotedeliverytests {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The fake agent's record writes bytes outside printable ASCII, and the backslash, as \xHH.
QString recorded(const QString& text) {
    QString out;
    for (const char byte : text.toUtf8()) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value > 0x7e || value == '\\')
            out += QStringLiteral("\\x") + QString::number(value, 16).rightJustified(2, u'0').toUpper();
        else
            out += QLatin1Char(byte);
    }
    return out;
}

class RemoteDeliveryTest : public test::RemoteOperationTest {
protected:
    QString recordPath() const { return home.filePath(QStringLiteral("agent-record")); }
    QStringList recordLines(const QString& prefix) const {
        QFile file(recordPath());
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly)) return lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
            if (line.startsWith(prefix)) lines.append(line);
        return lines;
    }
    QString readBytes() const {
        QString bytes;
        for (const QString& line : recordLines(QStringLiteral("read "))) bytes += line.mid(5);
        return bytes;
    }
    int tasksOf(const QUuid& terminal) {
        int count = 0;
        for (const auto& task : app->terminalTasks().tasks())
            if (task.terminalID == terminal) ++count;
        return count;
    }
    QString upload(const QString& name) {
        const QString path = folder(QStringLiteral("uploads")) + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }
    // The fake agent, recording, once it reads its terminal.
    CanvasNode runningAgent() {
        const CanvasNode card =
            addCard(AgentKind::claude, TerminalPresentationMode::terminal, QStringLiteral("--record ") + recordPath());
        EXPECT_TRUE(runUntil([&] { return !recordLines(QStringLiteral("env ")).isEmpty(); }));
        return card;
    }
    // Real time passes with the manual clock still, until the agent stops drawing.
    void settle(TerminalSession& session) {
        std::uint64_t revision = session.terminalOutputRevision();
        int quiet = 0;
        waitUntil([&] {
            const std::uint64_t now = session.terminalOutputRevision();
            quiet = now == revision ? quiet + 1 : 0;
            revision = now;
            return quiet >= 30;
        });
    }
};

TEST_F(RemoteDeliveryTest, AnAgentGetsTheEscapedPathsThenItsEnterOnceItsOutputIsQuiet) {
    const CanvasNode card = runningAgent();
    TerminalSession& session = sessionOf(card);
    const QStringList files{upload(QStringLiteral("a b.txt")), upload(QStringLiteral("c'd.png"))};
    const QString prompt = QStringLiteral("look at ") + terminalEscapedPath(QUrl::fromLocalFile(files[0])) + u' ' +
                           terminalEscapedPath(QUrl::fromLocalFile(files[1]));
    ASSERT_EQ(RemoteDelivery::terminalPrompt(QStringLiteral("look at"), files), prompt);

    auto sending = delivery->send(QStringLiteral("look at"), files, RemoteSubmit::yes, card.id, 7);
    const auto answer = start(std::move(sending));
    ASSERT_TRUE(answer->has_value());
    EXPECT_TRUE((*answer)->ok);
    EXPECT_EQ((*answer)->id, 7);
    EXPECT_FALSE((*answer)->outcome.has_value());
    EXPECT_EQ(host.forcedPushes, 1);

    ASSERT_TRUE(waitUntil([&] { return readBytes().contains(recorded(prompt)); })) << readBytes().toStdString() << "\n"
                                                                                   << recorded(prompt).toStdString();
    settle(session);
    // The checks every 150 ms see the echo first, then 600 ms of quiet.
    for (int step = 0; step < 4; ++step) {
        clock.advance(150ms);
        settle(session);
    }
    EXPECT_TRUE(recordLines(QStringLiteral("submit ")).isEmpty());
    EXPECT_EQ(tasksOf(card.id), 0);
    clock.advance(150ms);
    ASSERT_TRUE(waitUntil([&] { return !recordLines(QStringLiteral("submit ")).isEmpty(); }));
    EXPECT_EQ(recordLines(QStringLiteral("submit ")), QStringList{QStringLiteral("submit ") + recorded(prompt)});
    EXPECT_EQ(tasksOf(card.id), 1);
}

TEST_F(RemoteDeliveryTest, WithoutSubmitTheAgentIsOnlyTyped) {
    const CanvasNode card = runningAgent();
    const QStringList files{upload(QStringLiteral("notes.txt"))};
    auto sending = delivery->send(QString(), files, RemoteSubmit::no, card.id, 3);
    const RemoteResponse answer = finish(std::move(sending));
    EXPECT_TRUE(answer.ok);
    const QString prompt = terminalEscapedPath(QUrl::fromLocalFile(files[0]));
    ASSERT_TRUE(waitUntil([&] { return readBytes().contains(recorded(prompt)); }));
    for (int step = 0; step < 40; ++step) clock.advance(150ms);
    settle(sessionOf(card));
    EXPECT_TRUE(recordLines(QStringLiteral("submit ")).isEmpty());
    EXPECT_EQ(tasksOf(card.id), 0);
}

TEST_F(RemoteDeliveryTest, AShellTakesTextAndPathsSubmittedTogetherAndRecordedOnce) {
    const CanvasNode card = addCard(AgentKind::shell, TerminalPresentationMode::terminal);
    TerminalSession& shell = sessionOf(card);
    ASSERT_TRUE(runUntil([&] { return shell.runtimeState() == TerminalRuntimeState::ready; }));
    const QString marker = home.filePath(QStringLiteral("typed"));
    auto sending = delivery->send(QStringLiteral("  echo hi >") + marker, {}, RemoteSubmit::yes, card.id, 4);
    const RemoteResponse answer = finish(std::move(sending));
    EXPECT_TRUE(answer.ok);
    ASSERT_TRUE(runUntil([&] { return QFile::exists(marker); }));
    EXPECT_EQ(tasksOf(card.id), 1);
}

TEST_F(RemoteDeliveryTest, AStoppedCardIsNotReadyAfterTwelveAttempts) {
    const CanvasNode card = runningAgent();
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(session.sendInput("\x04"));
    ASSERT_TRUE(runUntil([&] { return !session.isRunning(); }));

    auto sending = delivery->send(QStringLiteral("hello"), {}, RemoteSubmit::yes, card.id, 9);
    const auto answer = start(std::move(sending));
    // Eleven pauses of 0.4 s come between the twelve attempts.
    for (int pause = 0; pause < 11; ++pause) {
        QCoreApplication::processEvents();
        EXPECT_FALSE(answer->has_value()) << pause;
        clock.advance(400ms);
    }
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, RemoteResponse::failure(
                            9, session.title() + QStringLiteral(" isn't ready for a message. Check it on your "
                                                                "computer.")));
    EXPECT_EQ(host.forcedPushes, 0);
    EXPECT_EQ(tasksOf(card.id), 0);
}

TEST_F(RemoteDeliveryTest, ACardThatClosedIsNoLongerOpen) {
    auto sending = delivery->send(QStringLiteral("hi"), {}, RemoteSubmit::yes, QUuid::createUuid(), 2);
    EXPECT_EQ(finish(std::move(sending)),
              RemoteResponse::failure(2, QStringLiteral("That session is no longer open on your computer.")));
    EXPECT_EQ(delivery->session(std::nullopt), nullptr);
    EXPECT_EQ(delivery->session(QStringLiteral("not a uuid")), nullptr);
    EXPECT_EQ(delivery->session(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()), nullptr);
}

class RemoteChatDeliveryTest : public RemoteDeliveryTest {
protected:
    void SetUp() override {
        RemoteDeliveryTest::SetUp();
        chats.install(app->chats());
    }
    test::ScriptedChatFactory chats;
};

TEST_F(RemoteChatDeliveryTest, TheChatsOutcomeIsTheAnswer) {
    const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui);
    ASSERT_EQ(chats.made.size(), 1);
    test::ScriptedAgentChatSession& chat = *chats.made.first();
    const QString title = sessionOf(card).title();
    struct Case {
        AgentChatSubmissionOutcome outcome;
        std::optional<QString> answered;  // none for a refusal
    };
    const QList<Case> cases{{AgentChatSubmissionOutcome::delivered, QStringLiteral("delivered")},
                            {AgentChatSubmissionOutcome::steered, QStringLiteral("steered")},
                            {AgentChatSubmissionOutcome::queued, QStringLiteral("queued")},
                            {AgentChatSubmissionOutcome::notSent, std::nullopt},
                            {AgentChatSubmissionOutcome::failed, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        chat.sendOutcome = c.outcome;
        const int pushes = host.forcedPushes;
        auto sending = delivery->send(QStringLiteral("  spaced  "), {}, RemoteSubmit::yes, card.id, 5);
        const RemoteResponse answer = finish(std::move(sending));
        EXPECT_EQ(chat.sent.last(), QStringLiteral("  spaced  "));
        if (c.answered) {
            EXPECT_TRUE(answer.ok);
            EXPECT_EQ(answer.outcome, c.answered);
            EXPECT_TRUE(answer.snapshot.has_value());
            EXPECT_EQ(host.forcedPushes, pushes + 1);
        } else {
            EXPECT_EQ(answer,
                      RemoteResponse::failure(5, title + QStringLiteral(" couldn't take that message right now.")));
            EXPECT_EQ(host.forcedPushes, pushes);
        }
    }
}

TEST_F(RemoteChatDeliveryTest, FilesWithoutTextAreAttachedAndIntroduced) {
    const CanvasNode card = addCard(AgentKind::codex, TerminalPresentationMode::tui);
    test::ScriptedAgentChatSession& chat = *chats.made.first();
    const QStringList files{upload(QStringLiteral("one.txt")), upload(QStringLiteral("two.txt"))};
    auto sending = delivery->send(QString(), files, RemoteSubmit::yes, card.id, 6);
    const RemoteResponse answer = finish(std::move(sending));
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(chat.sent, QStringList{QStringLiteral("Here are the files.")});
    QStringList attached;
    for (const AgentChatAttachment& attachment : chat.attachments()) attached.append(attachment.path);
    EXPECT_EQ(attached, files);
}

TEST_F(RemoteChatDeliveryTest, AStoppedChatIsStartedBeforeItTakesTheMessage) {
    const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui);
    test::ScriptedAgentChatSession& chat = *chats.made.first();
    const int starts = chat.startCount;
    chat.stop();
    ASSERT_FALSE(chat.isRunning());
    auto sending = delivery->send(QStringLiteral("again"), {}, RemoteSubmit::yes, card.id, 8);
    const RemoteResponse answer = finish(std::move(sending));
    EXPECT_TRUE(answer.ok);
    EXPECT_GT(chat.startCount, starts);
    EXPECT_EQ(chat.sent, QStringList{QStringLiteral("again")});
}

}  // namespace
}  // namespace qm::remotedeliverytests
