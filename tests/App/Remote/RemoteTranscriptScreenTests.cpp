// Cards as the phone sees them, read from real terminals on real ptys.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "App/AppServices.h"
#include "App/Remote/RemoteTestEnvironment.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "Remote/Transcripts/RemoteTranscriptBuilder.h"
#include "Support/AgentChatSessionState.h"
#include "Support/IsolatedTerminals.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

using namespace Qt::StringLiterals;

namespace qm::remotetranscriptscreentests {
namespace {

using namespace std::chrono_literals;

const QString kMarker = u"\n… (continues on your computer)"_s;

class RemoteTranscriptScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        SupportDirectory::setOverride(home.path() + u"/Quillmere"_s);
        const AppServices::Environment env = test::remoteTestEnvironment(clock, home.path() + u"/Quillmere"_s);
        services = std::make_unique<AppServices>(env);
        services->bootstrap();
        const RemoteBridgeServices bridge = services->remoteBridgeServices();
        test::isolateTerminalSessions(bridge.terminals, home.path(), &clock);
        builder = std::make_unique<RemoteTranscriptBuilder>(RemoteTranscriptBuilder::Sources{
            bridge.terminals, bridge.chats, bridge.canvas, clock, [this](const TerminalSession&) { return history; }});
    }
    void TearDown() override {
        builder.reset();
        services.reset();
        SupportDirectory::setOverride(QString());
    }

    TerminalManager& terminals() { return services->remoteBridgeServices().terminals; }

    TerminalSession* open(AgentKind agent, const std::optional<QString>& program, bool starts) {
        auto made = terminals().createPreparedSession(agent, program, home.path(), std::nullopt, {}, starts);
        return made ? *made : nullptr;
    }

    QString script(const QString& name, const QString& body) {
        const QString path = home.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    RemoteTerminalScreen screenOf(const QUuid& id) {
        const std::optional<RemoteTranscript> transcript = builder->makeTranscript(id, std::nullopt);
        return transcript && transcript->screen ? *transcript->screen : RemoteTerminalScreen{};
    }

    bool screenShows(const QUuid& id, const QString& text) {
        return test::waitUntil([&] { return screenOf(id).rows.join(u'\n').contains(text); }, 10s);
    }

    QTemporaryDir home;
    ManualClock clock;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<RemoteTranscriptBuilder> builder;
    RemoteHistoryMirror::State history = RemoteHistoryMirror::State::unavailable(u"No conversation log yet."_s);
};

TEST_F(RemoteTranscriptScreenTest, ShellScreenKeepsTheLastLinesJoinsWrappedRowsAndCutsLongOnes) {
    TerminalSession* shell = open(AgentKind::shell, std::nullopt, true);
    ASSERT_TRUE(shell);
    EXPECT_FALSE(builder->makeTranscript(QUuid::createUuid(), std::nullopt));

    ASSERT_TRUE(shell->sendInput("i=1; while [ $i -le 1000 ]; do echo line$i; i=$((i+1)); done; echo done-now\r"));
    ASSERT_TRUE(screenShows(shell->id, u"\ndone-now"_s));
    // Whatever the phone asks for, a plain shell without a chat is its screen.
    for (const std::optional<RemotePresentation> view :
         {std::optional<RemotePresentation>(), std::optional(RemotePresentation::chat),
          std::optional(RemotePresentation::terminal)}) {
        const std::optional<RemoteTranscript> transcript = builder->makeTranscript(shell->id, view);
        ASSERT_TRUE(transcript);
        EXPECT_EQ(transcript->sessionId, shell->id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(transcript->view, RemotePresentation::terminal);
        EXPECT_TRUE(transcript->items.isEmpty());
        EXPECT_FALSE(transcript->queued);
    }
    const RemoteTerminalScreen screen = screenOf(shell->id);
    ASSERT_EQ(screen.rows.size(), 300);
    EXPECT_EQ(screen.columns, 80);
    EXPECT_TRUE(screen.cursorRow && screen.cursorColumn);
    EXPECT_TRUE(screen.rows.contains(u"line1000"_s));
    EXPECT_FALSE(screen.rows.contains(u"line700"_s));
    EXPECT_FALSE(screen.rows.last().trimmed().isEmpty()) << "trailing blank rows are left out";

    // The same output revision gives the cached screen.
    const std::uint64_t revision = shell->terminalOutputRevision();
    EXPECT_EQ(screenOf(shell->id), screen);
    EXPECT_EQ(shell->terminalOutputRevision(), revision);

    // 601 characters wrap over eight rows of the terminal and come back as one cut row.
    ASSERT_TRUE(shell->sendInput("printf 'x%.0s' $(seq 1 601); echo; echo after-long\r"));
    ASSERT_TRUE(screenShows(shell->id, u"\nafter-long"_s));
    const QStringList rows = screenOf(shell->id).rows;
    const auto cut = std::ranges::find_if(rows, [](const QString& row) { return row.startsWith(u"xxxx"_s); });
    ASSERT_NE(cut, rows.end());
    EXPECT_EQ(*cut, QString(600, u'x') + kMarker);
}

TEST_F(RemoteTranscriptScreenTest, FullScreenProgramShowsItsVisibleRowsAndCursor) {
    TerminalSession* shell = open(AgentKind::shell, std::nullopt, true);
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->sendInput("printf '\\033[?1049h\\033[2J\\033[Hfull screen\\033[5;3H'; sleep 30\r"));
    ASSERT_TRUE(test::waitUntil([&] { return screenOf(shell->id).rows.value(0) == u"full screen"_s; }, 10s));
    const RemoteTerminalScreen screen = screenOf(shell->id);
    EXPECT_EQ(screen.rows.size(), 24);
    EXPECT_EQ(screen.cursorRow, 4);
    EXPECT_EQ(screen.cursorColumn, 2);
    ASSERT_TRUE(shell->sendInput("\x03"));
}

TEST_F(RemoteTranscriptScreenTest, AgentCardAskedForItsChatShowsTheMirrorAndALiveTail) {
    const QString agent =
        script(u"agent"_s, u"printf 'compiling crate\\n'; read reply; printf 'linking\\n'; sleep 30"_s);
    TerminalSession* card = open(AgentKind::codex, agent, true);
    ASSERT_TRUE(card);
    ASSERT_TRUE(screenShows(card->id, u"compiling crate"_s));

    const std::optional<RemoteTranscript> screen = builder->makeTranscript(card->id, RemotePresentation::terminal);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->view, RemotePresentation::terminal);
    EXPECT_TRUE(screen->screen);

