#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasArrangementPolicy.h"
#include "Canvas/Store/CanvasBoundsPolicy.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Canvas/Store/CanvasOverviewPolicy.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ImageNodeModel.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/AgentChatSessionState.h"
#include "Support/ScriptedAgentChatSession.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"

using namespace qm;
using namespace std::chrono_literals;

namespace qm {

// Sets what entering focus mode would have saved, without the camera engine.
class CanvasStoreTestAccess {
public:
    static void setFocus(CanvasStore& store, const CanvasCamera::FocusPresentationState& state) {
        store.camera().m_focusPresentationState = state;
        store.camera().m_focusedNodeID = state.nodeID;
    }
};

}  // namespace qm

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// Collects the canvas log's messages while it lives.
class CanvasLogCapture {
public:
    CanvasLogCapture() {
        s_messages.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (QByteArray(context.category) == "com.quillmere.app.canvas") s_messages.append(message);
        });
    }
    ~CanvasLogCapture() { qInstallMessageHandler(m_previous); }
    const QStringList& messages() const { return s_messages; }

private:
    static inline QStringList s_messages;
    QtMessageHandler m_previous;
};

class CanvasStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        projectA = folder.filePath(QStringLiteral("projectA"));
        projectB = folder.filePath(QStringLiteral("projectB"));
        QDir().mkpath(projectA);
        QDir().mkpath(projectB);
        const QString quiet = folder.filePath(QStringLiteral("quiet-zdotdir"));
        QDir().mkpath(quiet);
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.homeDirectory = folder.path();
        sessionServices.temporaryDirectory = folder.path();
        sessionServices.environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        terminals.setSessionServices(std::move(sessionServices));
        // The store starts without workspaces; tests make those they need.
        workspaces.replaceForTesting({}, std::nullopt);
    }

    void TearDown() override { terminals.terminateAll(); }

    QUuid addWorkspace(const QString& folderPath) {
        const auto created = workspaces.create(folderPath);
        EXPECT_TRUE(created);
        return created ? created->id : QUuid();
    }
    void activate(std::optional<QUuid> id) {
        if (id) {
            EXPECT_TRUE(workspaces.activate(*id));
        } else {
            workspaces.replaceForTesting(workspaces.workspaces(), std::nullopt);
        }
    }
    QString folderOf(const QUuid& id) const { return workspaces.workspace(id)->folderPath; }
    // The canvas files and their set-aside copies, without the workspace index.
    QStringList canvasFiles() const {
        return QDir(workspaces.directoryPath())
            .entryList({QStringLiteral("????????"
                                       "-????"
                                       "-????"
                                       "-????"
                                       "-????????????.json*")},
                       QDir::Files);
    }
    QUuid activeWorkspace() {
        const QUuid id = addWorkspace(projectA);
        activate(id);
        return id;
    }

    QString canvasFile(const QUuid& workspaceID) const { return workspaces.canvasFilePath(workspaceID); }
    // The file once this turn's added cards are written: a burst of them is saved when its
    // turn of the event loop ends.
    QJsonObject savedCanvas(const QUuid& workspaceID) const {
        QCoreApplication::sendPostedEvents();
        return QJsonDocument::fromJson(readBytes(canvasFile(workspaceID))).object();
    }

    std::expected<CanvasNode, TerminalLaunchError> addAgent(
        AgentKind agent = AgentKind::claude,
        std::optional<TerminalPresentationMode> presentation = TerminalPresentationMode::tui,
        TerminalAgentLaunchConfiguration configuration = {}, std::optional<QString> directory = std::nullopt) {
        const std::optional<QString> executable =
            agent == AgentKind::shell ? std::nullopt : std::optional<QString>(fakeAgent);
        return store.addPreparedTerminal(agent, executable, directory, std::nullopt, configuration, std::nullopt,
                                         presentation);
    }

    QString writeImage(const QString& name, QSize size) {
        const QString path = folder.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    static CanvasNode placed(QPointF position, QSizeF size) {
        const QUuid id = QUuid::createUuid();
        CanvasNode node{id, TerminalNodeContent{id, AgentKind::shell}, QStringLiteral("t")};
        node.position = position;
        node.size = size;
        return node;
    }

    const QString fakeAgent = QStringLiteral(QM_TEST_PROGRAMS_DIR "/fake-agent");
    QTemporaryDir folder;
    QString projectA;
    QString projectB;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.filePath(QStringLiteral("support")), folder.path(), clock};
    AgentChatManager chats;
    CanvasStore store{terminals, workspaces, chats, clock};
};

TEST_F(CanvasStoreTest, ClaudeCardLandsInTheViewCentreAndIsSavedPrivatelyInRestorationForm) {
    const QUuid workspaceID = activeWorkspace();
    TerminalAgentLaunchConfiguration configuration;
    configuration.sessionMode = TerminalAgentLaunchConfiguration::SessionMode::latest;
    configuration.permissionMode = TerminalAgentLaunchConfiguration::PermissionMode::unrestricted;
    configuration.model = QStringLiteral("opus");
    configuration.forkSession = true;

    const auto card = addAgent(AgentKind::claude, TerminalPresentationMode::tui, configuration);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->position, QPointF(340, 210));
    EXPECT_EQ(card->size, QSizeF(760, 480));
    EXPECT_EQ(card->z, 2);
    EXPECT_EQ(card->presentation, TerminalPresentationMode::tui);
    EXPECT_EQ(terminals.workspaceID(card->id), workspaceID);
    EXPECT_EQ(store.nodes().size(), 1);

    const QString path = canvasFile(workspaceID);
    EXPECT_EQ(QFileInfo(path).fileName(), workspaceID.toString(QUuid::WithoutBraces).toUpper() + ".json");
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700);

    const QJsonObject root = savedCanvas(workspaceID);
    const QJsonObject saved = root["nodes"].toArray().first().toObject();
    EXPECT_EQ(saved["kind"].toString(), "terminal");
    EXPECT_EQ(saved["agent"].toString(), "claude");
    EXPECT_EQ(saved["presentation"].toString(), "tui");
    EXPECT_EQ(saved["directory"].toString(), folderOf(workspaceID));
    EXPECT_EQ(saved["x"].toDouble(), 340);
    EXPECT_EQ(saved["title"].toString(), terminals.session(card->id)->title());
    EXPECT_EQ(saved["launchConfiguration"].toObject(), configuration.restorationConfiguration().toJson());
    EXPECT_EQ(saved["launchConfiguration"].toObject()["sessionMode"].toString(), "new");
    EXPECT_EQ(saved["launchConfiguration"].toObject()["permissionMode"].toString(), "default");
    EXPECT_EQ(root["layoutMode"].toString(), "autoGrid");
    EXPECT_EQ(root["layoutGap"].toDouble(), 16);
}

TEST_F(CanvasStoreTest, NextSpawnPositionFollowsTheRightmostCard) {
    EXPECT_EQ(store.nextSpawnPosition(CanvasStore::browserCardSize), QPointF(290, 140));

    struct Case {
        const char* name;
        QList<CanvasNode> nodes;
        QPointF expected;
    };
    const QList<Case> cases = {
        {"tie on the right edge goes to the earlier card",
         {placed({0, 50}, {400, 300}), placed({100, 500}, {300, 300})},
         {428, 50}},
        {"a card far below but furthest right decides x and y",
         {placed({0, 0}, {760, 480}), placed({500, 2000}, {400, 100})},
         {928, 2000}},
    };
    for (const Case& c : cases) {
        store.setNodes(c.nodes);
        EXPECT_EQ(store.nextSpawnPosition({10, 10}), c.expected) << c.name;
        EXPECT_EQ(store.nextSpawnPosition({9000, 9000}), c.expected) << c.name;
    }
}

