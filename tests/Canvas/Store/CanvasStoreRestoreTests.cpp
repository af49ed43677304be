#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include "Agents/Catalog/ConversationRules.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Policy/BrowserCardMemoryPolicy.h"
#include "Canvas/Store/CanvasStoreRestoreFixture.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Support/TestSupport.h"
#include "Terminal/TerminalFixtures.h"

using namespace qm;
using namespace std::chrono_literals;

namespace {

using test::CanvasStoreRestoreTest;

const QString kConversation = QStringLiteral("0199a2b4-8c1d-7e2f-9a3b-4c5d6e7f8091");

QJsonObject exactLaunch(const QString& selector) {
    return {
        {"sessionMode", "exact"}, {"sessionSelector", selector}, {"permissionMode", "default"}, {"forkSession", false}};
}

// Under a ceiling on address space that leaves no room for a browser card, the saved
// browser cards stay closed, the file as it was is kept aside and the user is told; a new
// card is refused with the same reason. Without a ceiling every one opens.
TEST_F(CanvasStoreRestoreTest, BrowserCardsBeyondTheAddressSpaceCeilingStayClosedAndTheCanvasIsKept) {
    const QUuid workspaceID = activeWorkspace(projectA);
    QJsonArray cards;
    for (int i = 0; i < 3; ++i) {
        QJsonObject browser = frame(QStringLiteral("browser"), QStringLiteral("page %1").arg(i), i * 600, 0);
        browser.insert("url", "https://example.com/");
        cards.append(browser);
    }
    cards.append(terminalCard(AgentKind::shell, QStringLiteral("logs"), 0, 400));
    writeCanvas(workspaceID, canvas(cards));

    // The process itself under a ceiling that leaves room for everything but a browser card;
    // a sanitized run cannot take a real one, so the store is handed the reading.
    BrowserCardMemoryPolicy::AddressSpace space = BrowserCardMemoryPolicy::current();
    space.ceiling = space.inUse + BrowserCardMemoryPolicy::addressSpaceReserve;
    store.setAddressSpaceReader([&space] { return space; });
    const QStringList warnings = restore();
    EXPECT_EQ(warnings, QStringList{QStringLiteral("3 saved browser cards were not opened: ") +
                                    BrowserCardMemoryPolicy::refusal() +
                                    QStringLiteral(" The canvas as it was saved is kept beside its file.")});
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_TRUE(card(QStringLiteral("logs")));
    const QStringList kept = canvasFiles().filter(QStringLiteral(".unreadable-"));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(readBytes(QDir(workspaces.directoryPath()).filePath(kept.first())))
                  .object()["nodes"]
                  .toArray()
                  .size(),
              4);
    EXPECT_EQ(store.browserCardRefusal(), BrowserCardMemoryPolicy::refusal());

    space.ceiling.reset();
    EXPECT_EQ(store.browserCardRefusal(), std::nullopt);
    store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    EXPECT_EQ(store.nodes().size(), 2);
}

TEST_F(CanvasStoreRestoreTest, MissingAgentBecomesAPlaceholderThatARetryRelaunchesInPlace) {
    installAgent(AgentKind::claude);
    const QUuid workspaceID = activeWorkspace(projectA);
    QJsonObject codexCard = terminalCard(AgentKind::codex, QStringLiteral("review"), 40, 50,
                                         {{"launchConfiguration", exactLaunch(kConversation)}});
    const QUuid savedId = QUuid::fromString(codexCard["id"].toString());
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::shell, QStringLiteral("logs"), 600, 50), codexCard,
                                     terminalCard(AgentKind::claude, QStringLiteral("api"), 1200, 50)}));

    const QStringList warnings = restore();
    EXPECT_EQ(warnings, QStringList{describe(TerminalLaunchError::executableUnavailable(AgentKind::codex))});
    ASSERT_EQ(store.nodes().size(), 3);
    const CanvasNode placeholder = *card(QStringLiteral("review"));
    EXPECT_EQ(placeholder.id, savedId);
    EXPECT_EQ(placeholder.restorationFailure,
              QStringLiteral("Codex is unavailable. Repair its installation, then retry."));
    EXPECT_EQ(placeholder.z, 3);
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(savedId));
    EXPECT_EQ(terminals.session(savedId), nullptr);
    // The other cards run, attributed to the workspace.
    for (const QString& title : {QStringLiteral("logs"), QStringLiteral("api")}) {
        const CanvasNode* relaunched = card(title);
        ASSERT_TRUE(relaunched) << title.toStdString();
        EXPECT_FALSE(relaunched->restorationFailure);
        EXPECT_TRUE(terminals.session(relaunched->id)) << title.toStdString();
        EXPECT_EQ(terminals.workspaceID(relaunched->id), workspaceID);
    }

    // The tiling that follows saves the canvas; the placeholder keeps its saved settings.
    clock.advance(CanvasRestorer::arrangeAfterRestoreDelay);
    const QJsonArray saved = savedCanvas(workspaceID)["nodes"].toArray();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved[1].toObject()["id"].toString(), codexCard["id"].toString());
    EXPECT_EQ(saved[1].toObject()["launchConfiguration"].toObject(), exactLaunch(kConversation));

    // Still missing: the card shows the lookup's own error.
    const CanvasNode tiled = *store.node(savedId);
    QCoro::waitFor(store.restorer().retryRestoredTerminal(savedId, std::nullopt, false, std::nullopt));
    EXPECT_EQ(store.node(savedId)->restorationFailure,
              describe(TerminalLaunchError::executableUnavailable(AgentKind::codex)));
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(savedId));

    installAgent(AgentKind::codex);
    QCoro::waitFor(store.restorer().retryRestoredTerminal(savedId, std::nullopt, false, std::nullopt));
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(savedId));
    EXPECT_FALSE(store.node(savedId));
    ASSERT_EQ(store.nodes().size(), 3);
    const CanvasNode relaunched = store.nodes()[1];
    EXPECT_NE(relaunched.id, savedId);
    EXPECT_EQ(relaunched.title, tiled.title);
    EXPECT_EQ(relaunched.position, tiled.position);
    EXPECT_EQ(relaunched.size, tiled.size);
    EXPECT_EQ(relaunched.z, tiled.z);
    EXPECT_FALSE(relaunched.restorationFailure);
    TerminalSession* session = terminals.session(relaunched.id);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(terminals.workspaceID(relaunched.id), workspaceID);
    EXPECT_EQ(session->launchConfiguration().sessionSelector, kConversation);

    // The saved conversation reaches the agent, and the file names the new card.
    const QString args = folder.filePath(QStringLiteral("codex.args"));
    EXPECT_TRUE(test::waitUntil([&] { return readBytes(args).contains(kConversation.toUtf8()); }));
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray()[1].toObject()["id"].toString(),
              relaunched.id.toString(QUuid::WithoutBraces).toUpper());
}

