#include <gtest/gtest.h>

#include <QImage>

#include "Agents/Catalog/AgentConversationCatalog.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Chat/Adapters/AgentChatAdapterFactory.h"
#include "Agents/Chat/Adapters/ScriptedAgentHome.h"
#include "Agents/Kinds/TerminalPresentationPolicy.h"
#include "Canvas/Store/CanvasStoreChatFixture.h"
#include "Support/AgentChatSessionState.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

using Application = CanvasAgentSessions::AgentPreferenceApplication;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;
using Change = std::function<void(TerminalAgentLaunchConfiguration&)>;

const QString kPreferencesConversationX = QStringLiteral("3a9f61c2-0d4e-4b8a-9e17-5c2d8f0b6a41");
const QString kPreferencesConversationY = QStringLiteral("e81b4f07-6c3a-4d92-b5e8-1a7f3c9d2e60");

Change model(const QString& value) {
    return [value](TerminalAgentLaunchConfiguration& configuration) { configuration.model = value; };
}

class AgentPreferencesTest : public test::CanvasStoreChatTest {
protected:
    std::optional<Application> update(const QUuid& nodeID, Change change) {
        return QCoro::waitFor(store.agents().updateAgentPreferences(nodeID, &errors, std::move(change)));
    }
    double zOf(const QUuid& id) const { return store.node(id)->z; }
    QString savedModel(int index = 0) const {
        return savedCard(index)["launchConfiguration"].toObject()["model"].toString();
    }
};

TEST_F(AgentPreferencesTest, ATerminalCardRestartsOnTheSameConversationComesForwardAndIsSaved) {
    struct Case {
        const char* name;
        TerminalPresentationMode presentation;
        Change change;
        std::optional<QString> expectedModel;
    };
    const QList<Case> cases = {
        {"terminal card", TerminalPresentationMode::terminal, model(QStringLiteral("opus")), QStringLiteral("opus")},
        {"unchanged settings restart too", TerminalPresentationMode::terminal, [](TerminalAgentLaunchConfiguration&) {},
         std::nullopt},
        {"chat card whose chat is missing", TerminalPresentationMode::tui, model(QStringLiteral("haiku")),
         QStringLiteral("haiku")},
    };
    for (const Case& c : cases) {
        store.setNodes({});
        const CanvasNode card =
            addCard(AgentKind::claude, c.presentation, exactConversation(kPreferencesConversationX));
        const CanvasNode other = addCard(AgentKind::codex, TerminalPresentationMode::tui);
        chats.close(card.id);
        TerminalSession& terminal = *terminals.session(card.id);
        const std::uint64_t launches = terminal.launchGeneration();
        ASSERT_GT(zOf(other.id), zOf(card.id)) << c.name;

        EXPECT_EQ(update(card.id, c.change), Application::restarted) << c.name;
        EXPECT_EQ(terminal.launchGeneration(), launches + 1) << c.name;
        EXPECT_TRUE(terminal.isRunning()) << c.name;
        EXPECT_EQ(terminal.launchConfiguration().model, c.expectedModel) << c.name;
        EXPECT_EQ(terminal.launchConfiguration().sessionMode, SessionMode::exact) << c.name;
        EXPECT_EQ(terminal.conversationID(), kPreferencesConversationX) << c.name;
        EXPECT_GT(zOf(card.id), zOf(other.id)) << c.name;
        EXPECT_EQ(savedModel(), c.expectedModel.value_or(QString())) << c.name;
        EXPECT_TRUE(errors.toasts().isEmpty()) << c.name;
    }
}

TEST_F(AgentPreferencesTest, AChatCardTakesTheChangeInPlaceWhenItCan) {
    const CanvasNode card =
        addCard(AgentKind::codex, TerminalPresentationMode::tui, exactConversation(kPreferencesConversationX));
    TerminalSession& terminal = *terminals.session(card.id);
    test::ScriptedAgentChatSession& chat = *chatOf(card.id);
    test::editTranscript(chat, [&](AgentChatTranscript& edited) { edited.conversationID = kPreferencesConversationY; });

    EXPECT_EQ(update(card.id, model(QStringLiteral("gpt-5-codex"))), Application::appliedLive);
    EXPECT_TRUE(chat.restarts.isEmpty());
    EXPECT_EQ(chat.startCount, 1);
    EXPECT_EQ(chat.launchConfiguration().model, QStringLiteral("gpt-5-codex"));
    EXPECT_EQ(terminal.launchConfiguration(), chat.launchConfiguration());
    EXPECT_FALSE(terminal.isRunning());
    EXPECT_EQ(savedModel(), QStringLiteral("gpt-5-codex"));
    EXPECT_EQ(zOf(card.id), store.zCounter());
}

