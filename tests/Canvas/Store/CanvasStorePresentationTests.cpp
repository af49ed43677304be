// Switching agent cards between their terminal and their native chat, and the folder
// rules the switch shares with restoration.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Canvas/Store/AgentCardTestFixture.h"
#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Support/AgentChatSessionState.h"

namespace qm::canvasstorepresentationtests {
namespace {

using namespace std::chrono_literals;
using Mode = TerminalPresentationMode;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

class CanvasStorePresentationTest : public test::AgentCardTest {
protected:
    // The card's native chat: the one activation made, else a scripted one put in place.
    test::ScriptedAgentChatSession& chatFor(const CanvasNode& card) {
        if (!chatOf(card.id)) chats.insert(new test::ScriptedAgentChatSession(card.id));
        return *chatOf(card.id);
    }

    static AgentChatQueuedFollowUp followUp(bool paused) {
        AgentChatQueuedFollowUp queued;
        queued.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        queued.text = QStringLiteral("and then the docs");
        queued.paused = paused;
        return queued;
    }
};

TEST_F(CanvasStorePresentationTest, FolderKeysMatchOneFolderThroughTildesDotsAndLinks) {
    const QString link = folder.filePath(QStringLiteral("linkToA"));
    ASSERT_TRUE(QFile::link(projectA, link));
    const QString key = CanvasAgentSessions::folderKey(projectA);
    EXPECT_EQ(key, QFileInfo(projectA).canonicalFilePath());

    const QStringList sameFolder = {
        projectA + u'/',
        projectA + QStringLiteral("/sub/.."),
        projectA + QStringLiteral("/./"),
        link,
        QStringLiteral("~/") + QDir(QDir::homePath()).relativeFilePath(projectA),
        QStringLiteral("~/") + QDir(QDir::homePath()).relativeFilePath(link),
    };
    for (const QString& path : sameFolder) EXPECT_EQ(CanvasAgentSessions::folderKey(path), key) << path.toStdString();
    EXPECT_NE(CanvasAgentSessions::folderKey(projectB), key);

    // A folder that does not exist is only cleaned.
    EXPECT_EQ(CanvasAgentSessions::folderKey(folder.path() + QStringLiteral("/missing/./x/../y/")),
              QDir::cleanPath(folder.path() + QStringLiteral("/missing/y")));
    if (QFileInfo::exists(QDir::homePath())) {
        EXPECT_EQ(CanvasAgentSessions::folderKey(QStringLiteral("~")), QFileInfo(QDir::homePath()).canonicalFilePath());
    }
}

TEST_F(CanvasStorePresentationTest, SameFolderCountTakesOtherLiveAndSavedCardsOfTheAgent) {
    const QString link = folder.filePath(QStringLiteral("linkToA"));
    ASSERT_TRUE(QFile::link(projectA, link));
    const QString tildeA = QStringLiteral("~/") + QDir(QDir::homePath()).relativeFilePath(projectA);
    const CanvasNode codexA = addCard(AgentKind::codex, Mode::tui, projectA);
    const CanvasNode codexLinked = addCard(AgentKind::codex, Mode::tui, link);
    const CanvasNode claudeA = addCard(AgentKind::claude, Mode::tui, projectA);
    const CanvasNode codexB = addCard(AgentKind::codex, Mode::tui, projectB);

    const auto savedCard = [](std::optional<AgentKind> agent, std::optional<QString> directory) {
        CanvasStore::StoredNode saved;
        saved.kind = CanvasStore::StoredNode::terminalKind;
        saved.id = QUuid::createUuid();
        saved.agent = agent;
        saved.directory = std::move(directory);
        return saved;
    };
    const CanvasStore::StoredNode savedCodexA = savedCard(AgentKind::codex, projectA);
    struct Case {
        const char* name;
        AgentKind agent;
        QString directory;
        std::optional<QUuid> excluding;
        int expected;
    };
    const QList<Case> liveOnly = {
        {"the other Codex card, through a link", AgentKind::codex, projectA, codexA.id, 1},
        {"the other Codex card, seen from the link", AgentKind::codex, link, codexLinked.id, 1},
        {"both Codex cards through a tilde", AgentKind::codex, tildeA, std::nullopt, 2},
        {"an unknown card excludes nothing", AgentKind::codex, projectA, QUuid::createUuid(), 2},
        {"the only Claude Code card", AgentKind::claude, projectA, claudeA.id, 0},
        {"another folder", AgentKind::codex, projectB, codexA.id, 1},
        {"no Gemini CLI card", AgentKind::gemini, projectA, std::nullopt, 0},
    };
    for (const Case& c : liveOnly)
        EXPECT_EQ(store.agents().sameProviderFolderCount(c.agent, c.directory, c.excluding), c.expected) << c.name;

    store.restorer().setUnrestoredTerminalNode(savedCodexA.id, savedCodexA);
    const CanvasStore::StoredNode savedClaudeA = savedCard(AgentKind::claude, projectA);
    store.restorer().setUnrestoredTerminalNode(savedClaudeA.id, savedClaudeA);
    const CanvasStore::StoredNode savedNoAgent = savedCard(std::nullopt, projectA);
    store.restorer().setUnrestoredTerminalNode(savedNoAgent.id, savedNoAgent);
    const CanvasStore::StoredNode savedNoFolder = savedCard(AgentKind::codex, std::nullopt);
    store.restorer().setUnrestoredTerminalNode(savedNoFolder.id, savedNoFolder);
    const QList<Case> withSaved = {
        {"a saved Codex card counts like a live one", AgentKind::codex, projectA, codexA.id, 2},
        {"the saved card itself is excluded", AgentKind::codex, projectA, savedCodexA.id, 2},
        {"a saved Claude Code card", AgentKind::claude, projectA, claudeA.id, 1},
        {"a saved card of another agent does not count", AgentKind::gemini, projectA, std::nullopt, 0},
    };
    for (const Case& c : withSaved)
        EXPECT_EQ(store.agents().sameProviderFolderCount(c.agent, c.directory, c.excluding), c.expected) << c.name;

    // Saved cards relaunch in the active workspace's folder, whatever they saved.
    activateWorkspace(projectB);
    EXPECT_EQ(store.agents().sameProviderFolderCount(AgentKind::codex, projectA, codexA.id), 1);
    EXPECT_EQ(store.agents().sameProviderFolderCount(AgentKind::codex, projectB, codexB.id), 2);
}

TEST_F(CanvasStorePresentationTest, OnlyAFreshRunningTerminalStartsAnUnboundConversation) {
    TerminalAgentLaunchConfiguration latest;
    latest.sessionMode = SessionMode::latest;
    TerminalAgentLaunchConfiguration preset;
    preset.newSessionID = QStringLiteral("7d3c1f7e-52a6-4d2c-9a51-8c1f4f8c0b11");

    struct Case {
        const char* name;
        AgentKind agent;
        Mode presentation;
        TerminalAgentLaunchConfiguration configuration;
        bool typed;
        bool expected;
    };
    const QList<Case> cases = {
        {"fresh Cursor terminal", AgentKind::cursor, Mode::terminal, {}, false, true},
        {"the user typed into Cursor", AgentKind::cursor, Mode::terminal, {}, true, false},
        {"Codex edits do not count", AgentKind::codex, Mode::terminal, {}, true, true},
        {"resuming the latest conversation", AgentKind::codex, Mode::terminal, latest, false, false},
        {"a preset conversation is bound", AgentKind::cursor, Mode::terminal, preset, false, false},
        {"Claude Code always gets a preset conversation", AgentKind::claude, Mode::terminal, {}, false, false},
        {"not running", AgentKind::codex, Mode::tui, {}, false, false},
    };
    for (const Case& c : cases) {
        const CanvasNode card = addCard(c.agent, c.presentation, projectA, c.configuration);
        TerminalSession& session = sessionOf(card);
        if (c.typed) {
            EXPECT_TRUE(session.sendInput("draft"));
        }
        EXPECT_EQ(CanvasAgentSessions::startsUnboundConversation(session), c.expected) << c.name;
    }
}

TEST_F(CanvasStorePresentationTest, AChatCardWaitsForWhatItsChatIsDoing) {
    const CanvasNode card = addCard(AgentKind::claude, Mode::tui, projectA);
    test::ScriptedAgentChatSession& chat = chatFor(card);
    using Status = AgentChatStatus;
    struct Case {
        const char* name;
        std::function<void(AgentChatSession&)> setUp;
        std::optional<QString> expected;
    };
    const QString request = QStringLiteral("you answer Claude Code's request");
    const QString turn = QStringLiteral("Claude Code finishes its current turn");
    const QString followUps = QStringLiteral("Claude Code has sent your queued follow-ups");
    const QList<Case> cases = {
        {"idle", [](AgentChatSession&) {}, std::nullopt},
        {"failed with paused follow-ups",
         [](AgentChatSession& c) {
             test::editTranscript(
                 c, [&](AgentChatTranscript& edited) { edited.status = Status::failed(QStringLiteral("boom")); });
             test::editContinuity(c, [&](AgentChatContinuity& edited) { edited.queue.waiting = {followUp(true)}; });
             test::editContinuity(c,
                                  [&](AgentChatContinuity& edited) { edited.queue.pendingDispatch = followUp(true); });
         },
         std::nullopt},
        {"approval beats everything",
         [](AgentChatSession& c) {
             test::editTranscript(c, [&](AgentChatTranscript& edited) { edited.status = Status::needsApproval(); });
             c.setConnecting(true);
             c.setSending(true);
         },
         request},
        {"a question",
         [](AgentChatSession& c) {
             test::editTranscript(
                 c, [&](AgentChatTranscript& edited) { edited.pendingQuestions = {AgentChatQuestionRequest{}}; });
         },
         request},
        {"connecting",
         [](AgentChatSession& c) {
             c.setConnecting(true);
             c.setSending(true);
         },
         QStringLiteral("Claude Code has connected")},
        {"sending", [](AgentChatSession& c) { c.setSending(true); }, turn},
        {"working",
         [](AgentChatSession& c) {
             test::editTranscript(c, [&](AgentChatTranscript& edited) { edited.status = Status::working(); });
         },
         turn},
        {"an unpaused waiting follow-up",
         [](AgentChatSession& c) {
             test::editContinuity(c, [&](AgentChatContinuity& edited) {
                 edited.queue.waiting = {followUp(true), followUp(false)};
             });
         },
         followUps},
        {"an unpaused follow-up being sent",
         [](AgentChatSession& c) {
             test::editContinuity(c,
                                  [&](AgentChatContinuity& edited) { edited.queue.pendingDispatch = followUp(false); });
         },
         followUps},
    };
    for (const Case& c : cases) {
        chat.setTranscript({});
        test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.status = Status::idle(); });
        chat.setContinuity({});
        chat.setConnecting(false);
        chat.setSending(false);
        c.setUp(chat);
        // Only the chat is looked at, whatever mode is asked.
        EXPECT_EQ(store.presentations().presentationDeferral(card.id, Mode::terminal), c.expected) << c.name;
        EXPECT_EQ(store.presentations().presentationDeferral(card.id, std::nullopt), c.expected) << c.name;
    }
}