// A chosen identifier reaches the agent's command line: one that could be read as a flag
// or a path keeps the card waiting, with a reason, and starts no agent.
TEST_F(CanvasStoreRestoreTest, ARetryWithAnIdentifierThatCouldBeAFlagOrAPathKeepsTheCardWaiting) {
    const QUuid workspaceID = activeWorkspace(projectA);
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::codex, QStringLiteral("review"))}));
    restore();
    ASSERT_EQ(store.nodes().size(), 1);
    const QUuid placeholder = store.nodes().first().id;
    installAgent(AgentKind::codex);

    for (const QString& id : {QString(), QStringLiteral("-c"), QStringLiteral("--yolo"), QStringLiteral("../x"),
                              QStringLiteral("a/b"), QString(QChar(0)) + QStringLiteral("x")}) {
        QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, id, false, std::nullopt));
        EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(placeholder)) << id.toStdString();
        ASSERT_TRUE(store.node(placeholder));
        EXPECT_EQ(store.node(placeholder)->restorationFailure,
                  TerminalPresentationPolicy::unresumableConversationIDMessage());
    }
    EXPECT_TRUE(terminals.sessions().isEmpty());

    QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, kConversation, false, std::nullopt));
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(placeholder));
    ASSERT_EQ(terminals.sessions().size(), 1);
    EXPECT_EQ(terminals.sessions().begin().value()->launchConfiguration().sessionSelector, kConversation);
}

