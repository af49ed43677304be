#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>

#include "Canvas/Store/CanvasStoreChatFixture.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Support/AgentChatSessionState.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

using Fixture = test::CanvasStoreChatTest;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

const QString kConversationX = QStringLiteral("0b7c7d2e-6a43-4c1f-9c55-3f1e2a9d8e10");
const QString kConversationY = QStringLiteral("5e0d9a31-2b64-4f7a-8d02-c4b1e7a6f953");

AgentChatQueuedFollowUp followUp(const QString& text, bool paused = false) {
    AgentChatQueuedFollowUp item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.text = text;
    item.paused = paused;
    return item;
}

AgentChatContinuity savedContinuity(std::optional<QString> conversationID) {
    AgentChatContinuity continuity;
    continuity.conversationID = std::move(conversationID);
    continuity.draft = QStringLiteral("half-typed");
    continuity.attachments.append(AgentChatAttachment{});
    continuity.attachments.first().path = QStringLiteral("/tmp/shot.png");
    continuity.queue.waiting = {followUp(QStringLiteral("second"))};
    continuity.queue.pendingDispatch = followUp(QStringLiteral("first"));
    return continuity;
}

// The real chat session over scripted adapters, so activation runs the real start,
// reducer and queue.
class ChatActivationTest : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        useRealChats();
    }
};

TEST_F(ChatActivationTest, AChatCardGetsAStartedChatOnItsTerminalsSettingsWhileTheTerminalWaits) {
    TerminalAgentLaunchConfiguration configuration = exactConversation(kConversationX);
    configuration.model = QStringLiteral("opus");
    const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui, configuration);
    TerminalSession& terminal = *terminals.session(card.id);

    ASSERT_EQ(chats.sessions().size(), 1);
    AgentChatSession& chat = *realChatOf(card.id);
    EXPECT_EQ(chat.agent(), AgentKind::claude);
    EXPECT_EQ(chat.directory(), project);
    EXPECT_EQ(chat.title(), terminal.title());
    EXPECT_EQ(chat.launchConfiguration(), terminal.launchConfiguration());
    EXPECT_EQ(chat.transcript().conversationID, kConversationX);
    ASSERT_EQ(adapters.made.size(), 1);
    EXPECT_EQ(adapters.last().context.intent, AgentChatConversationIntent::resume(kConversationX));
    EXPECT_EQ(adapters.last().context.configuration.model, QStringLiteral("opus"));
    EXPECT_EQ(adapters.last().context.executablePath, fakeAgent);
    EXPECT_TRUE(chat.isRunning());
    // The reducer took the conversation into the continuity the card keeps.
    EXPECT_EQ(chat.continuity().conversationID, kConversationX);
    EXPECT_FALSE(terminal.isRunning());
    EXPECT_TRUE(terminal.chatPromptRelay());
    EXPECT_TRUE(store.agents().isChatPresentation(card.id));

    // Asking again reuses the running chat: no second start, no continuity handed over.
    terminal.setChatContinuity(savedContinuity(kConversationY));
    int redraws = 0;
    QObject::connect(&chats, &AgentChatManager::sessionsChanged, &chats, [&] { ++redraws; });
    store.agents().activateChat(card.id);
    EXPECT_EQ(chats.sessions().size(), 1);
    EXPECT_EQ(adapters.made.size(), 1);
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(chat.draft(), QString());
}

// What the voice model reads of a live chat card agrees with the card listing: its terminal
// never started, yet the card takes prompts through its chat.
TEST_F(ChatActivationTest, TheWorldStateReadsALiveChatCardAsLive) {
    const CanvasNode card = addCard(AgentKind::claude);
    ASSERT_TRUE(realChatOf(card.id)->isRunning());
    ASSERT_FALSE(terminals.session(card.id)->isRunning());
    WorldStateStore world(store, terminals);
    const auto lineOf = [&] {
        for (const QJsonValue& line : world.fullSnapshotPayload().value("canvas_nodes").toArray())
            if (line.toString().contains(card.id.toString(QUuid::WithoutBraces).toUpper().left(8)))
                return line.toString();
        return QString();
    };
    EXPECT_TRUE(store.isTerminalDestinationLive(*terminals.session(card.id)));
    EXPECT_FALSE(lineOf().contains(QStringLiteral("state=exited"))) << lineOf().toStdString();
    EXPECT_TRUE(lineOf().contains(QStringLiteral("state=ready")) ||
                lineOf().contains(QStringLiteral("state=waiting_for_prompt")))
        << lineOf().toStdString();

    // The twin: once the chat ends, the card is exited.
    chats.close(card.id);
    EXPECT_TRUE(lineOf().contains(QStringLiteral("state=exited"))) << lineOf().toStdString();
}