// The real chat of the real factory, with the scripted program as Codex through real zsh.
TEST_F(AgentPreferencesTest, ARunningCodexChatTakesModelAndPermissionsInPlaceWithOneNotice) {
    if (test::zshMissing()) GTEST_FAIL() << "zsh is not installed (scripts/bootstrap installs it)";
    test::ScriptedAgentHome codex({{R"(answer initialize {"id":@@,"result":{"userAgent":"codex"}}\n)",
                                    R"(answer thread/start {"id":@@,"result":{"thread":{"id":"th-1"}}}\n)", "read"}});
    chats.sessionFactory = nullptr;
    chats.services = AgentChatServices{
        .makeAdapter =
            [this](const AgentChatLaunchContext& context) {
                return AgentChatAdapterFactory::make(context, clock, nullptr);
            },
        .executable = [](AgentKind) -> QCoro::Task<AgentChatServices::ExecutableResult> {
            AgentChatServices::ExecutableResult found = std::optional<QString>(test::kScriptedChatAgent);
            co_return found;
        },
        .catalog = nullptr,
        .taskSink = {},
        .clock = &clock,
        .homeDirectory = codex.home.path(),
        .resumeBlockReason = [](AgentKind, const QString&, const QString&) { return std::optional<QString>(); }};
    const CanvasNode card = addCard(AgentKind::codex, TerminalPresentationMode::tui);
    AgentChatSession& chat = *realChatOf(card.id);
    ASSERT_TRUE(test::waitUntil([&] { return chat.transcript().status.kind == AgentChatStatus::Kind::idle; }));
    const std::uint64_t generation = chat.startGeneration();

    EXPECT_EQ(update(card.id,
                     [](TerminalAgentLaunchConfiguration& configuration) {
                         configuration.model = QStringLiteral("gpt-x");
                         configuration.permissionMode = TerminalAgentLaunchConfiguration::PermissionMode::plan;
                     }),
              Application::appliedLive);
    EXPECT_EQ(chat.startGeneration(), generation) << "no restart";
    EXPECT_EQ(chat.launchConfiguration().model, QStringLiteral("gpt-x"));
    EXPECT_EQ(terminals.session(card.id)->launchConfiguration(), chat.launchConfiguration());
    EXPECT_EQ(savedModel(), QStringLiteral("gpt-x"));
    QStringList notices;
    for (const AgentChatMessage& message : chat.transcript().messages)
        if (message.id.startsWith(QStringLiteral("notice-"))) notices << message.plainText();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Model \u2192 gpt-x \u00B7 Permissions \u2192 ") +
                                   TerminalPresentationPolicy::permissionDisplayName(AgentKind::codex, "plan")});
    chats.closeAll();
}

TEST_F(AgentPreferencesTest, AChatThatCannotTakeItInPlaceRestartsOnItsConversation) {
    struct Case {
        const char* name;
        std::optional<QString> transcriptConversation;
        std::optional<QString> startFailure;
        QString expectedConversation;
    };
    const QList<Case> cases = {
        {"the chat's conversation", kPreferencesConversationY, std::nullopt, kPreferencesConversationY},
        {"the terminal's when the chat knows none", std::nullopt, std::nullopt, kPreferencesConversationX},
        // The chat says itself that its restart failed.
        {"a restart that fails still answers restarted", kPreferencesConversationY, QStringLiteral("no agent"),
         kPreferencesConversationY},
    };
    for (const Case& c : cases) {
        const CanvasNode card =
            addCard(AgentKind::claude, TerminalPresentationMode::tui, exactConversation(kPreferencesConversationX));
        TerminalSession& terminal = *terminals.session(card.id);
        test::ScriptedAgentChatSession& chat = *chatOf(card.id);
        chat.acceptsLiveChanges = false;
        chat.startFailure = c.startFailure;
        test::editTranscript(chat,
                             [&](AgentChatTranscript& edited) { edited.conversationID = c.transcriptConversation; });

        EXPECT_EQ(update(card.id, model(QStringLiteral("opus"))), Application::restarted) << c.name;
        ASSERT_EQ(chat.restarts.size(), 1) << c.name;
        const TerminalAgentLaunchConfiguration& restarted = chat.restarts.first();
        EXPECT_EQ(restarted.model, QStringLiteral("opus")) << c.name;
        EXPECT_EQ(restarted.sessionMode, SessionMode::exact) << c.name;
        EXPECT_EQ(restarted.sessionSelector, c.expectedConversation) << c.name;
        EXPECT_EQ(terminal.launchConfiguration(), restarted) << c.name;
        EXPECT_EQ(terminal.conversationID(), c.expectedConversation) << c.name;
        EXPECT_FALSE(terminal.isRunning()) << c.name;
        EXPECT_EQ(zOf(card.id), store.zCounter()) << c.name;
        EXPECT_EQ(savedModel(store.nodes().size() - 1), QStringLiteral("opus")) << c.name;
    }
}