TEST_F(CanvasStoreRestoreTest, CanvasWideValuesImagesAndBrowsersComeBackInFileOrder) {
    const QUuid workspaceID = activeWorkspace(projectA);
    const QString image = writeImage(QStringLiteral("shot.png"));
    QJsonObject imageCard = frame(QStringLiteral("image"), QStringLiteral("shot"), 10, 20);
    imageCard.insert("imagePath", image);
    imageCard.insert("imagePresentation", "expanded");
    const QJsonObject stroke{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {"kind", "arrow"},
                             {"points", QJsonArray{QJsonArray{0, 0}, QJsonArray{5, 5}}},
                             {"colorIndex", 2}};
    imageCard.insert("imageStrokes", QJsonArray{stroke});
    QJsonObject goneImage = frame(QStringLiteral("image"), QStringLiteral("gone"), 0, 0);
    goneImage.insert("imagePath", folder.filePath(QStringLiteral("deleted.png")));
    QJsonObject browser = frame(QStringLiteral("browser"), QStringLiteral("docs"), 600, 20);
    browser.insert("url", "https://example.com/docs");
    browser.insert("supportsAutomatedMediaPlayback", true);
    QJsonObject blankBrowser = frame(QStringLiteral("browser"), QStringLiteral("blank"), 1200, 20);
    blankBrowser.insert("url", "");
    QJsonObject agentless = frame(QStringLiteral("terminal"), QStringLiteral("agentless"), 0, 0);

    struct Case {
        const char* name;
        QString layoutMode;
        bool rewritesFile;
    };
    for (const Case& c : {Case{"manual fits the camera only", QStringLiteral("manual"), false},
                          Case{"a tiled mode re-tiles and saves", QStringLiteral("twoColumns"), true}}) {
        store.setNodes({});
        writeCanvas(workspaceID,
                    canvas({imageCard, goneImage, frame(QStringLiteral("sticky"), QStringLiteral("odd"), 0, 0), browser,
                            agentless, blankBrowser},
                           {{"scale", 5},
                            {"layoutGap", 2},
                            {"layoutMode", c.layoutMode},
                            {"layoutDensity", "spacious"},
                            {"strokes", QJsonArray{stroke}}}));
        const QByteArray before = readBytes(canvasFile(workspaceID));
        const double z = store.zCounter();

        EXPECT_TRUE(restore().isEmpty()) << c.name;
        EXPECT_EQ(store.camera().scale(), 2.5) << c.name;
        EXPECT_EQ(store.camera().offset(), QSizeF(12, -30)) << c.name;
        EXPECT_EQ(store.tiler().layoutGap(), 8) << c.name;
        EXPECT_EQ(rawValue(store.tiler().layoutMode()), c.layoutMode) << c.name;
        EXPECT_EQ(store.tiler().layoutDensity(), CanvasLayoutDensity::spacious) << c.name;
        EXPECT_EQ(store.canvasStrokes().size(), 1) << c.name;

        // The missing image and the cards of no known kind are dropped; z follows file order.
        ASSERT_EQ(store.nodes().size(), 3) << c.name;
        const CanvasNode& shot = store.nodes()[0];
        EXPECT_EQ(shot.id, QUuid::fromString(imageCard["id"].toString())) << c.name;
        EXPECT_EQ(shot.imagePresentation, ImageNodePresentation::expanded) << c.name;
        EXPECT_EQ(std::get<ImageNodeContent>(shot.content).model->strokes().size(), 1) << c.name;
        const CanvasNode& docs = store.nodes()[1];
        const auto& docsModel = std::get<BrowserNodeContent>(docs.content).model;
        EXPECT_NE(docs.id, QUuid::fromString(browser["id"].toString())) << c.name;
        EXPECT_EQ(docs.id, docsModel->id) << c.name;
        EXPECT_EQ(docsModel->currentURLString(), QStringLiteral("https://example.com/docs")) << c.name;
        EXPECT_TRUE(docsModel->supportsAutomatedMediaPlayback) << c.name;
        const auto& blankModel = std::get<BrowserNodeContent>(store.nodes()[2].content).model;
        // A card saved without an address opens on the search engine's home page.
        EXPECT_EQ(blankModel->currentURLString(), BrowserNodeModel::searchHomePage().toString()) << c.name;
        EXPECT_FALSE(blankModel->supportsAutomatedMediaPlayback) << c.name;
        EXPECT_EQ(shot.z, z + 1) << c.name;
        EXPECT_EQ(docs.z, z + 2) << c.name;
        EXPECT_EQ(store.nodes()[2].z, z + 3) << c.name;

        // Nothing is saved until the arrangement 0.25 s later.
        EXPECT_EQ(readBytes(canvasFile(workspaceID)), before) << c.name;
        EXPECT_FALSE(store.restorer().workspaceRestoreInFlightID()) << c.name;
        clock.advance(CanvasRestorer::arrangeAfterRestoreDelay);
        EXPECT_NE(store.camera().offset(), QSizeF(12, -30)) << c.name;
        EXPECT_EQ(readBytes(canvasFile(workspaceID)) != before, c.rewritesFile) << c.name;
        if (c.rewritesFile) {
            const QJsonArray saved = savedCanvas(workspaceID)["nodes"].toArray();
            ASSERT_EQ(saved.size(), 3) << c.name;
            EXPECT_EQ(saved[1].toObject()["id"].toString(), docs.id.toString(QUuid::WithoutBraces).toUpper()) << c.name;
        }
    }
}

// The tiling after a restore is for the view's own size: it follows as soon as the view has
// one, whether it had it before the restore or gets it after, and without a view it still
// comes, once the delay is out.
TEST_F(CanvasStoreRestoreTest, TheArrangementAfterARestoreFollowsTheViewsSizeRatherThanTheDelay) {
    const QUuid workspaceID = activeWorkspace(projectA);
    enum class View { never, sizedAfter, sizedBefore };
    struct Case {
        const char* name;
        View view;
    };
    // In this order: a view, once sized, stays sized.
    for (const Case& c : {Case{"no view: after the delay", View::never},
                          Case{"a view sized after the restore: when it is", View::sizedAfter},
                          Case{"a view sized before: on the next turn", View::sizedBefore}}) {
        store.setNodes({});
        writeCanvas(workspaceID, canvas({terminalCard(AgentKind::shell, QStringLiteral("logs"), 0, 0),
                                         terminalCard(AgentKind::shell, QStringLiteral("build"), 3000, 2000)}));
        const QByteArray before = readBytes(canvasFile(workspaceID));
        const QSizeF viewSize = c.view == View::sizedBefore ? QSizeF(1000, 700) : QSizeF(1300, 820);
        if (c.view == View::sizedBefore) store.tiler().updateViewSize(viewSize);
        ASSERT_TRUE(restore().isEmpty()) << c.name;
        ASSERT_EQ(store.nodes().size(), 2) << c.name;

        clock.advance(Nanoseconds::zero());
        if (c.view == View::never) {
            EXPECT_EQ(readBytes(canvasFile(workspaceID)), before) << c.name;
            clock.advance(CanvasRestorer::arrangeAfterRestoreDelay - Nanoseconds(1));
            EXPECT_EQ(readBytes(canvasFile(workspaceID)), before) << c.name;
            clock.advance(Nanoseconds(1));
        } else if (c.view == View::sizedAfter) {
            EXPECT_EQ(readBytes(canvasFile(workspaceID)), before) << c.name;
            store.tiler().updateViewSize(viewSize);
            clock.advance(Nanoseconds::zero());
        }
        ASSERT_NE(readBytes(canvasFile(workspaceID)), before) << c.name;
        // Saved as tiled for the view: the file's frames are the cards' own.
        const QJsonArray saved = savedCanvas(workspaceID)["nodes"].toArray();
        ASSERT_EQ(saved.size(), 2) << c.name;
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const QJsonObject stored = saved[i].toObject();
            EXPECT_EQ(QPointF(stored["x"].toDouble(), stored["y"].toDouble()), store.nodes()[i].position) << c.name;
        }
        if (c.view != View::never) {
            EXPECT_EQ(store.tiler().viewSize(), viewSize) << c.name;
        }
    }
}