TEST_F(ChatActivationTest, ShellsUnknownCardsAndCardsWithoutASessionGetNoChat) {
    const CanvasNode shell = addCard(AgentKind::shell, TerminalPresentationMode::terminal);
    const CanvasNode closed = addCard();
    chats.close(closed.id);
    terminals.close(closed.id);
    const std::size_t made = factory.made.size();

    store.agents().activateChat(shell.id);
    store.agents().activateChat(closed.id);
    store.agents().activateChat(QUuid::createUuid());
    EXPECT_EQ(factory.made.size(), made);
    EXPECT_FALSE(chats.session(shell.id));
    EXPECT_FALSE(terminals.session(shell.id)->chatPromptRelay());
    EXPECT_FALSE(store.agents().isChatPresentation(shell.id));
    EXPECT_FALSE(store.agents().isChatPresentation(closed.id));
}

TEST_F(ChatActivationTest, TheSavedContinuityFollowsTheTerminalsConversation) {
    struct Case {
        const char* name;
        std::optional<QString> terminalConversation;
        std::optional<QString> savedConversation;
        std::optional<QString> expectedConversation;
        bool queueReset;
    };
    const QList<Case> cases = {
        {"another conversation is reset to the terminal's", kConversationX, kConversationY, kConversationX, true},
        {"the same conversation in other letters is kept as saved", kConversationX, kConversationX.toUpper(),
         kConversationX.toUpper(), false},
        {"a continuity without a conversation takes the terminal's", kConversationX, std::nullopt, kConversationX,
         false},
        {"a terminal without a conversation keeps the saved one", std::nullopt, kConversationY, kConversationY, false},
    };
    for (const Case& c : cases) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = SessionMode::latest;
        if (c.terminalConversation) configuration = exactConversation(*c.terminalConversation);
        const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui, configuration);
        TerminalSession& terminal = *terminals.session(card.id);
        ASSERT_EQ(terminal.conversationID(), c.terminalConversation) << c.name;
        chats.close(card.id);

        const AgentChatContinuity saved = savedContinuity(c.savedConversation);
        terminal.setChatContinuity(saved);
        store.agents().activateChat(card.id);

        AgentChatSession& chat = *realChatOf(card.id);
        EXPECT_TRUE(chat.isRunning()) << c.name;
        EXPECT_EQ(chat.continuity().conversationID, c.expectedConversation) << c.name;
        EXPECT_EQ(chat.transcript().conversationID, c.expectedConversation) << c.name;
        EXPECT_EQ(chat.draft(), saved.draft) << c.name;
        EXPECT_EQ(chat.attachments(), saved.attachments) << c.name;
        EXPECT_EQ(chat.queue().contextID != saved.queue.contextID, c.queueReset) << c.name;
        // Restored follow-ups never go out by themselves.
        const AgentChatQueue& queue = chat.queue();
        EXPECT_FALSE(queue.pendingDispatch) << c.name;
        ASSERT_EQ(queue.waiting.size(), 2) << c.name;
        EXPECT_EQ(queue.waiting[0].text, QStringLiteral("first")) << c.name;
        EXPECT_TRUE(queue.waiting[0].paused && queue.waiting[1].paused) << c.name;
        // The terminal keeps the same continuity, so the next save holds it.
        ASSERT_TRUE(terminal.chatContinuity()) << c.name;
        EXPECT_EQ(terminal.chatContinuity()->conversationID, c.expectedConversation) << c.name;
        EXPECT_EQ(terminal.chatContinuity()->queue.contextID, queue.contextID) << c.name;
    }
}