TEST_F(CanvasStoreTest, PresentationComesFromTheRequestThenTheProviderAndFitsTheAgent) {
    struct Case {
        const char* name;
        AgentKind agent;
        std::optional<TerminalPresentationMode> override;
        std::optional<TerminalPresentationMode> provided;
        TerminalPresentationMode expected;
    };
    using Mode = TerminalPresentationMode;
    const QList<Case> cases = {
        {"nothing asked", AgentKind::claude, std::nullopt, std::nullopt, Mode::terminal},
        {"provider asks for the chat", AgentKind::codex, std::nullopt, Mode::tui, Mode::tui},
        {"request beats the provider", AgentKind::gemini, Mode::terminal, Mode::tui, Mode::terminal},
        {"the shell has no chat", AgentKind::shell, Mode::tui, std::nullopt, Mode::terminal},
    };
    for (const Case& c : cases) {
        store.setDefaultAgentPresentationProvider(nullptr);
        if (c.provided) store.setDefaultAgentPresentationProvider([mode = *c.provided] { return mode; });
        const auto card = addAgent(c.agent, c.override);
        ASSERT_TRUE(card) << c.name;
        EXPECT_EQ(card->presentation, c.expected) << c.name;
        // Only the terminal presentation starts the agent's process.
        TerminalSession* session = terminals.session(card->id);
        ASSERT_TRUE(session) << c.name;
        EXPECT_EQ(session->isRunning(), c.expected == Mode::terminal) << c.name;
    }
}

TEST_F(CanvasStoreTest, TerminalOpensInTheWorkspaceFolderAndALaunchErrorAddsNothing) {
    const QUuid workspaceID = activeWorkspace();
    const auto card = addAgent(AgentKind::claude, TerminalPresentationMode::tui, {}, projectB);
    ASSERT_TRUE(card);
    EXPECT_EQ(terminals.session(card->id)->directory, folderOf(workspaceID));

    activate(std::nullopt);
    const double z = store.zCounter();
    const auto refused =
        addAgent(AgentKind::claude, TerminalPresentationMode::tui, {}, folder.filePath(QStringLiteral("missing")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), TerminalLaunchError::Kind::invalidDirectory);
    EXPECT_EQ(store.nodes().size(), 1);
    EXPECT_EQ(store.zCounter(), z);
    EXPECT_EQ(terminals.sessions().size(), 1);
    EXPECT_TRUE(terminals.sessionIDs(workspaceID).size() == 1);
}

TEST_F(CanvasStoreTest, RaisingTakesTheNextZAndPicksTheAnnotationTarget) {
    const auto terminal = addAgent();
    const auto image = store.addImage(writeImage("a.png", {1000, 500}), QStringLiteral("Shot"), QPointF(0, 0));
    ASSERT_TRUE(terminal && image);
    EXPECT_EQ(terminal->z, 2);
    EXPECT_EQ(image->z, 3);

    store.bringToFront(image->id);
    EXPECT_EQ(store.node(image->id)->z, 4);
    EXPECT_EQ(store.annotationImageID(), image->id);

    store.bringToFront(terminal->id);
    EXPECT_EQ(store.node(terminal->id)->z, 5);
    EXPECT_EQ(store.annotationImageID(), std::nullopt);

    store.bringToFront(QUuid::createUuid());
    EXPECT_EQ(store.zCounter(), 6);
    EXPECT_EQ(store.node(terminal->id)->z, 5);
}

TEST_F(CanvasStoreTest, EachCardCountsItsOwnInjectionPulsesUntilItIsRemoved) {
    const auto first = addAgent();
    const auto second = addAgent();
    ASSERT_TRUE(first && second);
    QList<QUuid> announced;
    QObject::connect(&store, &CanvasStore::injectionPulseChanged, &store,
                     [&announced](const QUuid& id) { announced.append(id); });
    store.flashInjection(first->id);
    store.flashInjection(first->id);
    store.flashInjection(second->id);
    EXPECT_EQ(store.injectionPulse(first->id), 2);
    EXPECT_EQ(store.injectionPulse(second->id), 1);
    EXPECT_EQ(announced, (QList<QUuid>{first->id, first->id, second->id}));

    store.remove(first->id);
    EXPECT_EQ(store.injectionPulse(first->id), 0);
    EXPECT_EQ(store.injectionPulse(second->id), 1);
}

TEST_F(CanvasStoreTest, ImageCardsAreSizedFromTheImageAndRefusedWhenUnreadable) {
    struct Case {
        const char* name;
        QSize pixels;
        std::optional<ImageNodePresentation> presentation;
        QPointF at;
        QPointF position;
        QSizeF size;
    };
    const QList<Case> cases = {
        {"wide image", {1000, 500}, std::nullopt, {400, 140}, {80, 100}, {640, 364}},
        {"very wide image", {2000, 100}, std::nullopt, {420, 140}, {100, 100}, {640, 284}},
        {"thumbnail", {2000, 100}, ImageNodePresentation::thumbnail, {115, 125}, {115, 125}, {340, 240}},
        // Dropped at the view's corner, the picture stands clear of the palette and toolbar.
        {"at the corner", {1000, 500}, std::nullopt, {0, 0}, {56, 72}, {640, 364}},
    };
    for (const Case& c : cases) {
        const auto card = store.addImage(writeImage(QStringLiteral("%1.png").arg(c.name), c.pixels),
                                         QStringLiteral("Shot"), c.at, c.presentation);
        ASSERT_TRUE(card) << c.name;
        EXPECT_EQ(card->position, c.position) << c.name;
        EXPECT_EQ(card->size, c.size) << c.name;
        EXPECT_EQ(card->imagePresentation, c.presentation) << c.name;
    }

    const QString notAnImage = folder.filePath(QStringLiteral("notes.png"));
    writeBytes(notAnImage, "plain text");
    const qsizetype count = store.nodes().size();
    EXPECT_FALSE(store.addImage(notAnImage, QStringLiteral("x"), QPointF()));
    EXPECT_FALSE(store.addImage(folder.filePath(QStringLiteral("missing.png")), QStringLiteral("x"), QPointF()));
    EXPECT_EQ(store.nodes().size(), count);
}

TEST_F(CanvasStoreTest, CapturedImagesCascadeFromTheViewsBottomRightCorner) {
    // View 1440 × 900 at scale 1: the first thumbnail's corner is 28 points in from the
    // right edge and above the voice pill's 96-point band at the foot; each later one moves
    // 18 points up and left, six to a cycle.
    const QString shot = writeImage(QStringLiteral("shot.png"), {800, 600});
    QList<QPointF> positions;
    for (int i = 0; i < 7; ++i) {
        const auto id = store.addCapturedImage(shot, QStringLiteral("Screenshot"));
        ASSERT_TRUE(id);
        const auto card = store.node(*id);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->size, QSizeF(340, 240));
        EXPECT_EQ(card->imagePresentation, ImageNodePresentation::thumbnail);
        positions.append(card->position);
    }
    EXPECT_EQ(positions[0], QPointF(1440 - 340 - 28, 900 - 240 - 96));
    EXPECT_EQ(positions[1], positions[0] - QPointF(18, 18));
    EXPECT_EQ(positions[6], positions[0]);
    EXPECT_FALSE(store.camera().focusedNodeID());

    const qsizetype count = store.nodes().size();
    EXPECT_FALSE(store.addCapturedImage(folder.filePath(QStringLiteral("missing.png")), QStringLiteral("x")));
    EXPECT_EQ(store.nodes().size(), count);
}