TEST_F(CanvasStorePresentationTest, AQueuedFollowUpHoldsTheSwitchUntilItIsPausedAndTheWatcherSeesIt) {
    const CanvasNode card = addCard(AgentKind::claude, Mode::tui, projectA);
    test::ScriptedAgentChatSession& chat = chatFor(card);
    test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::idle(); });
    test::editContinuity(chat, [&](AgentChatContinuity& edited) { edited.queue.waiting = {followUp(false)}; });

    store.presentations().setPresentation(card.id, Mode::terminal);
    EXPECT_EQ(hintMessage(), "Switching to Terminal when Claude Code has sent your queued follow-ups.");
    EXPECT_EQ(store.presentations().pendingPresentation(card.id), Mode::terminal);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);

    // A second request replaces the waiting one and keeps the one watcher.
    const std::size_t timers = clock.pendingTimers();
    store.presentations().setPresentation(card.id, Mode::terminal, std::nullopt, true);
    EXPECT_EQ(clock.pendingTimers(), timers);
    EXPECT_TRUE(store.presentations().pendingPresentationSwitches().value(card.id).startsNewConversation);

    clock.advance(400ms);
    EXPECT_EQ(store.presentations().pendingPresentation(card.id), Mode::terminal);
    test::editContinuity(chat, [&](AgentChatContinuity& edited) { edited.queue.pauseAll(); });
    clock.advance(399ms);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
    clock.advance(1ms);
    EXPECT_EQ(presentationOf(card.id), Mode::terminal);
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));
    EXPECT_EQ(store.persistence().storedLayout().nodes.first().presentation, Mode::terminal);
}