TEST_F(AgentPreferencesTest, ARefusedSettingIsToldAndChangesNothing) {
    struct Case {
        AgentKind agent;
        TerminalPresentationMode presentation;
        QString title;
    };
    const QList<Case> cases = {
        {AgentKind::claude, TerminalPresentationMode::terminal, QStringLiteral("Claude Code can't use that setting")},
        {AgentKind::codex, TerminalPresentationMode::tui, QStringLiteral("Codex can't use that setting")},
    };
    for (const Case& c : cases) {
        for (const Toast& toast : errors.toasts()) errors.dismiss(toast.id);
        TerminalAgentLaunchConfiguration configuration = exactConversation(kPreferencesConversationX);
        configuration.model = QStringLiteral("sonnet");
        const CanvasNode card = addCard(c.agent, c.presentation, configuration);
        TerminalSession& terminal = *terminals.session(card.id);
        const TerminalAgentLaunchConfiguration before = terminal.launchConfiguration();
        const std::uint64_t launches = terminal.launchGeneration();
        const double z = zOf(card.id);
        const QString saved = savedModel(store.nodes().size() - 1);

        // A value the agent would read as a flag of its own.
        EXPECT_EQ(update(card.id, model(QStringLiteral("--dangerously-skip-permissions"))), std::nullopt);
        ASSERT_EQ(errors.toasts().size(), 1) << c.title.toStdString();
        const Toast& toast = errors.toasts().first();
        EXPECT_EQ(toast.style, ToastStyle::warning);
        EXPECT_EQ(toast.title, c.title);
        EXPECT_EQ(toast.message, QStringLiteral("The requested agent model cannot begin with \"-\"."));
        EXPECT_FALSE(toast.hasActionButton());
        EXPECT_EQ(terminal.launchConfiguration(), before);
        EXPECT_EQ(terminal.launchGeneration(), launches);
        EXPECT_EQ(zOf(card.id), z);
        EXPECT_EQ(savedModel(store.nodes().size() - 1), saved);
        if (test::ScriptedAgentChatSession* chat = chatOf(card.id)) {
            EXPECT_EQ(chat->launchConfiguration().model, QStringLiteral("sonnet"));
            EXPECT_TRUE(chat->restarts.isEmpty());
        }
        clock.advance(6s);
        EXPECT_TRUE(errors.toasts().isEmpty());
    }
}