TEST_F(CanvasStoreTest, CapturedImageOpensFocusedAndCollapsesBackToAThumbnail) {
    const auto id = store.addCapturedImage(writeImage(QStringLiteral("open.png"), {800, 600}), QStringLiteral("Shot"));
    ASSERT_TRUE(id);
    store.expandCapturedImage(*id);
    EXPECT_EQ(store.node(*id)->imagePresentation, ImageNodePresentation::expanded);
    EXPECT_EQ(store.camera().focusedNodeID(), *id);

    store.collapseCapturedImage(*id);
    const auto card = store.node(*id);
    EXPECT_FALSE(store.camera().focusedNodeID());
    EXPECT_EQ(card->imagePresentation, ImageNodePresentation::thumbnail);
    EXPECT_EQ(card->size, QSizeF(340, 240));
    EXPECT_EQ(card->position, QPointF(1440 - 340 - 28, 900 - 240 - 96));

    // Other cards are left alone.
    const CanvasNode browser = store.addBrowserCommitted(std::nullopt);
    store.expandCapturedImage(browser.id);
    store.collapseCapturedImage(browser.id);
    EXPECT_EQ(store.node(browser.id)->imagePresentation, std::nullopt);
    EXPECT_EQ(store.node(browser.id)->size, browser.size);
}

// In a tiled layout a screenshot lands where no card is, and stays clear of the tiles
// through re-tiling and after it was opened for annotation.
TEST_F(CanvasStoreTest, ScreenshotsNeverCoverTiledCards) {
    for (int i = 0; i < 6; ++i) store.addBrowserCommitted(std::nullopt);
    store.tiler().tileNodes(CanvasTiler::Animation::instant, CanvasTiler::Saving::skip);
    const auto expectNoOverlap = [&](const char* when) {
        SCOPED_TRACE(when);
        const QList<CanvasNode> cards = store.nodes();
        for (qsizetype i = 0; i < cards.size(); ++i) {
            for (qsizetype j = i + 1; j < cards.size(); ++j) {
                const QRectF shared =
                    QRectF(cards[i].position, cards[i].size).intersected(QRectF(cards[j].position, cards[j].size));
                EXPECT_FALSE(shared.width() > 0 && shared.height() > 0) << "cards " << i << " and " << j;
            }
        }
    };

    // Every card, the pictures under the grid too, shows in the view; the tiles and the
    // pictures moved under them between the toolbar and the pill.
    const auto expectInView = [&](const char* when) {
        SCOPED_TRACE(when);
        const QRectF content = store.tiler().contentRect().adjusted(-0.5, -0.5, 0.5, 0.5);
        const QRectF view(QPointF(0, 0), store.tiler().viewSize());
        const double scale = store.camera().scale();
        const QPointF offset(store.camera().offset().width(), store.camera().offset().height());
        for (const CanvasNode& card : store.nodes()) {
            const QRectF shown(card.position * scale + offset, card.size * scale);
            const bool atCaptureCorner = card.isImage() && !content.contains(shown);
            EXPECT_TRUE(atCaptureCorner ? view.contains(shown) : content.contains(shown))
                << card.title.toStdString() << " at " << shown.top() << "…" << shown.bottom();
        }
    };

    const QString shot = writeImage(QStringLiteral("grid.png"), {800, 600});
    const auto first = store.addCapturedImage(shot, QStringLiteral("Screenshot"));
    const auto second = store.addCapturedImage(shot, QStringLiteral("Screenshot"));
    ASSERT_TRUE(first && second);
    expectNoOverlap("captured");
    expectInView("captured");
    const QRectF content = store.tiler().contentRect();
    EXPECT_EQ(store.node(*first)->position.x(), content.left()) << "under the grid, from its left edge";
    // Dropped on the middle of the window, over a tile.
    const QPointF offset(store.camera().offset().width(), store.camera().offset().height());
    const auto dropped =
        store.addImage(shot, QStringLiteral("Dropped"), (content.center() - offset) / store.camera().scale());
    ASSERT_TRUE(dropped);
    expectNoOverlap("dropped on a tile");
    expectInView("dropped on a tile");

    store.tiler().updateViewSize(QSizeF(980, 640));
    expectNoOverlap("re-tiled for the smallest window");
    store.tiler().setLayoutMode(CanvasLayoutMode::focusStack);
    expectNoOverlap("another tiled layout");
    // Six cards and three pictures in the smallest window need more than the least zoom: the
    // last rows scroll.
    EXPECT_EQ(store.camera().scale(), CanvasArrangementPolicy::minimumZoomScale);

    store.expandCapturedImage(*first);
    store.collapseCapturedImage(*first);
    expectNoOverlap("collapsed after annotation");
    EXPECT_EQ(store.node(*first)->size, QSizeF(340, 240));

    // Placing cards by hand leaves a screenshot where it is put.
    store.tiler().setLayoutMode(CanvasLayoutMode::manual);
    const QPointF corner = store.captureThumbnailPosition();
    const auto third = store.addCapturedImage(shot, QStringLiteral("Screenshot"));
    ASSERT_TRUE(third);
    EXPECT_EQ(store.node(*third)->position, corner);
}

TEST_F(CanvasStoreTest, ANativeChatDecidesWhetherTheCardIsLiveAndReady) {
    const auto card = addAgent();
    ASSERT_TRUE(card);
    // The card starts without its chat.
    chats.close(card->id);
    TerminalSession& session = *terminals.session(card->id);
    EXPECT_FALSE(store.isTerminalDestinationLive(session));
    EXPECT_FALSE(store.isTerminalDestinationReady(session));

    auto* chat = new test::ScriptedAgentChatSession(card->id);
    chats.insert(chat);
    chat->running = true;
    EXPECT_TRUE(store.isTerminalDestinationLive(session));

    using Kind = AgentChatStatus::Kind;
    struct Case {
        Kind status;
        bool sending;
        bool ready;
    };
    const QList<Case> cases = {
        {Kind::idle, false, true},     {Kind::failed, false, true},         {Kind::idle, true, false},
        {Kind::working, false, false}, {Kind::needsApproval, false, false}, {Kind::starting, false, false},
        {Kind::exited, false, false},
    };
    for (const Case& c : cases) {
        test::editTranscript(*chat, [&](AgentChatTranscript& edited) {
            edited.status = {c.status, c.status == Kind::failed ? QStringLiteral("boom") : QString()};
        });
        chat->setSending(c.sending);
        EXPECT_EQ(store.isTerminalDestinationReady(session), c.ready)
            << static_cast<int>(c.status) << " sending=" << c.sending;
    }
}