TEST_F(CanvasStorePresentationTest, AskingForTheCurrentPresentationCancelsAWaitingSwitch) {
    const CanvasNode card = addCard(AgentKind::codex, Mode::tui, projectA);
    test::editTranscript(chatFor(card),
                         [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
    store.presentations().setPresentation(card.id, Mode::terminal);
    ASSERT_EQ(hintMessage(), "Switching to Terminal when Codex finishes its current turn.");
    const std::size_t watching = clock.pendingTimers();

    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_EQ(hintMessage(), "Staying in TUI.");
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));
    EXPECT_EQ(clock.pendingTimers(), watching - 1);

    // With nothing waiting the same request does nothing at all.
    store.dismissHint();
    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_FALSE(store.hint());
    test::editTranscript(chatFor(card), [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::idle(); });
    clock.advance(1s);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
}

TEST_F(CanvasStorePresentationTest, ACardTurningIntoItsTallerChatIsRetiledSoNoCardsOverlap) {
    // Stopped terminals: nothing holds the switch.
    QList<CanvasNode> cards;
    for (int i = 0; i < 4; ++i) {
        cards.append(addRunningCard(AgentKind::codex, projectA));
        sessionOf(cards.last()).terminate();
    }
    store.tiler().setLayoutMode(CanvasLayoutMode::autoGrid);
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    ASSERT_LT(store.node(cards[0].id)->size.height(), CanvasArrangementPolicy::minimumChatCardHeight);

    store.presentations().setPresentation(cards[0].id, Mode::tui, std::nullopt, true);
    ASSERT_EQ(presentationOf(cards[0].id), Mode::tui);
    for (const CanvasNode& card : std::as_const(cards)) {
        EXPECT_GE(store.node(card.id)->size.height(), CanvasArrangementPolicy::minimumChatCardHeight);
    }
}