TEST_F(CanvasStoreRestoreTest, NothingToRestoreLeavesTheCanvasEmptyWithoutWarnings) {
    // No active workspace at all.
    EXPECT_TRUE(restore().isEmpty());
    EXPECT_TRUE(store.nodes().isEmpty());

    const QUuid workspaceID = activeWorkspace(projectA);
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        bool setAside;
    };
    const QList<Case> cases = {
        {"no canvas file", std::nullopt, false},
        {"not JSON", QByteArray("{nodes"), true},
        {"a layout word outside its list", R"({"nodes":[],"offsetX":0,"offsetY":0,"scale":1,"layoutMode":"grid"})",
         true},
    };
    for (const Case& c : cases) {
        for (const QString& name : canvasFiles()) QFile::remove(workspaces.directoryPath() + u'/' + name);
        if (c.file) writeBytes(canvasFile(workspaceID), *c.file);
        EXPECT_TRUE(restore().isEmpty()) << c.name;
        EXPECT_TRUE(store.nodes().isEmpty()) << c.name;
        EXPECT_FALSE(store.restorer().workspaceRestoreInFlightID()) << c.name;
        // A file that does not decode is kept aside before anything can overwrite it.
        EXPECT_EQ(canvasFiles().size(), (c.file ? 1 : 0) + (c.setAside ? 1 : 0)) << c.name;
    }

    // A canvas that has cards already is left alone.
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::shell, QStringLiteral("logs"))}));
    const auto existing = store.addBrowserCommitted(std::nullopt);
    EXPECT_TRUE(restore().isEmpty());
    ASSERT_EQ(store.nodes().size(), 1);
    EXPECT_EQ(store.nodes().first().id, existing.id);
}

TEST_F(CanvasStoreRestoreTest, ARestoreOvertakenDuringTheLookupsIsSkippedWithASentence) {
    installAgent(AgentKind::claude);
    const QUuid workspaceID = activeWorkspace(projectA);
    const QUuid other = addWorkspace(projectB);
    const QJsonObject saved = canvas({terminalCard(AgentKind::claude, QStringLiteral("api"))});

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const QList<Case> cases = {
        {"the file changed",
         [&] {
             writeCanvas(workspaceID, canvas({}, {{"scale", 2}}));
         }},
        {"another workspace is shown", [&] { ASSERT_TRUE(workspaces.activate(other)); }},
        {"a card was added", [&] { store.addBrowserCommitted(std::nullopt); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(workspaces.activate(workspaceID));
        store.setNodes({});
        terminals.terminateAll();
        // Forgets the program found, so the lookup has to wait for the login shell.
        QFile::remove(bin + QStringLiteral("/claude"));
        QCoro::waitFor(terminals.reresolveExecutable(AgentKind::claude));
        installAgent(AgentKind::claude);
        writeCanvas(workspaceID, saved);
        auto restoring = store.restore();
        EXPECT_EQ(store.restorer().workspaceRestoreInFlightID(), workspaceID) << c.name;
        c.meanwhile();
        const QStringList warnings = QCoro::waitFor(restoring);
        EXPECT_EQ(warnings, QStringList{QStringLiteral("Saved workspace restore was skipped because the canvas changed "
                                                       "while agents were being checked.")})
            << c.name;
        // Nothing of the file was applied.
        EXPECT_TRUE(terminals.sessions().isEmpty()) << c.name;
        EXPECT_EQ(store.camera().scale(), 1) << c.name;
        EXPECT_FALSE(store.restorer().workspaceRestoreInFlightID()) << c.name;
    }
}

TEST_F(CanvasStoreRestoreTest, ASessionThatCannotBeCreatedWarnsAndLeavesARetryablePlaceholder) {
    installAgent(AgentKind::claude);
    const QUuid workspaceID = activeWorkspace(projectA);
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::shell, QStringLiteral("logs")),
                                     terminalCard(AgentKind::claude, QStringLiteral("api"))}));
    ASSERT_TRUE(QDir(projectA).removeRecursively());

    const QString error = describe(TerminalLaunchError::invalidDirectory(projectA));
    EXPECT_EQ(restore(), (QStringList{error, error}));
    ASSERT_EQ(store.nodes().size(), 2);
    for (const CanvasNode& placeholder : store.nodes()) {
        EXPECT_EQ(placeholder.restorationFailure, error);
        EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(placeholder.id));
    }

    // The folder is back: the shell relaunches on retry.
    QDir().mkpath(projectA);
    const QUuid shellId = store.nodes()[0].id;
    QCoro::waitFor(store.restorer().retryRestoredTerminal(shellId, std::nullopt, false, std::nullopt));
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(shellId));
    EXPECT_TRUE(terminals.session(store.nodes()[0].id));
    EXPECT_FALSE(store.nodes()[0].restorationFailure);
}