TEST_F(AgentPreferencesTest, AChatThatChangedDuringTheLiveAttemptGetsNothingAdoptedOrSaved) {
    struct Case {
        const char* name;
        std::function<void(const QUuid&)> meanwhile;
    };
    const QList<Case> cases = {
        {"the chat restarted", [this](const QUuid& id) { QCoro::waitFor(chatOf(id)->restart({})); }},
        {"the chat was stopped", [this](const QUuid& id) { chatOf(id)->stop(); }},
        {"the chat was replaced", [this](const QUuid& id) { chats.insert(new test::ScriptedAgentChatSession(id)); }},
        {"the card was closed", [this](const QUuid& id) { store.remove(id); }},
    };
    for (const Case& c : cases) {
        store.setNodes({});
        const CanvasNode card =
            addCard(AgentKind::claude, TerminalPresentationMode::tui, exactConversation(kPreferencesConversationX));
        const TerminalAgentLaunchConfiguration before = terminals.session(card.id)->launchConfiguration();
        test::ScriptedAgentChatSession& chat = *chatOf(card.id);
        chat.duringApplyLive = [&] { c.meanwhile(card.id); };
        clock.advance(1s);
        const QByteArray file = [&] {
            QFile saved(workspaces.canvasFilePath(workspaceID));
            return saved.open(QIODevice::ReadOnly) ? saved.readAll() : QByteArray();
        }();
        const double zCounter = store.zCounter();

        EXPECT_EQ(update(card.id, model(QStringLiteral("opus"))), std::nullopt) << c.name;
        if (terminals.session(card.id)) {
            EXPECT_EQ(terminals.session(card.id)->launchConfiguration(), before) << c.name;
        }
        EXPECT_EQ(store.zCounter(), zCounter) << c.name;
        QFile saved(workspaces.canvasFilePath(workspaceID));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        if (store.node(card.id)) {
            EXPECT_EQ(saved.readAll(), file) << c.name;
        }
        EXPECT_TRUE(errors.toasts().isEmpty()) << c.name;
    }
}

TEST_F(AgentPreferencesTest, CardsThatRunNoAgentGetNothing) {
    const QString imagePath = folder.filePath(QStringLiteral("shot.png"));
    QImage image(QSize(40, 30), QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(imagePath, "PNG"));
    const std::optional<CanvasNode> picture = store.addImage(imagePath, QStringLiteral("shot"));
    ASSERT_TRUE(picture);
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    const CanvasNode gone = addCard();
    terminals.close(gone.id);

    for (const QUuid& id : {picture->id, browser.id, gone.id, QUuid::createUuid()})
        EXPECT_EQ(update(id, model(QStringLiteral("opus"))), std::nullopt);
    EXPECT_TRUE(errors.toasts().isEmpty());
}

// A card whose conversation is unknown resumes the folder's latest only while no other card
// of its agent works there: the latest may be the other card's.
TEST_F(AgentPreferencesTest, ACardOfUnknownConversationResumesTheLatestOnlyAlone) {
    TerminalAgentLaunchConfiguration latest;
    latest.sessionMode = SessionMode::latest;
    const CanvasNode card = addCard(AgentKind::codex, TerminalPresentationMode::terminal, latest);
    TerminalSession& terminal = *terminals.session(card.id);
    struct Case {
        const char* name;
        std::optional<AgentKind> neighbour;
        Application expected;
    };
    // Each case adds its neighbour to those before it.
    const QList<Case> cases = {
        {"alone in the folder", std::nullopt, Application::restarted},
        {"beside another agent", AgentKind::claude, Application::restarted},
        {"beside a card of the same agent", AgentKind::codex, Application::restartedInNewConversation},
    };
    for (const Case& c : cases) {
        if (c.neighbour)
            addCard(*c.neighbour, TerminalPresentationMode::terminal, exactConversation(kPreferencesConversationY));
        ASSERT_EQ(terminal.conversationID(), std::nullopt) << c.name;
        const std::uint64_t launches = terminal.launchGeneration();

        EXPECT_EQ(update(card.id, model(QStringLiteral("gpt-x"))), c.expected) << c.name;
        EXPECT_EQ(terminal.launchGeneration(), launches + 1) << c.name;
        EXPECT_EQ(terminal.launchConfiguration().model, QStringLiteral("gpt-x")) << c.name;
        if (c.expected == Application::restartedInNewConversation) {
            EXPECT_EQ(terminal.launchConfiguration().sessionMode, SessionMode::new_) << c.name;
        }
    }
}