TEST_F(CanvasStorePresentationTest, AShellCardOnlyHasItsTerminal) {
    const auto shell =
        store.addPreparedTerminal(AgentKind::shell, std::nullopt, projectA, std::nullopt, {}, std::nullopt, Mode::tui);
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->presentation, Mode::terminal);
    const std::size_t timers = clock.pendingTimers();
    store.presentations().setPresentation(shell->id, Mode::tui);
    EXPECT_EQ(presentationOf(shell->id), Mode::terminal);
    EXPECT_FALSE(store.hint());
    EXPECT_TRUE(store.presentations().pendingPresentationSwitches().isEmpty());
    EXPECT_EQ(clock.pendingTimers(), timers);
    EXPECT_FALSE(chats.session(shell->id));
}

TEST_F(CanvasStorePresentationTest, UnknownCardsAndCardsWithoutASessionAreRefused) {
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    store.presentations().setPresentation(browser.id, Mode::tui);
    store.presentations().setPresentation(QUuid::createUuid(), Mode::tui);
    EXPECT_FALSE(store.hint());

    const CanvasNode card = addCard(AgentKind::codex, Mode::tui, projectA);
    terminals.close(card.id);
    EXPECT_EQ(store.presentations().presentationBlockReason(card.id, Mode::terminal, false),
              "Restore this agent before changing presentation.");
    EXPECT_FALSE(store.presentations().presentationDeferral(card.id, Mode::terminal));
    store.presentations().setPresentation(card.id, Mode::terminal);
    EXPECT_EQ(hintMessage(), "Restore this agent before changing presentation.");
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
}