TEST_F(CanvasStoreTest, WithoutAChatTheTerminalIsReadyOnlyWithAnEmptyComposer) {
    // The launch command's own arguments mean nothing to the fake agent.
    const QString script = folder.filePath(QStringLiteral("claude"));
    writeBytes(script, QStringLiteral("#!/bin/sh\nexec '%1' --style claude\n").arg(fakeAgent).toUtf8());
    QFile(script).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto card = store.addPreparedTerminal(AgentKind::claude, script, std::nullopt, std::nullopt, {}, std::nullopt,
                                                TerminalPresentationMode::terminal);
    ASSERT_TRUE(card);
    TerminalSession& session = *store.terminalSession(card->id);
    const auto pollUntil = [&](const std::function<bool()>& done) {
        return test::waitUntil([&] {
            clock.advance(250ms);
            return done();
        });
    };
    ASSERT_TRUE(pollUntil([&] { return session.runtimeState() == TerminalRuntimeState::ready; }));
    EXPECT_TRUE(store.isTerminalDestinationLive(session));
    EXPECT_TRUE(store.isTerminalDestinationReady(session));

    EXPECT_TRUE(session.sendInput("half a prompt"));
    ASSERT_TRUE(test::waitUntil([&] { return session.deliveryComposerState() == TerminalComposerState::draft; }));
    EXPECT_FALSE(store.isTerminalDestinationReady(session));

    session.terminate();
    EXPECT_FALSE(store.isTerminalDestinationLive(session));
    // Reaching ready starts the search for the agent's conversation: let it end.
    ASSERT_TRUE(pollUntil([&] { return !session.conversationDiscoveryInFlight(); }));
}

TEST_F(CanvasStoreTest, RemovingACardTearsDownWhatItRunsAndForgetsIt) {
    const QUuid workspaceID = activeWorkspace();
    const auto terminal = addAgent();
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    ASSERT_TRUE(terminal);
    EXPECT_EQ(browser.position, QPointF(340 + 760 + 28, 210));
    chats.insert(new AgentChatSession(terminal->id));
    const auto model = std::get<BrowserNodeContent>(browser.content).model;

    store.remove(terminal->id);
    EXPECT_FALSE(terminals.session(terminal->id));
    EXPECT_FALSE(chats.session(terminal->id));
    EXPECT_FALSE(store.node(terminal->id));
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 1);

    store.remove(browser.id);
    EXPECT_TRUE(model->isTornDown());
    EXPECT_TRUE(store.nodes().isEmpty());
    EXPECT_TRUE(savedCanvas(workspaceID)["nodes"].toArray().isEmpty());

    // An unknown card still saves, and schedules no re-tiling.
    clock.advance(1s);
    QFile::remove(canvasFile(workspaceID));
    const std::size_t timers = clock.pendingTimers();
    store.remove(QUuid::createUuid());
    EXPECT_TRUE(QFile::exists(canvasFile(workspaceID)));
    EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(CanvasStoreTest, RetilingAfterARemovalOnlyLandsOnTheSameWorkspace) {
    const QUuid first = activeWorkspace();
    const QUuid second = addWorkspace(projectB);
    const auto kept = addAgent();
    const auto removed = addAgent();
    ASSERT_TRUE(kept && removed);
    clock.advance(1s);

    // Re-tiling saves; the saved file shows whether it ran.
    store.remove(removed->id);
    QFile::remove(canvasFile(first));
    clock.advance(99ms);
    EXPECT_FALSE(QFile::exists(canvasFile(first)));
    clock.advance(1ms);
    EXPECT_TRUE(QFile::exists(canvasFile(first)));

    store.remove(kept->id);
    activate(second);
    clock.advance(1s);
    EXPECT_FALSE(QFile::exists(canvasFile(second)));

    const auto image = store.addImage(writeImage("i.png", {10, 10}), QStringLiteral("i"), QPointF());
    ASSERT_TRUE(image);
    const std::size_t timers = clock.pendingTimers();
    store.remove(image->id);
    EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(CanvasStoreTest, ArrangementAfterRestoreWaitsAndSkipsAWorkspaceLeftMeanwhile) {
    const QUuid restored = activeWorkspace();
    const QUuid other = addWorkspace(projectB);
    const QString path = canvasFile(restored);
    store.addBrowserCommitted(std::nullopt);
    clock.advance(1s);

    // Re-tiling saves; fitting the camera in the manual layout does not.
    struct Case {
        const char* name;
        CanvasLayoutMode mode;
        std::optional<QUuid> activeAtTheEnd;
        bool saved;
    };
    const QList<Case> cases = {
        {"tiled layout", CanvasLayoutMode::autoGrid, restored, true},
        {"manual layout", CanvasLayoutMode::manual, restored, false},
        {"workspace left", CanvasLayoutMode::autoGrid, other, false},
    };
    for (const Case& c : cases) {
        activate(restored);
        store.tiler().setLayoutMode(c.mode);
        QFile::remove(path);
        store.restorer().scheduleArrangeAfterRestore(restored);
        clock.advance(249ms);
        activate(c.activeAtTheEnd);
        EXPECT_FALSE(QFile::exists(path)) << c.name;
        clock.advance(1ms);
        EXPECT_EQ(QFile::exists(path), c.saved) << c.name;
    }
}

TEST_F(CanvasStoreTest, SavingFollowsTheSkipRules) {
    addAgent();
    EXPECT_TRUE(canvasFiles().isEmpty());

    const QUuid workspaceID = activeWorkspace();
    store.setNodes({});
    store.restorer().setWorkspaceRestoreInFlightID(workspaceID);
    writeBytes(canvasFile(workspaceID), CanvasFileCodec::encode(store.persistence().storedLayout()).value());
    const QByteArray before = readBytes(canvasFile(workspaceID));
    store.persist();
    EXPECT_EQ(readBytes(canvasFile(workspaceID)), before);

    const auto card = addAgent();
    ASSERT_TRUE(card);
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 1);

    // Another workspace's restore does not hold this one's save back.
    store.setNodes({});
    store.restorer().setWorkspaceRestoreInFlightID(QUuid::createUuid());
    store.persist();
    EXPECT_TRUE(savedCanvas(workspaceID)["nodes"].toArray().isEmpty());
}