    std::optional<RemoteTranscript> chat = builder->makeTranscript(card->id, RemotePresentation::chat);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->view, RemotePresentation::chat);
    EXPECT_FALSE(chat->screen);
    ASSERT_EQ(chat->items.size(), 1);
    EXPECT_EQ(chat->items[0].id, u"chat-unavailable"_s);
    EXPECT_EQ(chat->items[0].role, RemoteTranscriptRole::system);
    EXPECT_EQ(chat->items[0].text, u"No conversation log yet."_s);

    // The script's plain lines read as neither working nor asking: the tail shows only while
    // the output moves, and output from before the phone looked does not count as moving.
    ASSERT_EQ(card->activitySignal().kind(), TerminalActivitySignal::Kind::indeterminate);
    EXPECT_FALSE(chat->live);
    ASSERT_TRUE(card->sendInput("go\r"));
    ASSERT_TRUE(screenShows(card->id, u"\nlinking"_s));
    chat = builder->makeTranscript(card->id, RemotePresentation::chat);
    ASSERT_TRUE(chat->live);
    EXPECT_TRUE(chat->live->endsWith(u"compiling crate\ngo\nlinking"_s)) << chat->live->toStdString();
    clock.advance(1s);
    EXPECT_TRUE(builder->makeTranscript(card->id, RemotePresentation::chat)->live);
    clock.advance(2s);
    EXPECT_FALSE(builder->makeTranscript(card->id, RemotePresentation::chat)->live);

    AgentChatMessage message;
    message.id = u"m1"_s;
    message.role = AgentChatRole::user;
    message.blocks = {AgentChatBlock::text(u"t"_s, u"hello"_s)};
    message.isStreaming = true;
    AgentChatTranscript mirrored;
    mirrored.messages = AgentChatMessageList({message});
    history = RemoteHistoryMirror::State::ready(mirrored);
    chat = builder->makeTranscript(card->id, RemotePresentation::chat);
    ASSERT_TRUE(chat && chat->items.size() == 1);
    EXPECT_EQ(chat->items[0].text, u"hello"_s);
    EXPECT_FALSE(chat->items[0].isStreaming);

    card->terminate();
    ASSERT_TRUE(test::waitUntil([&] { return !card->isRunning(); }, 10s));
    EXPECT_FALSE(builder->makeTranscript(card->id, RemotePresentation::chat)->live) << "a stopped terminal has no tail";
}