TEST_F(CanvasStorePresentationTest, AWaitingSwitchWhoseSessionWentAsksForAConversationAndRemovalEndsTheWatcher) {
    const CanvasNode lost = addCard(AgentKind::codex, Mode::tui, projectA);
    const CanvasNode removed = addCard(AgentKind::gemini, Mode::tui, projectA);
    test::editTranscript(chatFor(lost),
                         [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
    test::editTranscript(chatFor(removed),
                         [&](AgentChatTranscript& edited) { edited.status = AgentChatStatus::working(); });
    store.presentations().setPresentation(lost.id, Mode::terminal);
    store.presentations().setPresentation(removed.id, Mode::terminal);
    ASSERT_EQ(store.presentations().pendingPresentationSwitches().size(), 2);

    store.remove(removed.id);
    EXPECT_FALSE(store.presentations().pendingPresentationSwitches().contains(removed.id));
    terminals.close(lost.id);
    clock.advance(400ms);

    EXPECT_TRUE(store.presentations().pendingPresentationSwitches().isEmpty());
    EXPECT_EQ(store.presentations().conversationChoiceRequests(), (QHash<QUuid, Mode>{{lost.id, Mode::terminal}}));
    EXPECT_EQ(hintMessage(), "Choose which conversation to open in Terminal, or start a new chat.");
    EXPECT_EQ(presentationOf(lost.id), Mode::tui);
    clock.advance(2s);
    EXPECT_EQ(store.presentations().conversationChoiceRequests().size(), 1);
    EXPECT_FALSE(store.presentations().conversationChoiceRequests().contains(removed.id));

    store.presentations().clearConversationChoiceRequest(lost.id);
    EXPECT_TRUE(store.presentations().conversationChoiceRequests().isEmpty());
}

TEST_F(CanvasStorePresentationTest, APastedDraftHoldsTheSwitchWhileATypedOneDoesNot) {
    const CanvasNode card = addRunningCard(AgentKind::claude, projectA);
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
    ASSERT_TRUE(runUntil([&] { return !session.conversationDiscoveryInFlight(); }));
    EXPECT_FALSE(store.presentations().presentationDeferral(card.id, Mode::tui));

    EXPECT_TRUE(session.sendInput("look at [Pasted text +12 lines]"));
    ASSERT_TRUE(test::waitUntil([&] { return session.deliveryComposerState() == TerminalComposerState::draft; }));
    EXPECT_EQ(store.presentations().presentationDeferral(card.id, Mode::tui),
              "the pasted draft in Claude Code is sent or cleared");

    // Ctrl-U clears the composer first.
    EXPECT_TRUE(session.sendInput(QByteArray("\x15") + "fix the login bug"));
    ASSERT_TRUE(test::waitUntil([&] { return session.composerPreview(100) == "fix the login bug"; }))
        << session.composerPreview(100).value_or("(none)").toStdString();
    EXPECT_EQ(session.deliveryComposerState(), TerminalComposerState::draft);
    EXPECT_FALSE(store.presentations().presentationDeferral(card.id, Mode::tui));
}

TEST_F(CanvasStorePresentationTest, AFreshCodexCardWaitsForItsPromptThenOpensANewChat) {
    // A fresh agent holds no conversation yet: the folder's latest one is not its own.
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    ASSERT_EQ(session.runtimeState(), TerminalRuntimeState::launching);

    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_EQ(hintMessage(), "Switching to TUI when Codex has started.");
    ASSERT_TRUE(runUntil([&] { return presentationOf(card.id) == Mode::tui; }));
    EXPECT_TRUE(session.hasReachedReadyPrompt());
    EXPECT_EQ(session.launchConfiguration().sessionMode, SessionMode::new_);
    EXPECT_FALSE(session.launchConfiguration().newSessionID);
    EXPECT_FALSE(session.conversationID());
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));
}