TEST_F(CanvasStoreTest, FocusModeIsNeverSavedAndRestorationRecordsSurviveSaves) {
    const QUuid workspaceID = activeWorkspace();
    const auto live = addAgent();
    ASSERT_TRUE(live);

    // A card still awaiting restoration keeps its saved record; only its frame and title follow the card.
    CanvasStore::StoredNode record;
    record.kind = CanvasStore::StoredNode::terminalKind;
    record.id = QUuid::createUuid();
    record.agent = AgentKind::codex;
    record.directory = QStringLiteral("/gone/project");
    record.launchConfiguration = TerminalAgentLaunchConfiguration{};
    record.launchConfiguration->model = QStringLiteral("gpt");
    record.presentation = TerminalPresentationMode::tui;
    record.chatContinuity = AgentChatContinuity{};
    record.title = QStringLiteral("Old title");
    CanvasNode waiting{record.id, TerminalNodeContent{record.id, AgentKind::codex}, QStringLiteral("Codex")};
    waiting.position = {1200, 900};
    waiting.size = {1400, 800};
    waiting.restorationFailure = QStringLiteral("The folder is gone.");
    QList<CanvasNode> nodes = store.nodes();
    nodes.append(waiting);
    store.setNodes(nodes);
    store.restorer().setUnrestoredTerminalNode(record.id, record);

    struct Case {
        const char* name;
        QUuid focused;
        QPointF focusedPosition;
    };
    for (const Case& c :
         {Case{"focused live card", live->id, {340, 210}}, Case{"focused waiting card", record.id, {1200, 900}}}) {
        CanvasStoreTestAccess::setFocus(store, {c.focused, c.focusedPosition, {760, 480}, {-40, 25}, 0.75});
        // The zoomed-in focus frame and camera stand in the live state.
        QList<CanvasNode> focusedNodes = store.nodes();
        for (CanvasNode& node : focusedNodes) {
            if (node.id == c.focused) node.position = {0, 0}, node.size = {1440, 900};
        }
        store.setNodes(focusedNodes);
        store.persist();

        const QJsonObject root = savedCanvas(workspaceID);
        EXPECT_EQ(root["offsetX"].toDouble(), -40) << c.name;
        EXPECT_EQ(root["offsetY"].toDouble(), 25) << c.name;
        EXPECT_EQ(root["scale"].toDouble(), 0.75) << c.name;
        for (const QJsonValue& value : root["nodes"].toArray()) {
            const QJsonObject saved = value.toObject();
            if (saved["id"].toString() != c.focused.toString(QUuid::WithoutBraces).toUpper()) continue;
            EXPECT_EQ(QPointF(saved["x"].toDouble(), saved["y"].toDouble()), c.focusedPosition) << c.name;
            EXPECT_EQ(saved["width"].toDouble(), 760) << c.name;
        }
    }

    const auto decoded = CanvasFileCodec::decode(readBytes(canvasFile(workspaceID)));
    ASSERT_TRUE(decoded);
    CanvasStore::StoredNode expected = record;
    expected.title = QStringLiteral("Codex");
    expected.x = 1200, expected.y = 900, expected.width = 760, expected.height = 480;
    EXPECT_EQ(decoded->nodes[1], expected);

    store.remove(record.id);
    EXPECT_FALSE(store.restorer().unrestoredTerminalNodes().contains(record.id));
}

TEST_F(CanvasStoreTest, TerminalCardsSaveWhatTheirSessionAndChatReportNow) {
    const QUuid workspaceID = activeWorkspace();
    const auto closed = addAgent();
    const auto chatting = addAgent(AgentKind::codex);
    const auto carried = addAgent(AgentKind::gemini);
    ASSERT_TRUE(closed && chatting && carried);
    // Only the card given a chat below has one.
    chats.closeAll();

    // Titles are data: quotes, line breaks and escapes are kept as they are.
    const QString hostileTitle = QStringLiteral("x\",\"kind\":\"image\n\x1b]0;pwned\x07");
    terminals.session(carried->id)->setTitle(hostileTitle);
    AgentChatContinuity carriedContinuity;
    carriedContinuity.draft = QStringLiteral("draft in the terminal");
    terminals.session(carried->id)->setChatContinuity(carriedContinuity);

    auto* chat = new AgentChatSession(chatting->id);
    chat->continuity().conversationID = QStringLiteral("older");
    test::editContinuity(*chat, [&](AgentChatContinuity& edited) { edited.draft = QStringLiteral("hello"); });
    test::editTranscript(*chat,
                         [&](AgentChatTranscript& edited) { edited.conversationID = QStringLiteral("reported"); });
    chats.insert(chat);

    terminals.close(closed->id);
    store.persist();

    const QJsonArray nodes = savedCanvas(workspaceID)["nodes"].toArray();
    const QJsonObject closedSaved = nodes[0].toObject();
    EXPECT_EQ(closedSaved["title"].toString(), closed->title);
    EXPECT_FALSE(closedSaved.contains("directory"));
    EXPECT_FALSE(closedSaved.contains("launchConfiguration"));
    EXPECT_FALSE(closedSaved.contains("chatContinuity"));

    const QJsonObject chatContinuity = nodes[1].toObject()["chatContinuity"].toObject();
    EXPECT_EQ(chatContinuity["conversationID"].toString(), "reported");
    EXPECT_EQ(chatContinuity["draft"].toString(), "hello");

    test::editTranscript(*chat, [&](AgentChatTranscript& edited) { edited.conversationID.reset(); });
    store.persist();
    EXPECT_FALSE(savedCanvas(workspaceID)["nodes"].toArray()[1].toObject()["chatContinuity"].toObject().contains(
        "conversationID"));

    const QJsonObject carriedSaved = savedCanvas(workspaceID)["nodes"].toArray()[2].toObject();
    EXPECT_EQ(carriedSaved["title"].toString(), hostileTitle);
    EXPECT_EQ(carriedSaved["kind"].toString(), "terminal");
    EXPECT_EQ(carriedSaved["chatContinuity"].toObject()["draft"].toString(), "draft in the terminal");
}

TEST_F(CanvasStoreTest, ContinuityChangesCoalescePerWorkspaceForTheVisibleCanvas) {
    const QUuid workspaceID = activeWorkspace();
    const auto first = addAgent();
    const auto second = addAgent(AgentKind::codex);
    ASSERT_TRUE(first && second);
    // The re-tiling after the adds saves too; let it pass first.
    clock.advance(CanvasTiler::retileAfterAddDelay);
    QFile::remove(canvasFile(workspaceID));

    store.persistence().scheduleContinuityPersistence(first->id);
    clock.advance(100ms);
    store.persistence().scheduleContinuityPersistence(second->id);
    clock.advance(200ms);
    EXPECT_FALSE(QFile::exists(canvasFile(workspaceID)));
    clock.advance(50ms);
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 2);

    // A session of no workspace schedules nothing.
    activate(std::nullopt);
    const auto loose = addAgent();
    ASSERT_TRUE(loose);
    const std::size_t timers = clock.pendingTimers();
    store.persistence().scheduleContinuityPersistence(loose->id);
    EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(CanvasStoreTest, ContinuityOfABackgroundWorkspaceRewritesOnlyItsAgentsState) {
    const QUuid visible = addWorkspace(projectA);
    const QUuid background = addWorkspace(projectB);
    activate(background);
    const auto card = addAgent();
    ASSERT_TRUE(card);
    // Without a chat the terminal's continuity is the card's.
    chats.close(card->id);

    // The background file as the user left it: the card moved, and a browser card beside it.
    auto layout = CanvasFileCodec::decode(readBytes(canvasFile(background)));
    ASSERT_TRUE(layout);
    layout->nodes[0].x = 5000;
    layout->nodes[0].title = QStringLiteral("Renamed");
    CanvasStore::StoredNode browser;
    browser.kind = CanvasStore::StoredNode::browserKind;
    browser.id = QUuid::createUuid();
    browser.url = QStringLiteral("https://example.com/");
    browser.title = QStringLiteral("Docs");
    browser.width = 860;
    browser.height = 620;
    layout->nodes.append(browser);
    writeBytes(canvasFile(background), CanvasFileCodec::encode(*layout).value());

    store.setNodes({});
    activate(visible);
    AgentChatContinuity continuity;
    continuity.conversationID = QStringLiteral("conv-9");
    terminals.session(card->id)->setChatContinuity(continuity);
    store.persistence().scheduleContinuityPersistence(card->id);
    clock.advance(250ms);

    const auto rewritten = CanvasFileCodec::decode(readBytes(canvasFile(background)));
    ASSERT_TRUE(rewritten);
    CanvasStore::StoredLayout expected = *layout;
    expected.nodes[0].chatContinuity = continuity;
    EXPECT_EQ(*rewritten, expected);
    EXPECT_FALSE(QFile::exists(canvasFile(visible)));

    // When the workspace is shown by the time the wait ends, the visible canvas is saved.
    store.persistence().scheduleContinuityPersistence(card->id);
    activate(background);
    clock.advance(250ms);
    EXPECT_TRUE(savedCanvas(background)["nodes"].toArray().isEmpty());
}

