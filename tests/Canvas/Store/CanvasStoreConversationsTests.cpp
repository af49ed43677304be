// Moving agent cards to another conversation, and the rule saved cards relaunch by.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Canvas/Store/AgentCardTestFixture.h"

namespace qm::canvasstoreconversationstests {
namespace {

using namespace std::chrono_literals;
using Mode = TerminalPresentationMode;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

class CanvasStoreConversationsTest : public test::AgentCardTest {};

TerminalAgentLaunchConfiguration saved(SessionMode mode, std::optional<QString> selector = std::nullopt,
                                       std::optional<QString> newSessionID = std::nullopt) {
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = mode;
    configuration.sessionSelector = std::move(selector);
    configuration.newSessionID = std::move(newSessionID);
    configuration.model = QStringLiteral("opus");
    return configuration;
}

bool isLowerCaseUuid(const std::optional<QString>& text) {
    return text && !QUuid::fromString(*text).isNull() && *text == text->toLower() && text->size() == 36;
}

TEST_F(CanvasStoreConversationsTest, SavedSettingsResumeWhileTheConversationExistsAndNeverGuessInASharedFolder) {
    const QString gone = QStringLiteral("0F8E3A52-9C1B-4B7E-8D2A-3C4B5D6E7F80");
    const QString kept = QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    QList<std::tuple<QString, AgentKind, QString>> asked;
    store.agents().setConversationExistsQuery([&](const QString& id, AgentKind agent, const QString& directory) {
        asked.append({id, agent, directory});
        return id == kept;
    });

    enum class Expect { unchanged, latest, newWithoutPreset, newWithFreshPreset, newTakingTheId };
    struct Case {
        const char* name;
        TerminalAgentLaunchConfiguration configuration;
        AgentKind agent;
        std::optional<QString> directory;
        bool shared;
        Expect expected;
    };
    const QString dir = projectA;
    const QList<Case> cases = {
        {"the shell as saved", saved(SessionMode::latest), AgentKind::shell, dir, true, Expect::unchanged},
        {"latest, alone in the folder", saved(SessionMode::latest), AgentKind::claude, dir, false, Expect::latest},
        {"latest, folder shared", saved(SessionMode::latest), AgentKind::claude, dir, true, Expect::newWithFreshPreset},
        {"picker like latest", saved(SessionMode::picker), AgentKind::codex, dir, false, Expect::latest},
        {"picker, folder shared", saved(SessionMode::picker), AgentKind::codex, dir, true, Expect::newWithoutPreset},
        // New means new: Codex's "resume --last" would open the folder's latest conversation.
        {"Codex new without preset", saved(SessionMode::new_), AgentKind::codex, dir, false, Expect::newWithoutPreset},
        {"Claude Code new without preset", saved(SessionMode::new_), AgentKind::claude, dir, false,
         Expect::newWithFreshPreset},
        {"Codex new without preset, shared", saved(SessionMode::new_), AgentKind::codex, dir, true,
         Expect::newWithoutPreset},
        {"new with its preset id", saved(SessionMode::new_, std::nullopt, kept), AgentKind::claude, dir, true,
         Expect::unchanged},
        {"exact with a title", saved(SessionMode::exact, QStringLiteral("fix login")), AgentKind::codex, dir, false,
         Expect::unchanged},
        {"exact with braces is no UUID", saved(SessionMode::exact, u'{' + gone + u'}'), AgentKind::codex, dir, false,
         Expect::unchanged},
        {"exact without folder", saved(SessionMode::exact, gone), AgentKind::codex, std::nullopt, false,
         Expect::unchanged},
        {"exact OpenCode", saved(SessionMode::exact, gone), AgentKind::opencode, dir, false, Expect::unchanged},
        {"exact that still exists", saved(SessionMode::exact, kept), AgentKind::claude, dir, true, Expect::unchanged},
        {"exact Codex, gone (upper case UUID)", saved(SessionMode::exact, gone), AgentKind::codex, dir, true,
         Expect::newWithoutPreset},
        {"exact Claude Code, gone", saved(SessionMode::exact, gone), AgentKind::claude, dir, false,
         Expect::newTakingTheId},
        {"exact with an empty selector names nothing", saved(SessionMode::exact, QString()), AgentKind::claude, dir,
         false, Expect::latest},
    };
    for (const Case& c : cases) {
        const TerminalAgentLaunchConfiguration result =
            store.agents().launchableRestoration(c.configuration, c.agent, c.directory, c.shared);
        EXPECT_EQ(result.model, c.configuration.model) << c.name;
        switch (c.expected) {
        case Expect::unchanged: EXPECT_EQ(result, c.configuration) << c.name; break;
        case Expect::latest:
            EXPECT_EQ(result.sessionMode, SessionMode::latest) << c.name;
            EXPECT_FALSE(result.sessionSelector) << c.name;
            break;
        case Expect::newWithoutPreset:
            EXPECT_EQ(result.sessionMode, SessionMode::new_) << c.name;
            EXPECT_FALSE(result.newSessionID) << c.name;
            break;
        case Expect::newWithFreshPreset:
            EXPECT_EQ(result.sessionMode, SessionMode::new_) << c.name;
            EXPECT_TRUE(isLowerCaseUuid(result.newSessionID)) << c.name;
            break;
        case Expect::newTakingTheId:
            EXPECT_EQ(result.sessionMode, SessionMode::new_) << c.name;
            EXPECT_FALSE(result.sessionSelector) << c.name;
            EXPECT_EQ(result.newSessionID, gone) << c.name;
            break;
        }
    }

    // Only UUID selectors of agents other than OpenCode reach the catalog.
    const QList<std::tuple<QString, AgentKind, QString>> expectedQuestions = {
        {kept, AgentKind::claude, projectA},
        {gone, AgentKind::codex, projectA},
        {gone, AgentKind::claude, projectA},
    };
    EXPECT_EQ(asked, expectedQuestions);
}

TEST_F(CanvasStoreConversationsTest, TheCatalogIsAskedWithTheHomeFolderExpandedAndUnsetMeansItExists) {
    const QString id = QStringLiteral("0f8e3a52-9c1b-4b7e-8d2a-3c4b5d6e7f80");
    const TerminalAgentLaunchConfiguration exact = saved(SessionMode::exact, id);
    EXPECT_EQ(store.agents().launchableRestoration(exact, AgentKind::codex, QStringLiteral("~/work"), false), exact);

    QString askedFolder;
    store.agents().setConversationExistsQuery([&](const QString&, AgentKind, const QString& directory) {
        askedFolder = directory;
        return true;
    });
    EXPECT_EQ(store.agents().launchableRestoration(exact, AgentKind::codex, QStringLiteral("~/work"), false), exact);
    EXPECT_EQ(askedFolder, folder.path() + QStringLiteral("/work"));
}

// The application's own catalog answers: a saved Claude Code card resumes its conversation
// while the transcript is there, and starts a new one carrying its id once it is gone.
TEST_F(CanvasStoreConversationsTest, ASavedClaudeCardResumesOnlyWhileItsTranscriptExists) {
    const AgentConversationCatalog catalog({.homeDirectory = folder.path(), .environment = {}, .executable = {}});
    store.agents().setConversationExistsQuery([&](const QString& id, AgentKind agent, const QString& directory) {
        return catalog.conversationExists(id, agent, directory);
    });
    QDir().mkpath(projectA);
    const QString id = QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    const QString transcript = folder.filePath(QStringLiteral(".claude/projects/") +
                                               TerminalPresentationPolicy::claudeProjectDirectoryName(projectA) + u'/' +
                                               id + QStringLiteral(".jsonl"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(transcript).path()));
    QFile file(transcript);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const TerminalAgentLaunchConfiguration exact = saved(SessionMode::exact, id);
    EXPECT_EQ(store.agents().launchableRestoration(exact, AgentKind::claude, projectA, false), exact);

    ASSERT_TRUE(QFile::remove(transcript));
    const TerminalAgentLaunchConfiguration fresh =
        store.agents().launchableRestoration(exact, AgentKind::claude, projectA, false);
    EXPECT_EQ(fresh.sessionMode, SessionMode::new_);
    EXPECT_EQ(fresh.newSessionID, id);
}

TEST_F(CanvasStoreConversationsTest, ATerminalCardRelaunchesOnTheConversationAskedForAndIsRaisedAndSaved) {
    activateWorkspace(projectA);
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    const CanvasNode other = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    const QString named = QStringLiteral("019a8c1e-9b2f-7c3d-8e4f-5a6b7c8d9e0f");

    const std::uint64_t launches = session.launchGeneration();
    ASSERT_TRUE(store.agents().resumeConversation(card.id, named));
    EXPECT_EQ(session.launchGeneration(), launches + 1);
    EXPECT_TRUE(session.isRunning());
    EXPECT_EQ(session.launchConfiguration().sessionMode, SessionMode::exact);
    EXPECT_EQ(session.conversationID(), named);
    EXPECT_GT(store.node(card.id)->z, store.node(other.id)->z);
    const auto savedConfiguration = [&] {
        for (const CanvasStore::StoredNode& saved : store.persistence().storedLayout().nodes) {
            if (saved.id == card.id) return saved.launchConfiguration;
        }
        return std::optional<TerminalAgentLaunchConfiguration>();
    };
    EXPECT_EQ(savedConfiguration()->sessionSelector, named);

    // The same conversation, live: only raised.
    store.bringToFront(other.id);
    ASSERT_TRUE(store.agents().resumeConversation(card.id, named));
    EXPECT_EQ(session.launchGeneration(), launches + 1);
    EXPECT_GT(store.node(card.id)->z, store.node(other.id)->z);

    ASSERT_TRUE(store.agents().startNewConversation(card.id));
    EXPECT_EQ(session.launchConfiguration().sessionMode, SessionMode::new_);
    EXPECT_FALSE(session.launchConfiguration().newSessionID);

    ASSERT_TRUE(store.agents().resumeLatestConversation(card.id));
    EXPECT_EQ(session.launchConfiguration().sessionMode, SessionMode::latest);
    EXPECT_FALSE(session.conversationID());
    EXPECT_EQ(session.launchGeneration(), launches + 3);
}

// An identifier reaches the agent's command line and names its files: one that could be
// read as a flag or a path, or names nothing, moves no card.
TEST_F(CanvasStoreConversationsTest, AnIdentifierThatCouldBeAFlagOrAPathMovesNoCard) {
    activateWorkspace(projectA);
    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    const TerminalAgentLaunchConfiguration before = session.launchConfiguration();
    const std::uint64_t launches = session.launchGeneration();
    const QString refusal = TerminalPresentationPolicy::unresumableConversationIDMessage();
    for (const QString& id : {QString(), QStringLiteral("--yolo"), QStringLiteral("../../etc/passwd"),
                              QStringLiteral("a\\b"), QStringLiteral("a\nb")}) {
        EXPECT_FALSE(store.agents().resumeConversation(card.id, id)) << id.toStdString();
        // Into the chat with it: refused with a hint, the card stays as it is.
        store.presentations().setPresentation(card.id, Mode::tui, id, false);
        ASSERT_TRUE(store.hint()) << id.toStdString();
        EXPECT_EQ(store.hint()->message, refusal);
        EXPECT_EQ(store.node(card.id)->presentation, Mode::terminal);
    }
    EXPECT_EQ(session.launchGeneration(), launches);
    EXPECT_EQ(session.launchConfiguration(), before);
}

TEST_F(CanvasStoreConversationsTest, AChatCardRestartsItsChatAndItsSuspendedTerminalOnlyAdoptsTheSettings) {
    // The real session over scripted adapters: every restart brings up a new adapter.
    useRealChats();
    TerminalAgentLaunchConfiguration configuration;
    configuration.model = QStringLiteral("opus");
    const CanvasNode card = addCard(AgentKind::claude, Mode::tui, projectA, configuration);
    TerminalSession& session = sessionOf(card);
    AgentChatSession* chat = chats.session(card.id);
    ASSERT_TRUE(chat);
    ASSERT_TRUE(chat->isRunning());
    ASSERT_EQ(chatAdapters.made.size(), 1);
    const std::optional<QString> first = session.conversationID();
    ASSERT_TRUE(first);

    // The chat holds the terminal's conversation live: nothing restarts.
    ASSERT_TRUE(store.agents().resumeConversation(card.id, *first));
    EXPECT_EQ(chatAdapters.made.size(), 1);

    ASSERT_TRUE(store.agents().startNewConversation(card.id));
    EXPECT_FALSE(session.isRunning());
    ASSERT_EQ(chatAdapters.made.size(), 2);
    EXPECT_EQ(chatAdapters.made.first()->stops, 1);
    const TerminalAgentLaunchConfiguration restarted = chatAdapters.last().context.configuration;
    EXPECT_EQ(restarted.sessionMode, SessionMode::new_);
    EXPECT_EQ(restarted.model, "opus");
    EXPECT_TRUE(restarted.newSessionID);
    EXPECT_NE(restarted.newSessionID, first);
    // The chat names its new conversation, which the terminal adopts to resume.
    EXPECT_EQ(session.launchConfiguration(), restarted.resuming(restarted.newSessionID, AgentKind::claude));
    EXPECT_EQ(session.conversationID(), restarted.newSessionID);

    ASSERT_TRUE(store.agents().resumeLatestConversation(card.id));
    ASSERT_EQ(chatAdapters.made.size(), 3);
    EXPECT_EQ(chatAdapters.last().context.configuration.sessionMode, SessionMode::latest);
    EXPECT_EQ(chatAdapters.last().context.intent, AgentChatConversationIntent::latest());
    // The terminal no longer claims a conversation the chat has left.
    EXPECT_FALSE(session.conversationID());
    EXPECT_FALSE(session.isRunning());
}

TEST_F(CanvasStoreConversationsTest, CardsThatCannotMoveToAnotherConversationAnswerFalse) {
    const auto shell = store.addPreparedTerminal(AgentKind::shell, std::nullopt, projectA, std::nullopt, {},
                                                 std::nullopt, Mode::terminal);
    ASSERT_TRUE(shell);
    const std::uint64_t launches = sessionOf(*shell).launchGeneration();
    EXPECT_FALSE(store.agents().resumeLatestConversation(shell->id));
    EXPECT_FALSE(store.agents().resumeConversation(shell->id, QStringLiteral("anything")));
    EXPECT_EQ(sessionOf(*shell).launchGeneration(), launches);

    const CanvasNode gone = addCard(AgentKind::codex, Mode::tui, projectA);
    terminals.close(gone.id);
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    for (const QUuid& id : {gone.id, browser.id, QUuid::createUuid()}) {
        EXPECT_FALSE(store.agents().startNewConversation(id));
        EXPECT_FALSE(store.agents().resumeConversation(id, QStringLiteral("x")));
        EXPECT_FALSE(store.agents().resumeLatestConversation(id));
    }
}

TEST_F(CanvasStoreConversationsTest, AConversationOpenInAnotherCodexWindowIsRefusedWithItsReason) {
    const QString thread = QStringLiteral("019A2B3C-4D5E-7F60-8A1B-2C3D4E5F6A7B");
    const QString locks = folder.filePath(QStringLiteral(".codex/thread-writer-locks"));
    ASSERT_TRUE(QDir().mkpath(locks));
    // Another Codex process holds the thread's writer lock.
    const int held = ::open(QFile::encodeName(locks + u'/' + thread.toLower() + QStringLiteral(".lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const QString reason = QStringLiteral(
        "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
        "different conversation.");

    const CanvasNode card = addRunningCard(AgentKind::codex, projectA);
    TerminalSession& session = sessionOf(card);
    const std::uint64_t launches = session.launchGeneration();
    EXPECT_FALSE(store.agents().resumeConversation(card.id, thread));
    EXPECT_EQ(hintMessage(), reason);
    EXPECT_EQ(session.launchGeneration(), launches);

    store.dismissHint();
    store.presentations().setPresentation(card.id, Mode::tui, thread);
    EXPECT_EQ(hintMessage(), reason);
    EXPECT_EQ(presentationOf(card.id), Mode::terminal);
    EXPECT_FALSE(store.presentations().pendingPresentation(card.id));
    EXPECT_FALSE(session.conversationID());

    // The card's child holds a copy of the lock's descriptor until it execs.
    ASSERT_TRUE(test::waitUntil([&] { return session.terminalView().processId() > 0; }));
    ::close(held);
    ASSERT_TRUE(store.agents().resumeConversation(card.id, thread));
    EXPECT_EQ(session.conversationID(), thread);
}

}  // namespace
}  // namespace qm::canvasstoreconversationstests