TEST_F(CanvasStorePresentationTest, AnUnknownConversationOpensTheLatestUnlessAnotherCardSharesTheFolder) {
    const QString link = folder.filePath(QStringLiteral("linkToA"));
    ASSERT_TRUE(QFile::link(projectA, link));
    TerminalAgentLaunchConfiguration latest;
    latest.sessionMode = SessionMode::latest;
    latest.model = QStringLiteral("gpt-5");
    // Stopped terminals: nothing to wait for, and no conversation known.
    const auto stoppedCard = [&](AgentKind agent, const QString& directory) {
        const CanvasNode card = addRunningCard(agent, directory, {}, latest);
        sessionOf(card).terminate();
        return card;
    };

    const CanvasNode alone = stoppedCard(AgentKind::codex, projectA);
    store.presentations().setPresentation(alone.id, Mode::tui);
    EXPECT_EQ(presentationOf(alone.id), Mode::tui);
    EXPECT_FALSE(store.hint());
    EXPECT_EQ(sessionOf(alone).launchConfiguration().sessionMode, SessionMode::latest);

    const CanvasNode first = stoppedCard(AgentKind::codex, projectB);
    stoppedCard(AgentKind::codex, folder.filePath(QStringLiteral("projectB/../projectB")));
    store.presentations().setPresentation(first.id, Mode::tui);
    EXPECT_EQ(presentationOf(first.id), Mode::tui);
    EXPECT_EQ(hintMessage(),
              "Opened a new Codex chat because another Codex card shares this folder. Pick an "
              "earlier conversation from the chat header if needed.");
    EXPECT_EQ(sessionOf(first).launchConfiguration().sessionMode, SessionMode::new_);
    EXPECT_EQ(sessionOf(first).launchConfiguration().model, "gpt-5");

    // A saved Claude Code card waiting for its relaunch counts like a live one.
    const CanvasNode claude = stoppedCard(AgentKind::claude, link);
    CanvasStore::StoredNode saved;
    saved.kind = CanvasStore::StoredNode::terminalKind;
    saved.id = QUuid::createUuid();
    saved.agent = AgentKind::claude;
    saved.directory = projectA;
    store.restorer().setUnrestoredTerminalNode(saved.id, saved);
    store.presentations().setPresentation(claude.id, Mode::tui);
    EXPECT_EQ(hintMessage(),
              "Opened a new Claude Code chat because another Claude Code card shares this folder. "
              "Pick an earlier conversation from the chat header if needed.");
    // Claude Code starts it under an identifier it is given, which binds the card.
    const std::optional<QString> preset = sessionOf(claude).launchConfiguration().newSessionID;
    ASSERT_TRUE(preset);
    EXPECT_EQ(sessionOf(claude).conversationID(), preset);
}

TEST_F(CanvasStorePresentationTest, ANamedOrNewConversationIsAdoptedAndResetsAContinuityOfAnother) {
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    session.terminate();
    AgentChatContinuity continuity;
    continuity.conversationID = QStringLiteral("older");
    continuity.draft = QStringLiteral("kept draft");
    continuity.queue.waiting = {followUp(false)};
    session.setChatContinuity(continuity);
    const QString named = QStringLiteral("019a8c1e-9b2f-7c3d-8e4f-5a6b7c8d9e0f");

    store.presentations().setPresentation(card.id, Mode::tui, named);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
    EXPECT_EQ(session.launchConfiguration().sessionMode, SessionMode::exact);
    EXPECT_EQ(session.launchConfiguration().sessionSelector, named);
    EXPECT_EQ(session.conversationID(), named);
    ASSERT_TRUE(session.chatContinuity());
    EXPECT_EQ(session.chatContinuity()->conversationID, named);
    EXPECT_EQ(session.chatContinuity()->draft, "kept draft");
    EXPECT_TRUE(session.chatContinuity()->queue.waiting.first().paused);
    EXPECT_NE(session.chatContinuity()->queue.contextID, continuity.queue.contextID);
}