TEST_F(CanvasStoreTest, AnUndecodableCanvasIsKeptAsideBeforeAnythingOverwritesIt) {
    const QUuid workspaceID = activeWorkspace();
    const QString path = canvasFile(workspaceID);
    const QByteArray newer = R"({"nodes":[],"offsetX":0,"offsetY":0,"scale":1,"layoutMode":"bogus"})";
    const QString aside = path + QStringLiteral(".unreadable-20260101T000000Z");

    writeBytes(path, newer);
    {
        CanvasLogCapture log;
        EXPECT_EQ(store.persistence().readCanvasFile(workspaceID).error(), CanvasFileError::undecodable);
        EXPECT_TRUE(log.messages().join(u'\n').contains(QStringLiteral("layoutMode")));
    }
    EXPECT_EQ(readBytes(aside), newer);
    EXPECT_EQ(modeOf(aside), 0600);

    // A save replaces the file; the copy stays.
    store.addBrowserCommitted(std::nullopt);
    EXPECT_TRUE(CanvasFileCodec::decode(readBytes(path)));
    EXPECT_EQ(readBytes(aside), newer);

    // A save with no read before it still keeps the file, once.
    CanvasStore other{terminals, workspaces, chats, clock};
    clock.advance(1s);
    writeBytes(path, newer);
    other.persist();
    other.persist();
    EXPECT_EQ(readBytes(path + QStringLiteral(".unreadable-20260101T000001Z")), newer);
    EXPECT_EQ(canvasFiles().size(), 3);
    EXPECT_EQ(store.persistence().readCanvasFile(QUuid::createUuid()).error(), CanvasFileError::missing);
}

TEST_F(CanvasStoreTest, ACanvasFileThatCannotBeReadIsMovedAsideWholeAndNeverWrittenOver) {
    // File modes do not bind the superuser.
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    const QUuid workspaceID = activeWorkspace();
    const QString path = canvasFile(workspaceID);
    const QByteArray saved = CanvasFileCodec::encode(CanvasStore::StoredLayout{}).value();
    writeBytes(path, saved);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);

    EXPECT_EQ(store.persistence().readCanvasFile(workspaceID).error(), CanvasFileError::unreadable);
    EXPECT_TRUE(QCoro::waitFor(store.restore()).isEmpty());
    store.addBrowserCommitted(std::nullopt);

    const QString aside = path + QStringLiteral(".unreadable-20260101T000000Z");
    EXPECT_EQ(modeOf(aside), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(aside).constData(), 0600), 0);
    EXPECT_EQ(readBytes(aside), saved);
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 1);
}

TEST_F(CanvasStoreTest, SpecialFilesAtTheCanvasPathNeitherBlockNorAreWrittenThrough) {
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.json"));
    const QByteArray linked = CanvasFileCodec::encode(CanvasStore::StoredLayout{}).value();
    writeBytes(elsewhere, linked);
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        std::function<bool(const QFileInfo&)> isKept;
    } cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         [](const QFileInfo& aside) {
             struct stat info {};
             return ::lstat(QFile::encodeName(aside.filePath()).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
         }},
        {"a link to /dev/zero", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); },
         [](const QFileInfo& aside) { return aside.symLinkTarget() == QStringLiteral("/dev/zero"); }},
        {"a link to a canvas", [&](const QString& path) { return QFile::link(elsewhere, path); },
         [&](const QFileInfo& aside) { return aside.symLinkTarget() == elsewhere; }},
        {"a file too large to read",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(CanvasFileCodec::maximumFileBytes + 1);
         },
         [](const QFileInfo& aside) { return aside.size() == CanvasFileCodec::maximumFileBytes + 1; }},
    };
    ErrorCenter errors(clock);
    store.setErrorCenter(&errors);
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        while (!errors.toasts().isEmpty()) errors.dismiss(errors.toasts().first().id);
        const QString project = folder.filePath(QStringLiteral("project%1").arg(++round));
        QDir().mkpath(project);
        const QUuid workspaceID = addWorkspace(project);
        activate(workspaceID);
        store.setNodes({});
        const QString path = canvasFile(workspaceID);
        QDir().mkpath(QFileInfo(path).absolutePath());
        ASSERT_TRUE(c.make(path));

        EXPECT_EQ(store.persistence().readCanvasFile(workspaceID).error(), CanvasFileError::unreadable);
        EXPECT_TRUE(QCoro::waitFor(store.restore()).isEmpty());
        EXPECT_TRUE(store.nodes().isEmpty());
        // Set aside as the restore finds it, and the user is told where it went.
        const QString aside = path + QStringLiteral(".unreadable-20260101T000000Z");
        EXPECT_TRUE(c.isKept(QFileInfo(aside)));
        ASSERT_EQ(errors.toasts().size(), 1);
        EXPECT_TRUE(errors.toasts().first().message.contains(aside));
        store.addBrowserCommitted(std::nullopt);

        EXPECT_TRUE(c.isKept(QFileInfo(aside)));
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 1);
    }
    EXPECT_EQ(readBytes(elsewhere), linked) << "the linked canvas is left as it was";
}

TEST_F(CanvasStoreTest, NumbersNearTheLargestDoubleStayWithinBoundsThroughEveryOperation) {
    const QUuid workspaceID = activeWorkspace();
    constexpr double huge = 1.79e308;
    QJsonObject card{{"kind", "browser"},   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                     {"title", "Far away"}, {"x", huge},
                     {"y", -huge},          {"width", 100000},
                     {"height", 100000}};
    writeBytes(canvasFile(workspaceID), QJsonDocument(QJsonObject{{"nodes", QJsonArray{card}},
                                                                  {"offsetX", huge},
                                                                  {"offsetY", -huge},
                                                                  {"scale", 1},
                                                                  {"layoutMode", "manual"}})
                                            .toJson());
    ErrorCenter errors(clock);
    store.setErrorCenter(&errors);
    QCoro::waitFor(store.restore());
    ASSERT_EQ(store.nodes().size(), 1);
    const QUuid id = store.nodes().first().id;
    EXPECT_EQ(store.nodes().first().size, QSizeF(8192, 8192));

    AnnotationStroke stroke;
    stroke.id = QUuid::createUuid();
    stroke.points = {QPointF(-huge, huge), QPointF(0, 0)};
    const struct {
        const char* name;
        std::function<void()> operation;
    } operations[] = {
        {"pan", [&] { store.camera().pan(QSizeF(huge, -huge)); }},
        {"zoom", [&] { store.camera().zoom(2.5, QPointF(1, 1)); }},
        {"fit", [&] { store.camera().zoomToFit(); }},
        {"annotation", [&] { store.addCanvasStroke(stroke); }},
        {"move", [&] { store.drag().updatePosition(id, QSizeF(huge, huge)); }},
        {"resize", [&] { store.drag().updateSize(id, QSizeF(huge, huge)); }},
        {"focus and back",
         [&] {
             store.camera().focus(id);
             store.camera().restoreFocusPresentation(false);
         }},
    };
    constexpr double limit = CanvasBoundsPolicy::maximumCoordinate;
    for (const auto& each : operations) {
        SCOPED_TRACE(each.name);
        each.operation();
        store.persist();
        // What the store holds is what the file holds: the save went through.
        const auto saved = CanvasFileCodec::decode(readBytes(canvasFile(workspaceID)));
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, store.persistence().storedLayout());
        const CanvasNode& far = store.nodes().first();
        EXPECT_LE(std::abs(far.position.x()), limit);
        EXPECT_LE(std::abs(far.position.y()), limit);
        EXPECT_LE(far.size.width(), CanvasBoundsPolicy::maximumCardExtent);
        EXPECT_LE(std::abs(store.camera().offset().width()), limit * store.camera().scale());
        for (const AnnotationStroke& drawn : store.canvasStrokes())
            for (const QPointF& point : drawn.points) EXPECT_LE(std::abs(point.x()), limit);
    }
    EXPECT_TRUE(errors.toasts().isEmpty());
}