// A card nothing was said to keeps no saved conversation: a settings change resumes nothing
// (Claude Code would answer "No conversation found with session ID" and exit), it starts a new
// one with the new settings, under the card's own id where the agent takes one, and says so.
// Once Claude Code saved the conversation (a file as it writes them), the change resumes it.
TEST_F(AgentPreferencesTest, ASettingsChangeOfACardNothingWasSaidToStartsANewConversation) {
    const QString home = folder.path();
    store.agents().setConversationExistsQuery([home](const QString& id, AgentKind agent, const QString& directory) {
        return AgentConversationCatalog::conversationExists(id, agent, directory, home);
    });
    const CanvasNode claude = addCard(AgentKind::claude, TerminalPresentationMode::terminal);
    TerminalSession& terminal = *terminals.session(claude.id);
    const std::optional<QString> own = terminal.launchConfiguration().newSessionID;
    ASSERT_TRUE(own);
    ASSERT_EQ(terminal.conversationID(), own);

    EXPECT_EQ(update(claude.id, model(QStringLiteral("opus"))), Application::restartedWithoutSavedConversation);
    EXPECT_EQ(terminal.launchConfiguration().sessionMode, SessionMode::new_);
    EXPECT_EQ(terminal.launchConfiguration().newSessionID, own);
    EXPECT_EQ(terminal.launchConfiguration().model, QStringLiteral("opus"));
    EXPECT_TRUE(terminal.isRunning());

    const QString saved = home + QStringLiteral("/.claude/projects/") +
                          TerminalPresentationPolicy::claudeProjectDirectoryName(terminal.directory) + u'/' + *own +
                          QStringLiteral(".jsonl");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(saved).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QM_TERMINAL_FIXTURES_DIR "/claude-interrupted-history.jsonl"), saved));
    EXPECT_EQ(update(claude.id, model(QStringLiteral("haiku"))), Application::restarted);
    EXPECT_EQ(terminal.launchConfiguration().sessionMode, SessionMode::exact);
    EXPECT_EQ(terminal.launchConfiguration().sessionSelector, own);

    // Codex takes no id of ours: its fresh card restarts new, never on the folder's latest.
    const CanvasNode codex = addCard(AgentKind::codex, TerminalPresentationMode::terminal);
    TerminalSession& other = *terminals.session(codex.id);
    ASSERT_EQ(other.conversationID(), std::nullopt);
    EXPECT_EQ(update(codex.id, model(QStringLiteral("gpt-x"))), Application::restartedWithoutSavedConversation);
    EXPECT_EQ(other.launchConfiguration().sessionMode, SessionMode::new_);
    EXPECT_EQ(other.launchConfiguration().model, QStringLiteral("gpt-x"));
}

}  // namespace

// A second change made while the first still restarts the agent starts from what the first
// left: neither undoes the other.
TEST_F(AgentPreferencesTest, TwoQuickChangesOfOneCardApplyInOrder) {
    const CanvasNode card =
        addCard(AgentKind::claude, TerminalPresentationMode::tui, exactConversation(kPreferencesConversationX));
    test::ScriptedAgentChatSession& chat = *chatOf(card.id);
    chat.acceptsLiveChanges = false;
    chat.holdsNextRestart = true;

    auto first = store.agents().updateAgentPreferences(card.id, &errors, model(QStringLiteral("opus")));
    auto second = store.agents().updateAgentPreferences(
        card.id, &errors, [](TerminalAgentLaunchConfiguration& c) { c.reasoningEffort = QStringLiteral("high"); });
    ASSERT_TRUE(chat.restartGate.isWaiting());
    EXPECT_EQ(chat.restarts.size(), 1) << "the second waits for the first";
    chat.restartGate.release();

    EXPECT_EQ(QCoro::waitFor(std::move(first)), Application::restarted);
    EXPECT_EQ(QCoro::waitFor(std::move(second)), Application::restarted);
    ASSERT_EQ(chat.restarts.size(), 2);
    EXPECT_EQ(chat.restarts[0].model, QStringLiteral("opus"));
    EXPECT_EQ(chat.restarts[0].reasoningEffort, std::nullopt);
    EXPECT_EQ(chat.restarts[1].model, QStringLiteral("opus"));
    EXPECT_EQ(chat.restarts[1].reasoningEffort, QStringLiteral("high"));
    const TerminalAgentLaunchConfiguration& kept = terminals.session(card.id)->launchConfiguration();
    EXPECT_EQ(kept.model, QStringLiteral("opus"));
    EXPECT_EQ(kept.reasoningEffort, QStringLiteral("high"));
    EXPECT_EQ(savedModel(store.nodes().size() - 1), QStringLiteral("opus"));

    // Done, the card's next change starts at once again.
    EXPECT_EQ(update(card.id, model(QStringLiteral("haiku"))), Application::restarted);
    EXPECT_EQ(chat.restarts.size(), 3);
}