TEST_F(CanvasStorePresentationTest, ABusyClaudeCardSwitchesToItsChatSoonAfterTheTurnEndsWithTheTypedDraft) {
    useRealChats();
    const CanvasNode card = addRunningCard(AgentKind::claude, projectA, QStringLiteral("--busy-ms 3000"));
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
    ASSERT_TRUE(runUntil([&] { return !session.conversationDiscoveryInFlight(); }));
    // The user runs a turn by hand and types the next prompt while it works.
    EXPECT_TRUE(session.sendInput("run the tests\r"));
    ASSERT_TRUE(runUntil([&] { return session.activitySignal() == TerminalActivitySignal::busy(); }));
    EXPECT_TRUE(session.sendInput("  fix the login bug  "));

    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_EQ(hintMessage(), "Switching to TUI when Claude Code finishes its current turn.");
    EXPECT_EQ(store.presentations().pendingPresentation(card.id), Mode::tui);

    // The agent's turn ends in real time while the clock runs on in small steps: the
    // switch comes at the first watcher tick after the card stopped holding it.
    Nanoseconds lastHeld = clock.uptime();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            clock.advance(50ms);
            if (presentationOf(card.id) == Mode::tui) return true;
            if (store.presentations().presentationDeferral(card.id, Mode::tui)) lastHeld = clock.uptime();
            return false;
        },
        20s))
        << debugDescription(session.activitySignal()).toStdString()
        << " state=" << rawValue(session.runtimeState()).toStdString()
        << " composer=" << rawValue(session.deliveryComposerState()).toStdString()
        << " clause=" << store.presentations().presentationDeferral(card.id, Mode::tui).value_or("-").toStdString();
    EXPECT_GT(clock.uptime() - lastHeld, 0ms);
    EXPECT_LE(clock.uptime() - lastHeld, 450ms);
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));

    AgentChatSession* chat = chats.session(card.id);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->draft(), "fix the login bug");
    EXPECT_EQ(chatAdapters.made.size(), 1);
    EXPECT_TRUE(chat->isRunning());
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(chat->launchConfiguration().newSessionID, session.conversationID());
}

TEST_F(CanvasStorePresentationTest, ACarriedDraftGoesOnANewLineAfterWhatTheChatDraftHolds) {
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
    auto* chat = new test::ScriptedAgentChatSession(card.id);
    test::editContinuity(*chat, [&](AgentChatContinuity& edited) { edited.draft = QStringLiteral("note "); });
    chats.insert(chat);
    EXPECT_TRUE(session.sendInput("\tcheck the logs\t"));
    ASSERT_TRUE(test::waitUntil([&] { return session.deliveryComposerState() == TerminalComposerState::draft; }));

    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
    ASSERT_EQ(chats.session(card.id), chat);
    EXPECT_EQ(chat->draft(), "note\ncheck the logs");
}

TEST_F(CanvasStorePresentationTest, TheChatOpensOnTheConversationASearchFindsInTheRunningAgent) {
    // The search for the running agent's conversation takes a second of clock time.
    std::optional<QString> found;
    TerminalSession::Services sessionServices = terminals.sessionServices();
    sessionServices.runDiscoveryProcess = [](QString, QStringList, double,
                                             qint64) -> QCoro::Task<BoundedProcessRunner::Result> {
        co_return BoundedProcessRunner::Result{};
    };
    sessionServices.conversations.sessionFileConversation =
        [this, &found](AgentKind, QList<qint64>, QString, QString) -> QCoro::Task<std::optional<QString>> {
        co_await clock.sleep(1s);
        const std::optional<QString> answer = found;
        co_return answer;
    };
    terminals.setSessionServices(std::move(sessionServices));
    const CanvasNode card = addRunningCard(AgentKind::claude, projectA);
    TerminalSession& session = sessionOf(card);
    ASSERT_TRUE(runUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
    ASSERT_TRUE(runUntil([&] { return !session.conversationDiscoveryInFlight(); }));
    clock.advance(2s);

    found = QStringLiteral("5e0c7b1a-3d2f-4c6b-9a8e-7f1d2c3b4a59");
    store.presentations().setPresentation(card.id, Mode::tui);
    EXPECT_TRUE(session.conversationDiscoveryInFlight());
    EXPECT_EQ(presentationOf(card.id), Mode::terminal);
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));
    clock.advance(900ms);
    EXPECT_EQ(presentationOf(card.id), Mode::terminal);
    clock.advance(200ms);
    EXPECT_EQ(presentationOf(card.id), Mode::tui);
    EXPECT_EQ(session.conversationID(), found);
    ASSERT_TRUE(chatOf(card.id));
    EXPECT_EQ(chatOf(card.id)->launchConfiguration().sessionSelector, found);
}

}  // namespace
}  // namespace qm::canvasstorepresentationtests