TEST_F(CanvasStoreRestoreTest, CardsOfOneAgentSharingAFolderStartNewConversationsInsteadOfTheLatest) {
    installAgent(AgentKind::claude);
    const QUuid workspaceID = activeWorkspace(projectA);
    // Claude has a conversation to continue in the folder.
    const QString saved =
        home + "/.claude/projects/" +
        TerminalPresentationPolicy::claudeProjectDirectoryName(QFileInfo(projectA).canonicalFilePath());
    ASSERT_TRUE(QDir().mkpath(saved));
    ASSERT_TRUE(QFile::copy(test::terminalFixturePath("claude-interrupted-history.jsonl"),
                            saved + "/2bdae8de-b22d-4b4c-a049-784068a2516b.jsonl"));
    struct Case {
        const char* name;
        int cards;
        TerminalAgentLaunchConfiguration::SessionMode expected;
    };
    for (const Case& c : {Case{"alone in its folder", 1, TerminalAgentLaunchConfiguration::SessionMode::latest},
                          Case{"two in one folder", 2, TerminalAgentLaunchConfiguration::SessionMode::new_}}) {
        terminals.terminateAll();
        store.setNodes({});
        QJsonArray nodes;
        for (int i = 0; i < c.cards; ++i)
            nodes.append(
                terminalCard(AgentKind::claude, QStringLiteral("api %1").arg(i), 0, 0, {{"directory", projectB}}));
        // The shell never counts toward an agent's folder.
        nodes.append(terminalCard(AgentKind::shell, QStringLiteral("logs")));
        writeCanvas(workspaceID, canvas(nodes));
        EXPECT_TRUE(restore().isEmpty()) << c.name;
        ASSERT_EQ(store.nodes().size(), c.cards + 1) << c.name;
        for (int i = 0; i < c.cards; ++i) {
            const TerminalSession* session = terminals.session(store.nodes()[i].id);
            ASSERT_TRUE(session) << c.name;
            // The workspace's folder wins over the saved one.
            EXPECT_EQ(session->directory, workspaces.workspace(workspaceID)->folderPath) << c.name;
            EXPECT_EQ(session->launchConfiguration().sessionMode, c.expected) << c.name;
        }
    }
}