TEST_F(ChatActivationTest, ContinuityChangesReachTheTerminalAndAreSavedShortlyAfter) {
    const CanvasNode card = addCard(AgentKind::codex, TerminalPresentationMode::tui);
    TerminalSession& terminal = *terminals.session(card.id);
    AgentChatSession& chat = *realChatOf(card.id);
    TerminalAgentLaunchConfiguration configured = chat.launchConfiguration();
    configured.model = QStringLiteral("gpt-5");
    chat.setLaunchConfiguration(configured);
    clock.advance(1s);

    test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.conversationID = kConversationY; });
    chat.setDraft(QStringLiteral("almost"));
    ASSERT_TRUE(terminal.chatContinuity());
    EXPECT_EQ(terminal.chatContinuity()->draft, QStringLiteral("almost"));
    EXPECT_EQ(terminal.chatContinuity()->conversationID, kConversationY);
    EXPECT_EQ(terminal.conversationID(), kConversationY);
    EXPECT_EQ(terminal.launchConfiguration(), chat.launchConfiguration().resuming(kConversationY, AgentKind::codex));
    EXPECT_NE(savedCard()["chatContinuity"].toObject()["draft"].toString(), QStringLiteral("almost"));
    clock.advance(CanvasPersistence::continuityPersistDelay);
    EXPECT_EQ(savedCard()["chatContinuity"].toObject()["draft"].toString(), QStringLiteral("almost"));
    EXPECT_EQ(savedCard()["launchConfiguration"].toObject()["sessionSelector"].toString(), kConversationY);

    // Until the agent reports a conversation, the terminal's stays.
    test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.conversationID.reset(); });
    chat.setDraft(QStringLiteral("again"));
    EXPECT_FALSE(terminal.chatContinuity()->conversationID);
    EXPECT_EQ(terminal.conversationID(), kConversationY);

    // The chat holds its terminal weakly: once the terminal is gone, changes go nowhere.
    clock.advance(1s);
    terminals.close(card.id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    chat.setDraft(QStringLiteral("after the close"));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ChatActivationTest, APromptForTheTerminalThatIsNotSubmittedJoinsTheChatDraft) {
    const CanvasNode card = addCard();
    TerminalSession& terminal = *terminals.session(card.id);
    AgentChatSession& chat = *realChatOf(card.id);
    test::ScriptedAgentChatAdapter& adapter = *adapterOf(card.id);
    struct Case {
        QString draft;
        QString expected;
    };
    const QList<Case> cases = {
        {"", "fix it"},
        {"word", "word fix it"},
        {"word ", "word fix it"},
        {"word\n", "word\nfix it"},
    };
    for (const Case& c : cases) {
        chat.setDraft(c.draft);
        EXPECT_TRUE(terminal.chatPromptRelay()(QStringLiteral("fix it"), false)) << c.draft.toStdString();
        EXPECT_EQ(chat.draft(), c.expected) << c.draft.toStdString();
    }
    EXPECT_TRUE(adapter.sent.isEmpty());

    // The terminal's own delivery goes through the relay while the chat shows.
    chat.setDraft({});
    TerminalSession::InjectionRequest request;
    request.prompt = QStringLiteral("run the tests");
    request.submit = true;
    bool written = false;
    TerminalDeliveryTicket delivery = terminal.inject(request);
    delivery.whenFinished([&](const TerminalDeliveryTicket& ended) {
        written = ended.state() == TerminalDeliveryTicket::State::written;
    });
    EXPECT_TRUE(delivery.isAccepted());
    EXPECT_TRUE(written);
    EXPECT_EQ(sentTexts(adapter), QStringList{QStringLiteral("run the tests")});
    EXPECT_EQ(chat.transcript().status.kind, AgentChatStatus::Kind::working);
    EXPECT_TRUE(errors.toasts().isEmpty());
}