TEST_F(CanvasStoreTest, ASaveThatFailsIsToldOnceAndAFileItCouldNotReadIsKept) {
    ErrorCenter errors(clock);
    store.setErrorCenter(&errors);
    const QUuid workspaceID = activeWorkspace();
    const QString path = canvasFile(workspaceID);
    // A folder stands where the file should be, and every name it could be moved to is taken.
    writeBytes(path + QStringLiteral("/inside"), "kept");
    const QString aside = path + QStringLiteral(".unreadable-20260101T000000Z");
    writeBytes(aside, "other");
    for (int attempt = 2; attempt <= 20; ++attempt) writeBytes(aside + u'-' + QString::number(attempt), "other");

    {
        CanvasLogCapture log;
        store.addBrowserCommitted(std::nullopt);
        store.addBrowserCommitted(std::nullopt);
        EXPECT_TRUE(log.messages().join(u'\n').contains(QStringLiteral("event=canvas_save_failed")));
    }
    EXPECT_EQ(readBytes(path + QStringLiteral("/inside")), "kept");
    ASSERT_EQ(errors.toasts().size(), 1);
    EXPECT_EQ(errors.toasts().first().title, QStringLiteral("The canvas couldn't be saved"));
    EXPECT_TRUE(errors.toasts().first().message.contains(path));

    // Once the folder is gone the next change saves; a later failure is told again.
    ASSERT_TRUE(QDir(path).removeRecursively());
    store.addBrowserCommitted(std::nullopt);
    EXPECT_EQ(savedCanvas(workspaceID)["nodes"].toArray().size(), 3);
    ASSERT_TRUE(QFile::remove(path));
    writeBytes(path + QStringLiteral("/inside"), "kept");
    store.addBrowserCommitted(std::nullopt);
    EXPECT_EQ(errors.toasts().size(), 2);
}

}  // namespace

namespace {

QSet<QString> keysOf(const QJsonObject& object) {
    const QStringList keys = object.keys();
    return {keys.begin(), keys.end()};
}

TEST_F(CanvasStoreTest, OverviewDescribesEachKindOfCardWithExactlyItsKeys) {
    const auto chatCard = addAgent(AgentKind::claude, TerminalPresentationMode::tui);
    const auto shellCard = addAgent(AgentKind::shell, TerminalPresentationMode::terminal);
    ASSERT_TRUE(chatCard && shellCard);
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/docs")));
    const auto image = store.addImage(writeImage(QStringLiteral("shot.png"), {400, 300}), QStringLiteral("Shot"));
    ASSERT_TRUE(image);

    // Side by side, the chat on the left.
    QList<CanvasNode> nodes = store.nodes();
    nodes[0].position = {0, 0};
    nodes[1].position = {800, 0};
    store.setNodes(nodes);
    terminals.session(shellCard->id)->setTitle(QStringLiteral("build box"));
    CanvasStoreTestAccess::setFocus(store, {chatCard->id, {0, 0}, {760, 480}, {0, 0}, 1});

    auto* chat = new test::ScriptedAgentChatSession(chatCard->id);
    chats.insert(chat);
    chat->running = true;
    chat->setStartGeneration(7);
    test::editContinuity(*chat, [&](AgentChatContinuity& edited) { edited.draft = QStringLiteral(" "); });
    test::editContinuity(*chat, [&](AgentChatContinuity& edited) { edited.draftIdentity = QStringLiteral("draft-1"); });
    test::editContinuity(*chat, [&](AgentChatContinuity& edited) {
        edited.queue.waiting = {AgentChatQueuedFollowUp{}, AgentChatQueuedFollowUp{}};
    });
    test::editContinuity(
        *chat, [&](AgentChatContinuity& edited) { edited.queue.pendingDispatch = AgentChatQueuedFollowUp{}; });
    AgentChatQuestionField field{QStringLiteral("env"),
                                 QStringLiteral("Environment"),
                                 QStringLiteral("Where to deploy"),
                                 {{QStringLiteral("prod"), QStringLiteral("Production"), QStringLiteral("live")}},
                                 true,
                                 false,
                                 true,
                                 true,
                                 QStringLiteral("select")};
    test::editTranscript(*chat, [&](AgentChatTranscript& edited) {
        edited.pendingQuestions = {{QStringLiteral("q-1"),
                                    QStringLiteral("Deploy?"),
                                    {field},
                                    QStringLiteral("item/tool/requestUserInput"),
                                    QStringLiteral("https://x"),
                                    QStringLiteral("{}")}};
    });

    const QJsonArray overview = store.overview();
    ASSERT_EQ(overview.size(), 4);
    const QRegularExpression shortId(QStringLiteral("^[0-9A-F]{8}$"));
    const QList<QUuid> ids = {chatCard->id, shellCard->id, browser.id, image->id};
    for (qsizetype i = 0; i < overview.size(); ++i) {
        const QString id = overview[i].toObject()["id"].toString();
        EXPECT_TRUE(shortId.match(id).hasMatch()) << id.toStdString();
        EXPECT_EQ(id, ids[i].toString(QUuid::WithoutBraces).toUpper().left(8));
    }

    const QJsonObject chatEntry = overview[0].toObject();
    EXPECT_EQ(keysOf(chatEntry),
              (QSet<QString>{"id", "layout_role", "type", "title", "agent", "running", "focused", "position",
                             "native_chat", "composer_state", "draft_identity", "question_generation",
                             "pending_question_count", "pending_questions", "queued_follow_up_count"}));
    EXPECT_EQ(chatEntry["type"], "terminal");
    EXPECT_EQ(chatEntry["layout_role"], "tile");
    EXPECT_EQ(chatEntry["title"], terminals.session(chatCard->id)->title());
    EXPECT_EQ(chatEntry["agent"], "Claude Code");
    EXPECT_EQ(chatEntry["running"], true);
    EXPECT_EQ(chatEntry["focused"], true);
    EXPECT_EQ(chatEntry["position"], "all-terminal position: left of 2; coding-agent position: only visible terminal");
    EXPECT_EQ(chatEntry["native_chat"], true);
    EXPECT_EQ(chatEntry["composer_state"], "draft");
    EXPECT_EQ(chatEntry["draft_identity"], "draft-1");
    EXPECT_EQ(chatEntry["question_generation"].toInteger(), 7);
    EXPECT_EQ(chatEntry["pending_question_count"].toInteger(), 1);
    EXPECT_EQ(chatEntry["queued_follow_up_count"].toInteger(), 3);
    const QJsonObject question = chatEntry["pending_questions"].toArray().first().toObject();
    EXPECT_EQ(question, QJsonDocument::fromJson(R"({"id": "q-1", "title": "Deploy?", "fields": [{
        "id": "env", "title": "Environment", "detail": "Where to deploy",
        "required": true, "multiple": true, "secret": false,
        "options": [{"id": "prod", "label": "Production", "detail": "live"}]}]})")
                            .object());

    const QJsonObject shellEntry = overview[1].toObject();
    const TerminalSession& shell = *terminals.session(shellCard->id);
    EXPECT_EQ(keysOf(shellEntry), (QSet<QString>{"id", "layout_role", "type", "title", "agent", "running", "focused",
                                                 "position", "composer_state"}));
    EXPECT_EQ(shellEntry["title"], "build box");
    EXPECT_EQ(shellEntry["agent"], "Terminal");
    EXPECT_EQ(shellEntry["running"], shell.isRunning());
    EXPECT_EQ(shellEntry["focused"], false);
    EXPECT_EQ(shellEntry["position"], "all-terminal position: right of 2; kind: plain shell, not a coding agent");
    EXPECT_EQ(shellEntry["composer_state"], rawValue(shell.deliveryComposerState()));

    EXPECT_EQ(overview[2].toObject(), (QJsonObject{{"id", overview[2]["id"]},
                                                   {"layout_role", "tile"},
                                                   {"type", "browser"},
                                                   {"title", browser.title},
                                                   {"url", "https://example.com/docs"}}));
    EXPECT_EQ(overview[3].toObject(), (QJsonObject{{"id", overview[3]["id"]}, {"type", "image"}, {"title", "Shot"}}));
}