// New means new, though the folder holds a conversation the agent would continue: a chat
// card saved without launch settings says "New chat" and starts one, and a card saved new
// without an id (Codex takes none of ours) never comes back on "resume --last".
TEST_F(CanvasStoreRestoreTest, ANewCardComesBackNewThoughTheFolderHoldsAConversation) {
    installAgent(AgentKind::claude);
    installAgent(AgentKind::codex);
    const QUuid workspaceID = activeWorkspace(projectA);
    const QString saved =
        home + "/.claude/projects/" +
        TerminalPresentationPolicy::claudeProjectDirectoryName(QFileInfo(projectA).canonicalFilePath());
    ASSERT_TRUE(QDir().mkpath(saved));
    ASSERT_TRUE(QFile::copy(test::terminalFixturePath("claude-interrupted-history.jsonl"),
                            saved + "/2bdae8de-b22d-4b4c-a049-784068a2516b.jsonl"));
    const QJsonObject plainNew{{"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}};
    writeCanvas(
        workspaceID,
        canvas({terminalCard(AgentKind::claude, QStringLiteral("chat"), 0, 0, {{"presentation", "tui"}}),
                terminalCard(AgentKind::codex, QStringLiteral("builds"), 0, 0, {{"launchConfiguration", plainNew}})}));
    EXPECT_TRUE(restore().isEmpty());
    ASSERT_TRUE(card(QStringLiteral("chat")) && card(QStringLiteral("builds")));
    const TerminalSession* chatTerminal = terminals.session(card(QStringLiteral("chat"))->id);
    ASSERT_TRUE(chatTerminal);
    EXPECT_EQ(chatTerminal->launchConfiguration().sessionMode, TerminalAgentLaunchConfiguration::SessionMode::new_);
    ASSERT_EQ(chatFactory.made.size(), 1);
    EXPECT_EQ(chatFactory.made.first()->launchConfiguration().sessionMode,
              TerminalAgentLaunchConfiguration::SessionMode::new_);

    const TerminalSession* codex = terminals.session(card(QStringLiteral("builds"))->id);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->launchConfiguration().sessionMode, TerminalAgentLaunchConfiguration::SessionMode::new_);
    const auto command = codex->launchConfiguration().launchCommand(AgentKind::codex, "/usr/bin/codex", "codex");
    ASSERT_TRUE(command && *command);
    EXPECT_FALSE((**command).contains(QStringLiteral("resume")));
}

TEST_F(CanvasStoreRestoreTest, ASavedModelNameComesBackAsTheIdentifierItNames) {
    installAgent(AgentKind::codex);
    const QUuid workspaceID = activeWorkspace(projectA);
    const struct {
        QString saved;
        QString restored;
    } cases[] = {
        {"GPT 5.5", "gpt-5.5"}, {"mini", "gpt-5.4-mini"},
        {"gpt-5.6", "gpt-5.6"}, {"my-own-model", "my-own-model"},  // well formed, so it survives
        {"5.5", "5.5"},  // names no one option, nor is it an identifier: kept as saved
    };
    QJsonArray nodes;
    for (const auto& c : cases) {
        QJsonObject launch{
            {"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}, {"model", c.saved}};
        nodes.append(terminalCard(AgentKind::codex, c.saved, 0, 0, {{"launchConfiguration", launch}}));
    }
    writeCanvas(workspaceID, canvas(nodes));
    EXPECT_TRUE(restore().isEmpty());
    for (const auto& c : cases) {
        const CanvasNode* restored = card(c.saved);
        ASSERT_TRUE(restored) << c.saved.toStdString();
        const TerminalSession* session = terminals.session(restored->id);
        ASSERT_TRUE(session) << c.saved.toStdString();
        EXPECT_EQ(session->launchConfiguration().model, c.restored) << c.saved.toStdString();
    }
}

TEST_F(CanvasStoreRestoreTest, RetryingWithAChosenOrNewConversationRepointsTheChatContinuity) {
    const QUuid workspaceID = activeWorkspace(projectA);
    const QUuid oldContext = QUuid::createUuid();
    const QJsonObject followUp{{"id", "f1"},
                               {"text", "and the tests"},
                               {"attachments", QJsonArray{}},
                               {"queuedAt", 800000000.0},
                               {"contextID", oldContext.toString(QUuid::WithoutBraces)},
                               {"paused", false}};
    const QJsonObject continuity{{"conversationID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                 {"draft", "half a thought"},
                                 {"draftIdentity", "d1"},
                                 {"attachments", QJsonArray{}},
                                 {"queue", QJsonObject{{"contextID", oldContext.toString(QUuid::WithoutBraces)},
                                                       {"waiting", QJsonArray{followUp}}}}};
    writeCanvas(
        workspaceID,
        canvas({terminalCard(AgentKind::claude, QStringLiteral("chosen"), 0, 0, {{"chatContinuity", continuity}}),
                terminalCard(AgentKind::claude, QStringLiteral("fresh"), 0, 0, {{"chatContinuity", continuity}}),
                terminalCard(AgentKind::claude, QStringLiteral("bare"))}));
    restore();
    ASSERT_EQ(store.nodes().size(), 3);
    installAgent(AgentKind::claude);

    struct Case {
        const char* title;
        std::optional<QString> chosen;
        bool startsNew;
    };
    for (const Case& c :
         {Case{"chosen", kConversation, false}, Case{"fresh", std::nullopt, true}, Case{"bare", std::nullopt, true}}) {
        const QUuid placeholder = card(QString::fromLatin1(c.title))->id;
        QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, c.chosen, c.startsNew,
                                                              TerminalPresentationMode::terminal));
        const CanvasNode* relaunched = card(QString::fromLatin1(c.title));
        ASSERT_TRUE(relaunched && !relaunched->restorationFailure) << c.title;
        const TerminalSession* session = terminals.session(relaunched->id);
        ASSERT_TRUE(session) << c.title;
        const TerminalAgentLaunchConfiguration& settings = session->launchConfiguration();
        const std::optional<AgentChatContinuity>& carried = session->chatContinuity();
        ASSERT_TRUE(carried) << c.title;
        if (c.chosen) {
            EXPECT_EQ(settings.sessionMode, TerminalAgentLaunchConfiguration::SessionMode::exact) << c.title;
            EXPECT_EQ(settings.sessionSelector, kConversation) << c.title;
            EXPECT_EQ(carried->conversationID, kConversation) << c.title;
        } else {
            // A new conversation with its identifier chosen up front, which the chat follows.
            EXPECT_EQ(settings.sessionMode, TerminalAgentLaunchConfiguration::SessionMode::new_) << c.title;
            ASSERT_TRUE(settings.newSessionID) << c.title;
            EXPECT_EQ(carried->conversationID, settings.newSessionID) << c.title;
        }
        // Follow-ups queued for the old conversation wait, paused, under a new context.
        EXPECT_NE(carried->queue.contextID, oldContext) << c.title;
        for (const AgentChatQueuedFollowUp& queued : carried->queue.waiting) EXPECT_TRUE(queued.paused) << c.title;
        if (QString::fromLatin1(c.title) == QStringLiteral("bare")) {
            EXPECT_TRUE(carried->queue.waiting.isEmpty());
            EXPECT_FALSE(carried->draftIdentity.isEmpty());
        } else {
            EXPECT_EQ(carried->queue.waiting.size(), 1) << c.title;
            EXPECT_EQ(carried->draft, QStringLiteral("half a thought")) << c.title;
        }
    }
}

TEST_F(CanvasStoreRestoreTest, AChatCardComesBackOnItsConversationWithItsFollowUpsPaused) {
    installAgent(AgentKind::claude);
    const QUuid workspaceID = activeWorkspace(projectA);
    const QUuid context = QUuid::createUuid();
    const QJsonObject followUp{{"id", "f1"},
                               {"text", "and the tests"},
                               {"attachments", QJsonArray{}},
                               {"queuedAt", 800000000.0},
                               {"contextID", context.toString(QUuid::WithoutBraces)},
                               {"paused", false}};
    const QJsonObject continuity{{"conversationID", kConversation},
                                 {"draft", "half a thought"},
                                 {"draftIdentity", "d1"},
                                 {"attachments", QJsonArray{}},
                                 {"queue", QJsonObject{{"contextID", context.toString(QUuid::WithoutBraces)},
                                                       {"waiting", QJsonArray{followUp}}}}};
    const QJsonObject plainNew{{"sessionMode", "new"}, {"permissionMode", "plan"}, {"forkSession", false}};
    writeCanvas(workspaceID,
                canvas({terminalCard(
                    AgentKind::claude, QStringLiteral("chat"), 0, 0,
                    {{"presentation", "tui"}, {"chatContinuity", continuity}, {"launchConfiguration", plainNew}})}));

    EXPECT_TRUE(restore().isEmpty());
    ASSERT_EQ(store.nodes().size(), 1);
    const CanvasNode& chatCard = store.nodes().first();
    EXPECT_EQ(chatCard.presentation, TerminalPresentationMode::tui);
    TerminalSession* session = terminals.session(chatCard.id);
    ASSERT_TRUE(session);
    // The chat runs the agent; the terminal does not start it.
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->launchConfiguration().sessionMode, TerminalAgentLaunchConfiguration::SessionMode::exact);
    EXPECT_EQ(session->launchConfiguration().sessionSelector, kConversation);
    EXPECT_EQ(session->launchConfiguration().permissionMode, TerminalAgentLaunchConfiguration::PermissionMode::plan);

    ASSERT_EQ(chatFactory.made.size(), 1);
    const test::ScriptedAgentChatSession* chat = chatFactory.made.first();
    EXPECT_EQ(chat->id(), chatCard.id);
    EXPECT_EQ(chat->launchConfiguration().sessionSelector, kConversation);
    EXPECT_EQ(chat->draft(), QStringLiteral("half a thought"));
    ASSERT_EQ(chat->queue().waiting.size(), 1);
    EXPECT_TRUE(chat->queue().waiting.first().paused);
}

TEST_F(CanvasStoreRestoreTest, ACodexConversationOpenElsewhereWaitsAsAPlaceholderWithoutAWarning) {
    installAgent(AgentKind::codex);
    const QUuid workspaceID = activeWorkspace(projectA);
    // Another Codex process writes the thread.
    const QString lock =
        home + QStringLiteral("/.codex/thread-writer-locks/") + kConversation + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(lock).absolutePath());
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto release = qScopeGuard([fd] { ::close(fd); });
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::codex, QStringLiteral("review"), 0, 0,
                                                  {{"launchConfiguration", exactLaunch(kConversation.toUpper())}})}));

    const QString openElsewhere = QStringLiteral(
        "This conversation is open in another Codex window. Close it there before continuing here, or choose a "
        "different conversation.");
    EXPECT_TRUE(restore().isEmpty());
    ASSERT_EQ(store.nodes().size(), 1);
    const QUuid placeholder = store.nodes().first().id;
    EXPECT_EQ(store.nodes().first().restorationFailure, openElsewhere);
    EXPECT_TRUE(terminals.sessions().isEmpty());

    // A retry on the same conversation is refused the same way; a new conversation is not.
    QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, std::nullopt, false, std::nullopt));
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(placeholder));
    EXPECT_EQ(store.nodes().first().restorationFailure, openElsewhere);
    QCoro::waitFor(store.restorer().retryRestoredTerminal(placeholder, std::nullopt, true, std::nullopt));
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(placeholder));
    EXPECT_TRUE(terminals.session(store.nodes().first().id));
}