TEST_F(ChatActivationTest, ARefusedRelayedPromptIsReportedAndKeptInTheComposer) {
    using Outcome = AgentChatSubmissionOutcome;
    struct Case {
        const char* name;
        Outcome outcome;
        AgentChatStatus status;
        QString draft;
        std::optional<QString> toastMessage;
        QString expectedDraft;
    };
    // Outcomes the real session reaches only through whole exchanges: the scripted session.
    factory.install(chats);
    const QString kept = QStringLiteral(" Your message is saved in its composer.");
    const QList<Case> cases = {
        {"exited chat", Outcome::failed, AgentChatStatus::exited(), "", "Claude Code could not be reopened." + kept,
         "ship it"},
        {"busy chat with another draft", Outcome::notSent, AgentChatStatus::working(), "notes",
         "Claude Code did not accept it." + kept, "notes\n\nship it"},
        {"failed send with the same draft", Outcome::failed, AgentChatStatus::idle(), "ship it",
         "Claude Code did not accept it." + kept, "ship it"},
        {"delivered", Outcome::delivered, AgentChatStatus::idle(), "notes", std::nullopt, "notes"},
        {"steered", Outcome::steered, AgentChatStatus::working(), "notes", std::nullopt, "notes"},
        {"queued", Outcome::queued, AgentChatStatus::working(), "notes", std::nullopt, "notes"},
    };
    const CanvasNode card = addCard();
    TerminalSession& terminal = *terminals.session(card.id);
    test::ScriptedAgentChatSession& chat = *chatOf(card.id);
    for (const Case& c : cases) {
        for (const Toast& toast : errors.toasts()) errors.dismiss(toast.id);
        chat.sendOutcome = c.outcome;
        test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.status = c.status; });
        chat.setDraft(c.draft);

        EXPECT_TRUE(terminal.chatPromptRelay()(QStringLiteral("ship it"), true)) << c.name;
        EXPECT_EQ(chat.sent.last(), QStringLiteral("ship it")) << c.name;
        EXPECT_EQ(chat.draft(), c.expectedDraft) << c.name;
        if (!c.toastMessage) {
            EXPECT_TRUE(errors.toasts().isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(errors.toasts().size(), 1) << c.name;
        const Toast& toast = errors.toasts().first();
        EXPECT_EQ(toast.style, ToastStyle::warning) << c.name;
        EXPECT_EQ(toast.title, QStringLiteral("Message wasn't delivered")) << c.name;
        EXPECT_EQ(toast.message, *c.toastMessage) << c.name;
    }

    // The toast goes after 6 s.
    chat.sendOutcome = Outcome::notSent;
    for (const Toast& toast : errors.toasts()) errors.dismiss(toast.id);
    terminal.chatPromptRelay()(QStringLiteral("later"), true);
    clock.advance(5900ms);
    EXPECT_EQ(errors.toasts().size(), 1);
    clock.advance(100ms);
    EXPECT_TRUE(errors.toasts().isEmpty());
}

TEST_F(ChatActivationTest, ARelayToAClosedChatRefuses) {
    const CanvasNode card = addCard();
    TerminalSession& terminal = *terminals.session(card.id);
    const auto relay = terminal.chatPromptRelay();
    chats.close(card.id);
    EXPECT_FALSE(relay(QStringLiteral("anyone?"), true));
    EXPECT_FALSE(relay(QStringLiteral("anyone?"), false));
}

class ChatDeactivationTest : public ChatActivationTest {};