TEST_F(RemoteTranscriptScreenTest, CardWithANativeChatShowsItsRowsAndQueueOrItsRowsAsAScreen) {
    TerminalSession* card = open(AgentKind::codex, script(u"idle"_s, u"sleep 30"_s), false);
    TerminalSession* shell = open(AgentKind::shell, std::nullopt, false);
    ASSERT_TRUE(card && shell);
    for (TerminalSession* terminal : {card, shell}) {
        auto* chat = new test::ScriptedAgentChatSession(terminal->id);
        services->remoteBridgeServices().chats.insert(chat);
        test::editTranscript(*chat, [](AgentChatTranscript& transcript) {
            AgentChatMessage message;
            message.id = u"m1"_s;
            message.role = AgentChatRole::user;
            message.blocks = {AgentChatBlock::text(u"t"_s, u"hello there"_s)};
            transcript.messages = AgentChatMessageList({message});
        });
        test::editContinuity(*chat, [](AgentChatContinuity& continuity) {
            continuity.queue.pendingDispatch = AgentChatQueuedFollowUp{u"q0"_s, u"sending"_s, {}, {}, {}, false};
            continuity.queue.waiting = {AgentChatQueuedFollowUp{
                u"q1"_s, QString(2'001, u'z'), {{u"a"_s, u"a.txt"_s, u"/tmp/a.txt"_s}}, {}, {}, true}};
        });
    }

    for (const std::optional<RemotePresentation> view :
         {std::optional<RemotePresentation>(), std::optional(RemotePresentation::chat)}) {
        const std::optional<RemoteTranscript> native = builder->makeTranscript(card->id, view);
        ASSERT_TRUE(native);
        EXPECT_EQ(native->view, RemotePresentation::chat);
        EXPECT_FALSE(native->screen);
        ASSERT_EQ(native->items.size(), 1);
        EXPECT_EQ(native->items[0].text, u"hello there"_s);
        ASSERT_TRUE(native->queued);
        ASSERT_EQ(native->queued->size(), 2);
        const RemoteQueuedMessage& sending = native->queued->at(0);
        EXPECT_EQ(sending.id, u"q0"_s);
        EXPECT_FALSE(sending.paused);
        EXPECT_FALSE(sending.attachments);
        const RemoteQueuedMessage& waiting = native->queued->at(1);
        EXPECT_EQ(waiting.paused, true);
        EXPECT_EQ(waiting.attachments, QStringList{u"a.txt"_s});
        EXPECT_EQ(waiting.text, QString(2'000, u'z') + kMarker);
        EXPECT_EQ(native->canSteer, services->remoteBridgeServices().chats.session(card->id)->canSteerQueuedFollowUp());
    }

    // Asked for the terminal, or a plain shell's chat: the rows laid out 46 columns wide.
    for (const auto& [terminal, view] : {std::pair{card, std::optional(RemotePresentation::terminal)},
                                         std::pair{shell, std::optional(RemotePresentation::chat)}}) {
        const std::optional<RemoteTranscript> screen = builder->makeTranscript(terminal->id, view);
        ASSERT_TRUE(screen && screen->screen);
        EXPECT_EQ(screen->view, RemotePresentation::terminal);
        EXPECT_TRUE(screen->items.isEmpty());
        EXPECT_FALSE(screen->queued);
        EXPECT_EQ(screen->screen->rows, QStringList{u"› hello there"_s});
        EXPECT_EQ(screen->screen->columns, 46);
        EXPECT_FALSE(screen->screen->cursorRow);
    }
}

}  // namespace
}  // namespace qm::remotetranscriptscreentests