TEST_F(CanvasStoreRestoreTest, PlaceholdersTellWhetherRetryingNeedsAConversationChoice) {
    const QUuid workspaceID = activeWorkspace(projectA);
    const QJsonObject latest{{"sessionMode", "latest"}, {"permissionMode", "default"}, {"forkSession", false}};
    const QJsonObject picker{{"sessionMode", "picker"}, {"permissionMode", "default"}, {"forkSession", false}};
    const QJsonObject presetNew{
        {"sessionMode", "new"}, {"newSessionID", kConversation}, {"permissionMode", "default"}, {"forkSession", false}};
    const QJsonObject plainNew{{"sessionMode", "new"}, {"permissionMode", "default"}, {"forkSession", false}};
    const QJsonObject continuity{
        {"conversationID", kConversation},
        {"draft", ""},
        {"draftIdentity", "d"},
        {"attachments", QJsonArray{}},
        {"queue",
         QJsonObject{{"contextID", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"waiting", QJsonArray{}}}}};
    struct Case {
        const char* title;
        AgentKind agent;
        QJsonObject extra;
        bool exact;
    };
    const QList<Case> cases = {
        {"shell", AgentKind::shell, {}, true},
        {"chat names one", AgentKind::gemini, {{"chatContinuity", continuity}, {"launchConfiguration", latest}}, true},
        {"exact", AgentKind::gemini, {{"launchConfiguration", exactLaunch(kConversation)}}, true},
        {"preset new", AgentKind::gemini, {{"launchConfiguration", presetNew}}, true},
        {"plain new", AgentKind::gemini, {{"launchConfiguration", plainNew}}, false},
        {"latest", AgentKind::gemini, {{"launchConfiguration", latest}}, false},
        {"picker", AgentKind::gemini, {{"launchConfiguration", picker}}, false},
        {"nothing saved", AgentKind::gemini, {}, false},
    };
    QJsonArray nodes;
    for (const Case& c : cases) nodes.append(terminalCard(c.agent, QString::fromLatin1(c.title), 0, 0, c.extra));
    writeCanvas(workspaceID, canvas(nodes));
    // Gemini is not installed and the folder is gone, so every card waits for a retry.
    ASSERT_TRUE(QDir(projectA).removeRecursively());
    restore();
    ASSERT_EQ(store.nodes().size(), cases.size());
    for (const Case& c : cases) {
        const CanvasNode* placeholder = card(QString::fromLatin1(c.title));
        ASSERT_TRUE(placeholder) << c.title;
        EXPECT_EQ(store.restorer().restorationHasExactConversation(placeholder->id), c.exact) << c.title;
    }
    EXPECT_FALSE(store.restorer().restorationHasExactConversation(QUuid::createUuid()));
}

