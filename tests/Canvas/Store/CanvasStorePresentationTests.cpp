// Switching agent cards between their terminal and their native chat, and the folder
// rules the switch shares with restoration.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Canvas/Store/AgentCardTestFixture.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Mode = TerminalPresentationMode;
using SessionMode = TerminalAgentLaunchConfiguration::SessionMode;

class CanvasStorePresentationTest : public test::AgentCardTest {};

TEST_F(CanvasStorePresentationTest, FolderKeysMatchOneFolderThroughTildesDotsAndLinks) {
    const QString link = folder.filePath(QStringLiteral("linkToA"));
    ASSERT_TRUE(QFile::link(projectA, link));
    const QString key = CanvasStore::folderKey(projectA);
    EXPECT_EQ(key, QFileInfo(projectA).canonicalFilePath());

    const QStringList sameFolder = {
        projectA + u'/',
        projectA + QStringLiteral("/sub/.."),
        projectA + QStringLiteral("/./"),
        link,
        QStringLiteral("~/") + QDir(QDir::homePath()).relativeFilePath(projectA),
        QStringLiteral("~/") + QDir(QDir::homePath()).relativeFilePath(link),
    };
    for (const QString& path : sameFolder) EXPECT_EQ(CanvasStore::folderKey(path), key) << path.toStdString();
    EXPECT_NE(CanvasStore::folderKey(projectB), key);

    // A folder that does not exist is only cleaned.
    EXPECT_EQ(CanvasStore::folderKey(folder.path() + QStringLiteral("/missing/./x/../y/")),
              QDir::cleanPath(folder.path() + QStringLiteral("/missing/y")));
    if (QFileInfo::exists(QDir::homePath())) {
        EXPECT_EQ(CanvasStore::folderKey(QStringLiteral("~")), QFileInfo(QDir::homePath()).canonicalFilePath());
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
        EXPECT_EQ(store.sameProviderFolderCount(c.agent, c.directory, c.excluding), c.expected) << c.name;

    store.setUnrestoredTerminalNode(savedCodexA.id, savedCodexA);
    const CanvasStore::StoredNode savedClaudeA = savedCard(AgentKind::claude, projectA);
    store.setUnrestoredTerminalNode(savedClaudeA.id, savedClaudeA);
    const CanvasStore::StoredNode savedNoAgent = savedCard(std::nullopt, projectA);
    store.setUnrestoredTerminalNode(savedNoAgent.id, savedNoAgent);
    const CanvasStore::StoredNode savedNoFolder = savedCard(AgentKind::codex, std::nullopt);
    store.setUnrestoredTerminalNode(savedNoFolder.id, savedNoFolder);
    const QList<Case> withSaved = {
        {"a saved Codex card counts like a live one", AgentKind::codex, projectA, codexA.id, 2},
        {"the saved card itself is excluded", AgentKind::codex, projectA, savedCodexA.id, 2},
        {"a saved Claude Code card", AgentKind::claude, projectA, claudeA.id, 1},
        {"a saved card of another agent does not count", AgentKind::gemini, projectA, std::nullopt, 0},
    };
    for (const Case& c : withSaved)
        EXPECT_EQ(store.sameProviderFolderCount(c.agent, c.directory, c.excluding), c.expected) << c.name;

    // Saved cards relaunch in the active workspace's folder, whatever they saved.
    activateWorkspace(projectB);
    EXPECT_EQ(store.sameProviderFolderCount(AgentKind::codex, projectA, codexA.id), 1);
    EXPECT_EQ(store.sameProviderFolderCount(AgentKind::codex, projectB, codexB.id), 2);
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
        if (c.typed) session.write(QStringLiteral("draft"));
        EXPECT_EQ(CanvasStore::startsUnboundConversation(session), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qm
