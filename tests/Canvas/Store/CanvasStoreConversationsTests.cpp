// Moving agent cards to another conversation, and the rule saved cards relaunch by.
#include <gtest/gtest.h>

#include <QUuid>

#include "Canvas/Store/AgentCardTestFixture.h"

namespace qm {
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
    store.conversationExists = [&](const QString& id, AgentKind agent, const QString& directory) {
        asked.append({id, agent, directory});
        return id == kept;
    };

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
        {"Codex new without preset", saved(SessionMode::new_), AgentKind::codex, dir, false, Expect::latest},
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
            store.launchableRestoration(c.configuration, c.agent, c.directory, c.shared);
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
    EXPECT_EQ(store.launchableRestoration(exact, AgentKind::codex, QStringLiteral("~/work"), false), exact);

    QString askedFolder;
    store.conversationExists = [&](const QString&, AgentKind, const QString& directory) {
        askedFolder = directory;
        return true;
    };
    EXPECT_EQ(store.launchableRestoration(exact, AgentKind::codex, QStringLiteral("~/work"), false), exact);
    EXPECT_EQ(askedFolder, folder.path() + QStringLiteral("/work"));
}

}  // namespace
}  // namespace qm