TEST_F(CanvasStoreRestoreTest, RestorationDirectoryPrefersTheSavedFolderThenTheWorkspaceThenHome) {
    const QUuid workspaceID = activeWorkspace(projectA);
    writeCanvas(workspaceID,
                canvas({terminalCard(AgentKind::grok, QStringLiteral("with folder"), 0, 0, {{"directory", projectB}}),
                        terminalCard(AgentKind::grok, QStringLiteral("without"))}));
    restore();
    ASSERT_EQ(store.nodes().size(), 2);
    EXPECT_EQ(store.restorer().restorationDirectory(card(QStringLiteral("with folder"))->id), projectB);
    EXPECT_EQ(store.restorer().restorationDirectory(card(QStringLiteral("without"))->id),
              workspaces.workspace(workspaceID)->folderPath);
    EXPECT_EQ(store.restorer().restorationDirectory(QUuid::createUuid()),
              workspaces.workspace(workspaceID)->folderPath);
    workspaces.replaceForTesting(workspaces.workspaces(), std::nullopt);
    EXPECT_EQ(store.restorer().restorationDirectory(QUuid::createUuid()), home);
}

TEST_F(CanvasStoreRestoreTest, ARetryOvertakenByAWorkspaceSwitchChangesNothing) {
    const QUuid workspaceID = activeWorkspace(projectA);
    const QUuid other = addWorkspace(projectB);
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::codex, QStringLiteral("review"))}));
    restore();
    const CanvasNode placeholder = store.nodes().first();
    installAgent(AgentKind::codex);

    auto retrying = store.restorer().retryRestoredTerminal(placeholder.id, std::nullopt, false, std::nullopt);
    ASSERT_TRUE(workspaces.activate(other));
    QCoro::waitFor(retrying);
    EXPECT_TRUE(store.restorer().isTerminalAwaitingRestoration(placeholder.id));
    EXPECT_EQ(store.node(placeholder.id)->restorationFailure, placeholder.restorationFailure);
    EXPECT_TRUE(terminals.sessions().isEmpty());
}

TEST_F(CanvasStoreRestoreTest, ARemovedPlaceholderIsForgottenAndNotSavedAgain) {
    const QUuid workspaceID = activeWorkspace(projectA);
    writeCanvas(workspaceID, canvas({terminalCard(AgentKind::grok, QStringLiteral("gone")),
                                     terminalCard(AgentKind::grok, QStringLiteral("kept"))}));
    restore();
    const QUuid gone = card(QStringLiteral("gone"))->id;
    store.remove(gone);
    EXPECT_FALSE(store.restorer().isTerminalAwaitingRestoration(gone));
    const QJsonArray saved = savedCanvas(workspaceID)["nodes"].toArray();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject()["title"].toString(), "kept");
    // A retry of the removed card does nothing.
    QCoro::waitFor(store.restorer().retryRestoredTerminal(gone, std::nullopt, false, std::nullopt));
    EXPECT_EQ(store.nodes().size(), 1);
}

}  // namespace

namespace {

TEST_F(CanvasStoreRestoreTest, ManyCardsFillInWithoutHoldingTheWindowAndASaveMeanwhileKeepsThemAll) {
    const QUuid workspaceID = activeWorkspace(projectA);
    constexpr int count = 200;
    QJsonArray nodes;
    QStringList titles;
    for (int i = 0; i < count; ++i) {
        titles.append(QStringLiteral("Page %1").arg(i));
        nodes.append(frame(QStringLiteral("browser"), titles.last(), i * 10, 0));
    }
    writeCanvas(workspaceID, canvas(nodes, {{"layoutMode", "manual"}}));
    // The window's canvas view is laid out and draws.
    store.tiler().updateViewSize(QSizeF(1600, 1000));
    int announcements = 0;
    QObject::connect(&store, &CanvasStore::nodesChanged, [&] { ++announcements; });
    qsizetype shownWhenTheWindowGotItsTurn = -1;
    QTimer::singleShot(0, &store, [&] {
        shownWhenTheWindowGotItsTurn = store.nodes().size();
        store.persist();
    });

    EXPECT_TRUE(restore().isEmpty());

    ASSERT_EQ(store.nodes().size(), count);
    EXPECT_GT(shownWhenTheWindowGotItsTurn, 0);
    EXPECT_LT(shownWhenTheWindowGotItsTurn, count);
    // Announced a batch at a time, not card by card.
    EXPECT_LE(announcements, count / CanvasRestorer::restoreBatchSize + 1);
    // The save made while cards filled in kept every card, in file order.
    QStringList saved;
    for (const QJsonValue& node : savedCanvas(workspaceID)["nodes"].toArray())
        saved.append(node.toObject()["title"].toString());
    EXPECT_EQ(saved, titles);
}

// A launch restores before its window shows: with no view to draw them nor input to take,
// every card is placed (and its shell started) in the restore's first turn.
TEST_F(CanvasStoreRestoreTest, BeforeAnyViewHasItsSizeTheCardsGoInAtOnce) {
    const QUuid workspaceID = activeWorkspace(projectA);
    constexpr int count = 200;
    QJsonArray nodes;
    for (int i = 0; i < count; ++i) nodes.append(frame(QStringLiteral("browser"), QString::number(i), i * 10, 0));
    writeCanvas(workspaceID, canvas(nodes, {{"layoutMode", "manual"}}));
    qsizetype placedWhenTheLoopGotItsTurn = -1;
    QTimer::singleShot(0, &store, [&] { placedWhenTheLoopGotItsTurn = store.nodes().size(); });

    EXPECT_TRUE(restore().isEmpty());

    EXPECT_EQ(store.nodes().size(), count);
    // Its turn, which is due.
    while (placedWhenTheLoopGotItsTurn < 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(placedWhenTheLoopGotItsTurn, count);
}

}  // namespace