TEST_F(ChatDeactivationTest, TheTerminalReopensOnTheConversationTheChatKnowsBest) {
    struct Case {
        const char* name;
        std::optional<QString> terminalConversation;
        std::optional<QString> transcriptConversation;
        bool userSpoke;
        bool chatExact;
        bool conversationSaved;
        std::optional<QString> expected;  // none: a new conversation
    };
    const QList<Case> cases = {
        {"user spoke: the transcript's conversation", kConversationX, kConversationY, true, false, false,
         kConversationY},
        {"user spoke, transcript knows none: the terminal's", kConversationX, std::nullopt, true, false, false,
         kConversationX},
        {"user spoke, nothing known: a new one", std::nullopt, std::nullopt, true, false, true, std::nullopt},
        {"chat in exact mode: its conversation even if unsaved", std::nullopt, kConversationY, false, true, false,
         kConversationY},
        {"nobody spoke, saved: resumed", std::nullopt, kConversationY, false, false, true, kConversationY},
        {"nobody spoke, no longer saved: a new one", std::nullopt, kConversationY, false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        TerminalAgentLaunchConfiguration configuration;
        configuration.sessionMode = SessionMode::latest;
        if (c.terminalConversation) configuration = exactConversation(*c.terminalConversation);
        const CanvasNode card = addCard(AgentKind::codex, TerminalPresentationMode::tui, configuration);
        TerminalSession& terminal = *terminals.session(card.id);
        AgentChatSession& chat = *realChatOf(card.id);
        const std::shared_ptr<test::ScriptedAgentChatAdapter> adapter = adapters.made.last();
        TerminalAgentLaunchConfiguration configured;
        configured.sessionMode = c.chatExact ? SessionMode::exact : SessionMode::latest;
        configured.model = QStringLiteral("gpt-5-codex");
        chat.setLaunchConfiguration(configured);
        test::editTranscript(chat,
                             [&](AgentChatTranscript& edited) { edited.conversationID = c.transcriptConversation; });
        if (c.userSpoke)
            test::editTranscript(chat, [&](AgentChatTranscript& edited) {
                edited.messages.append({QStringLiteral("m1"), AgentChatRole::user});
            });
        test::editTranscript(chat, [&](AgentChatTranscript& edited) {
            edited.messages.append({QStringLiteral("m2"), AgentChatRole::assistant});
        });
        test::editContinuity(chat, [&](AgentChatContinuity& edited) { edited.draft = QStringLiteral("left over"); });
        QList<QString> asked;
        store.agents().setConversationExistsQuery([&](const QString& id, AgentKind agent, const QString& directory) {
            EXPECT_EQ(agent, AgentKind::codex);
            EXPECT_EQ(directory, project);
            asked.append(id);
            return c.conversationSaved;
        });

        store.agents().deactivateChat(card.id);

        EXPECT_FALSE(chats.session(card.id)) << c.name;
        EXPECT_EQ(adapter->stops, 1) << c.name;
        EXPECT_FALSE(terminal.chatPromptRelay()) << c.name;
        ASSERT_TRUE(terminal.chatContinuity()) << c.name;
        EXPECT_EQ(terminal.chatContinuity()->draft, QStringLiteral("left over")) << c.name;
        EXPECT_EQ(terminal.chatContinuity()->conversationID, c.transcriptConversation) << c.name;
        // The terminal runs again, on the chat's settings.
        EXPECT_TRUE(terminal.isRunning()) << c.name;
        const TerminalAgentLaunchConfiguration& relaunched = terminal.launchConfiguration();
        EXPECT_EQ(relaunched.model, QStringLiteral("gpt-5-codex")) << c.name;
        if (c.expected) {
            EXPECT_EQ(relaunched.sessionMode, SessionMode::exact) << c.name;
            EXPECT_EQ(relaunched.sessionSelector, c.expected) << c.name;
            EXPECT_EQ(terminal.conversationID(), c.expected) << c.name;
        } else {
            EXPECT_EQ(relaunched.sessionMode, SessionMode::new_) << c.name;
            EXPECT_FALSE(relaunched.sessionSelector) << c.name;
        }
        // The catalog is asked only when neither the user nor the settings decide.
        EXPECT_EQ(asked.size(), !c.userSpoke && !c.chatExact && c.transcriptConversation ? 1 : 0) << c.name;
        terminal.terminate();
    }
}

TEST_F(ChatDeactivationTest, WithoutItsChatTheCardReopensOnItsOwnSettings) {
    TerminalAgentLaunchConfiguration configuration = exactConversation(kConversationX);
    configuration.model = QStringLiteral("sonnet");
    const CanvasNode card = addCard(AgentKind::claude, TerminalPresentationMode::tui, configuration);
    TerminalSession& terminal = *terminals.session(card.id);
    const AgentChatContinuity saved = savedContinuity(kConversationY);
    chats.close(card.id);
    terminal.setChatContinuity(saved);

    // An unset catalog cannot say the conversation is gone.
    store.agents().setConversationExistsQuery(nullptr);
    store.agents().deactivateChat(card.id);
    EXPECT_TRUE(terminal.isRunning());
    EXPECT_EQ(terminal.launchConfiguration(), configuration);
    EXPECT_EQ(terminal.conversationID(), kConversationX);
    EXPECT_EQ(terminal.chatContinuity(), saved);
}

}  // namespace