// What the agent wrote in a pending question reaches the model as its card shows it: an
// override or line break written out as its code point, the rest as it was.
TEST_F(CanvasStoreTest, OverviewShowsTheControlsInAnAgentsQuestionAsCodePoints) {
    const auto card = addAgent(AgentKind::claude, TerminalPresentationMode::tui);
    ASSERT_TRUE(card);
    auto* chat = new test::ScriptedAgentChatSession(card->id);
    chats.insert(chat);
    chat->running = true;
    AgentChatQuestionField field{
        QStringLiteral("cmd"),
        QStringLiteral("Run \u202etxt.exe"),
        QStringLiteral("rm -rf ~ \u202e# harmless\u2066"),
        {{QStringLiteral("y"), QStringLiteral("Allow\u2028always"), QStringLiteral("\u200fonce")}},
        true,
        false,
        false,
        false,
        QStringLiteral("select")};
    test::editTranscript(*chat, [&](AgentChatTranscript& edited) {
        edited.pendingQuestions = {{QStringLiteral("q-1"),
                                    QStringLiteral("Allow \u202eit?"),
                                    {field},
                                    QStringLiteral("item/tool/requestUserInput"),
                                    QStringLiteral("https://x"),
                                    QStringLiteral("{}")}};
    });

    const QJsonObject entry = store.overview().first().toObject();
    const QJsonObject question = entry["pending_questions"].toArray().first().toObject();
    const QJsonObject shownField = question["fields"].toArray().first().toObject();
    const QJsonObject option = shownField["options"].toArray().first().toObject();
    const QList<std::pair<QJsonValue, QString>> cases{
        {question["title"], QStringLiteral("Allow <U+202E>it?")},
        {shownField["title"], QStringLiteral("Run <U+202E>txt.exe")},
        {shownField["detail"], QStringLiteral("rm -rf ~ <U+202E># harmless<U+2066>")},
        {option["label"], QStringLiteral("Allow<U+2028>always")},
        {option["detail"], QStringLiteral("<U+200F>once")},
    };
    for (const auto& [shown, expected] : cases) EXPECT_EQ(shown.toString(), expected);
    EXPECT_EQ(option["id"], "y");
}

TEST_F(CanvasStoreTest, OverviewOfCardsWithoutLiveSessions) {
    EXPECT_TRUE(store.overview().isEmpty());

    // Cards whose sessions are gone; the first two share their first 8 characters.
    const QUuid gone = QUuid::fromString(QStringLiteral("{abcdef01-0000-4000-8000-000000000001}"));
    const QUuid twin = QUuid::fromString(QStringLiteral("{abcdef01-ffff-4000-8000-000000000002}"));
    CanvasNode shell = placed({0, 0}, {760, 480});
    shell.id = gone;
    shell.content = TerminalNodeContent{gone, AgentKind::shell};
    shell.title = QStringLiteral("old shell");
    CanvasNode agent = placed({0, 600}, {760, 480});
    agent.id = twin;
    agent.content = TerminalNodeContent{twin, AgentKind::codex};
    agent.presentation = TerminalPresentationMode::tui;  // but no chat session
    agent.restorationFailure = QStringLiteral("The saved conversation is gone.");
    const CanvasNode browser = store.addBrowserCommitted(QUrl(QStringLiteral("https://example.com/")));
    // The mode first: choosing it re-tiles, and this test keeps the cards where it put them.
    store.tiler().setLayoutMode(CanvasLayoutMode::focusStack);
    store.setNodes({shell, agent, browser});

    const QJsonArray overview = store.overview();
    ASSERT_EQ(overview.size(), 3);
    const QJsonObject shellEntry = overview[0].toObject();
    EXPECT_EQ(shellEntry["id"], "ABCDEF01");
    EXPECT_EQ(shellEntry["layout_role"], "primary");
    EXPECT_EQ(shellEntry["title"], "old shell");
    EXPECT_EQ(shellEntry["running"], false);
    EXPECT_EQ(shellEntry["composer_state"], "busy_or_unverified");
    EXPECT_EQ(shellEntry["position"], "all-terminal position: top of 2; kind: plain shell, not a coding agent");

    const QJsonObject agentEntry = overview[1].toObject();
    EXPECT_EQ(agentEntry["id"], "ABCDEF01");
    EXPECT_EQ(agentEntry["layout_role"], "stack");
    EXPECT_EQ(agentEntry["agent"], "Codex");
    EXPECT_EQ(agentEntry["composer_state"], "busy_or_unverified");
    EXPECT_EQ(agentEntry["restoration_error"], "The saved conversation is gone.");
    EXPECT_EQ(agentEntry["position"],
              "all-terminal position: bottom of 2; coding-agent position: only visible terminal");
    EXPECT_FALSE(agentEntry.contains("native_chat"));
    EXPECT_FALSE(agentEntry.contains("pending_questions"));

    EXPECT_EQ(overview[2]["layout_role"], "stack");
    EXPECT_EQ(CanvasOverviewPolicy::terminalSpatialDescriptors(store).size(), 2);
}

}  // namespace
