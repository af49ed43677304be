#include <optional>

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/WorldStateStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Support/ScriptedBrowserEngine.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"

namespace qm::worldstatestoretests {
namespace {

QString shortId(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper().left(8); }

QStringList strings(const QJsonValue& value) {
    QStringList result;
    for (const QJsonValue& element : value.toArray()) result.append(element.toString());
    return result;
}

class WorldStateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        project = folder.filePath(QStringLiteral("project"));
        ASSERT_TRUE(QDir().mkpath(project));
        const QString quiet = folder.filePath(QStringLiteral("quiet-zdotdir"));
        ASSERT_TRUE(QDir().mkpath(quiet));
        terminals.setHomeDirectory(folder.path());
        TerminalSession::Services sessionServices = terminals.sessionServices();
        sessionServices.homeDirectory = folder.path();
        sessionServices.temporaryDirectory = folder.path();
        sessionServices.environment.insert(QStringLiteral("ZDOTDIR"), quiet);
        terminals.setSessionServices(std::move(sessionServices));
        // The world starts without workspaces; tests add those they need.
        workspaces.replaceForTesting({}, std::nullopt);
    }

    void TearDown() override { terminals.terminateAll(); }

    // Workspaces with these names, each in "/src/<lower-case name>"; the one at `active` is active.
    void seedWorkspaces(const QStringList& names, std::optional<qsizetype> active) {
        QList<QuillmereWorkspace> records;
        for (const QString& name : names)
            records.append(
                {QUuid::createUuid(), name, QStringLiteral("/src/") + name.toLower(), clock.now(), clock.now()});
        workspaces.replaceForTesting(records, active ? std::optional(records[*active].id) : std::nullopt);
    }

    // A parked shell card: no child, so its state reads exited and busy_or_unverified.
    TerminalSession* shell(const QString& title, bool startsProcess = false) {
        auto created =
            terminals.createPreparedSession(AgentKind::shell, std::nullopt, project, title, {}, startsProcess);
        return created ? *created : nullptr;
    }

    static BrowserNodeContent browserContent(const QString& url) {
        auto engine = std::make_unique<test::ScriptedBrowserEngine>();
        engine->showPage(QUrl(url), QString());
        return {std::make_shared<BrowserNodeModel>(std::move(engine), std::nullopt, true, false)};
    }

    static CanvasNode terminalNode(const TerminalSession& session, const QString& cardTitle = QStringLiteral("card")) {
        return {session.id, TerminalNodeContent{session.id, session.agent}, cardTitle};
    }

    QString terminalLine(const TerminalSession& session, const QString& tail) const {
        return QStringLiteral("terminal \"%1\" agent=%2 id=%3 dir=%4 %5")
            .arg(session.title(), displayName(session.agent), shortId(session.id), project, tail);
    }

    QTemporaryDir folder;
    QString project;
    ManualClock clock;
    TerminalManager terminals{clock};
    WorkspaceStore workspaces{folder.path(), folder.path()};
    AgentChatManager chats;
    CanvasStore canvas{terminals, workspaces, chats, clock};
    WorldStateStore store{canvas, terminals};
};

TEST_F(WorldStateStoreTest, EmptyWorldStartsAtRevisionOneAndOmitsTheListOnceDelivered) {
    EXPECT_EQ(store.revision(), 0u);

    const auto first = store.toolResponseWorldState();
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.payload,
              (QJsonObject{{"rev", 1}, {"canvas_nodes", QJsonArray()}, {"note", WorldStateStore::liveSnapshotNote}}));

    // Not delivered yet: the next batch carries the list again.
    EXPECT_TRUE(store.toolResponseWorldState().payload.contains("canvas_nodes"));

    store.markDelivered(first.revision);
    const auto second = store.toolResponseWorldState();
    EXPECT_EQ(second.revision, 1u);
    EXPECT_EQ(second.payload, (QJsonObject{{"rev", 1}}));

    // The complete digest always lists the canvas, and never moves the delivered mark.
    EXPECT_EQ(
        store.fullSnapshotPayload(),
        (QJsonObject{{"rev", 1}, {"canvas_nodes", QJsonArray()}, {"note", WorldStateStore::completeSnapshotNote}}));
    EXPECT_EQ(store.lastDeliveredRevision(), 1u);
}

TEST_F(WorldStateStoreTest, ConnectionDeliveryCoversTheCurrentRevisionOnly) {
    store.markConnectionSnapshotDelivered();
    EXPECT_EQ(store.revision(), 1u);
    EXPECT_EQ(store.lastDeliveredRevision(), 1u);
    EXPECT_FALSE(store.toolResponseWorldState().payload.contains("canvas_nodes"));

    seedWorkspaces({QStringLiteral("Atlas")}, 0);
    const auto changed = store.toolResponseWorldState();
    EXPECT_EQ(changed.revision, 2u);
    EXPECT_EQ(changed.payload.value("active_workspace").toString(), QStringLiteral("Atlas folder=/src/atlas"));
    EXPECT_EQ(changed.payload.value("note").toString(), WorldStateStore::liveSnapshotNote);
    EXPECT_TRUE(WorldStateStore::liveSnapshotNote.contains(
        QStringLiteral("frontmost_mac_app is a regular computer app, never a canvas item.")));

    // A batch that was never sent leaves the delivered revision behind.
    EXPECT_TRUE(store.toolResponseWorldState().payload.contains("canvas_nodes"));
    EXPECT_EQ(store.lastDeliveredRevision(), 1u);
}

TEST_F(WorldStateStoreTest, LinesListCanvasTerminalsByCreationThenOtherCards) {
    TerminalSession* orion = shell(QStringLiteral("Orion"));
    TerminalSession* vega = shell(QStringLiteral("Say \"hi\""));
    TerminalSession* offCanvas = shell(QStringLiteral("Lyra"));
    ASSERT_TRUE(orion && vega && offCanvas);
    const QUuid gone = QUuid::createUuid();
    const QUuid browserId = QUuid::createUuid();
    const QUuid imageId = QUuid::createUuid();

    // Canvas order differs from creation order; the gone card has no session.
    canvas.setNodes({
        {browserId, browserContent(QStringLiteral("https://example.com/a%20b")), QStringLiteral("Docs")},
        terminalNode(*vega),
        {gone, TerminalNodeContent{gone, AgentKind::claude}, QStringLiteral("Stale")},
        {imageId, ImageNodeContent{}, QStringLiteral("Screenshot")},
        terminalNode(*orion),
    });
    store.terminalTaskSummary = [&](const QUuid& id) -> std::optional<QString> {
        if (id == orion->id) return QStringLiteral("running(\"fix the tests\")");
        if (id == vega->id) return QString();
        return std::nullopt;
    };
    seedWorkspaces({QStringLiteral("Atlas")}, 0);
    store.frontmostApplication = [] {
        return WorldStateStore::FrontmostApplication{QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")};
    };

    const QJsonObject full = store.fullSnapshotPayload();
    const QString state = QStringLiteral("state=exited composer=busy_or_unverified");
    EXPECT_EQ(strings(full.value("canvas_nodes")),
              (QStringList{
                  terminalLine(*orion, state + QStringLiteral(" layout_role=tile task=running(\"fix the tests\")")),
                  terminalLine(*vega, state + QStringLiteral(" layout_role=tile task=")),
                  QStringLiteral("browser \"Docs\" id=%1 url=https://example.com/a%20b layout_role=tile")
                      .arg(shortId(browserId)),
                  QStringLiteral("image \"Screenshot\" id=%1").arg(shortId(imageId)),
              }));
    EXPECT_EQ(full.value("active_workspace").toString(), QStringLiteral("Atlas folder=/src/atlas"));
    EXPECT_EQ(full.value("frontmost_mac_app").toString(), QStringLiteral("Firefox"));
    EXPECT_EQ(full.value("note").toString(), WorldStateStore::completeSnapshotNote);

    // In the focus stack the first non-image card is primary: here the browser.
    canvas.tiler().setLayoutMode(CanvasLayoutMode::focusStack);
    QStringList stacked = strings(store.fullSnapshotPayload().value("canvas_nodes"));
    EXPECT_TRUE(stacked[0].contains(QStringLiteral(" layout_role=stack "))) << stacked[0].toStdString();
    EXPECT_TRUE(stacked[2].endsWith(QStringLiteral(" layout_role=primary"))) << stacked[2].toStdString();

    canvas.setNodes({terminalNode(*orion), terminalNode(*vega)});
    stacked = strings(store.fullSnapshotPayload().value("canvas_nodes"));
    ASSERT_EQ(stacked.size(), 2);
    EXPECT_TRUE(stacked[0].contains(QStringLiteral(" layout_role=primary "))) << stacked[0].toStdString();
    EXPECT_TRUE(stacked[1].contains(QStringLiteral(" layout_role=stack "))) << stacked[1].toStdString();
}

TEST_F(WorldStateStoreTest, FrontmostApplicationIsAnotherNamedApplication) {
    using Front = WorldStateStore::FrontmostApplication;
    const struct {
        const char* name;
        std::optional<QString> ownIdentifier;
        std::optional<Front> front;
        std::optional<QString> expected;
    } cases[] = {
        {"nothing in front", QStringLiteral("com.quillmere.app"), std::nullopt, std::nullopt},
        {"ourselves", QStringLiteral("com.quillmere.app"),
         Front{QStringLiteral("com.quillmere.app"), QStringLiteral("Quillmere")}, std::nullopt},
        {"both identifiers absent", std::nullopt, Front{std::nullopt, QStringLiteral("Mystery")}, std::nullopt},
        {"another app without identifier", QStringLiteral("com.quillmere.app"),
         Front{std::nullopt, QStringLiteral("Mystery")}, QStringLiteral("Mystery")},
        {"no name", QStringLiteral("com.quillmere.app"), Front{QStringLiteral("org.gnome.Nautilus"), std::nullopt},
         std::nullopt},
        {"empty name", QStringLiteral("com.quillmere.app"), Front{QStringLiteral("org.gnome.Nautilus"), QString()},
         std::nullopt},
        {"another app", QStringLiteral("com.quillmere.app"),
         Front{QStringLiteral("org.gnome.Nautilus"), QStringLiteral("Files")}, QStringLiteral("Files")},
    };
    for (const auto& c : cases) {
        WorldStateStore probe(canvas, terminals);
        probe.ownAppId = c.ownIdentifier;
        probe.frontmostApplication = [&] { return c.front; };
        const QJsonObject payload = probe.fullSnapshotPayload();
        EXPECT_EQ(payload.contains("frontmost_mac_app"), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(payload.value("frontmost_mac_app").toString(), *c.expected) << c.name;
        }
    }
}

TEST_F(WorldStateStoreTest, EachVisibleChangeAdvancesTheRevisionByOne) {
    TerminalSession* orion = shell(QStringLiteral("Orion"));
    ASSERT_TRUE(orion);
    const QUuid browserId = QUuid::createUuid();
    const auto setBrowserUrl = [&](const QString& url) {
        canvas.setNodes({terminalNode(*orion), {browserId, browserContent(url), QStringLiteral("Docs")}});
    };
    setBrowserUrl(QStringLiteral("https://example.com/"));
    std::optional<QString> task;
    store.terminalTaskSummary = [&](const QUuid&) { return task; };
    std::optional<WorldStateStore::FrontmostApplication> front;
    store.frontmostApplication = [&] { return front; };
    seedWorkspaces({QStringLiteral("Atlas"), QStringLiteral("Boreal")}, std::nullopt);

    const struct {
        const char* name;
        std::function<void()> change;
        std::uint64_t advance;
    } steps[] = {
        {"rename", [&] { orion->setTitle(QStringLiteral("Orion 2")); }, 1},
        {"task summary", [&] { task = QStringLiteral("running(\"x\")"); }, 1},
        {"browser address", [&] { setBrowserUrl(QStringLiteral("https://example.com/next")); }, 1},
        {"into the focus stack", [&] { canvas.tiler().setLayoutMode(CanvasLayoutMode::focusStack); }, 1},
        {"out of the focus stack", [&] { canvas.tiler().setLayoutMode(CanvasLayoutMode::twoColumns); }, 1},
        {"between other layouts", [&] { canvas.tiler().setLayoutMode(CanvasLayoutMode::manual); }, 0},
        {"open a workspace", [&] { (void)workspaces.activate(workspaces.workspaces()[0].id); }, 1},
        {"switch workspace", [&] { (void)workspaces.activate(workspaces.workspaces()[1].id); }, 1},
        {"another app in front",
         [&] {
             front = WorldStateStore::FrontmostApplication{QStringLiteral("x.y"), QStringLiteral("Files")};
         },
         1},
        {"ourselves in front",
         [&] {
             front = WorldStateStore::FrontmostApplication{QStringLiteral("com.quillmere.app"), QStringLiteral("Q")};
         },
         1},
        {"nothing changed", [] {}, 0},
        {"many changes at once",
         [&] {
             orion->setTitle(QStringLiteral("Orion 3"));
             task.reset();
             canvas.tiler().setLayoutMode(CanvasLayoutMode::focusStack);
             workspaces.replaceForTesting(workspaces.workspaces(), std::nullopt);
         },
         1},
        {"session card leaves the canvas", [&] { canvas.setNodes({}); }, 1},
    };
    store.toolResponseWorldState();
    for (const auto& step : steps) {
        const std::uint64_t before = store.revision();
        step.change();
        const auto digest = store.toolResponseWorldState();
        EXPECT_EQ(digest.revision, before + step.advance) << step.name;
        EXPECT_EQ(digest.payload.value("rev").toInteger(), static_cast<qint64>(before + step.advance)) << step.name;
    }
}

TEST_F(WorldStateStoreTest, LiveShellShowsItsReadyStateAndEmptyComposer) {
    TerminalSession* live = shell(QStringLiteral("Live"), true);
    ASSERT_TRUE(live);
    canvas.setNodes({terminalNode(*live)});
    const std::uint64_t before = store.toolResponseWorldState().revision;

    ASSERT_TRUE(test::waitUntil([&] { return live->runtimeState() == TerminalRuntimeState::ready; }));
    const auto ready = store.toolResponseWorldState();
    EXPECT_EQ(ready.revision, before + 1);
    EXPECT_EQ(strings(ready.payload.value("canvas_nodes")),
              QStringList{terminalLine(*live, QStringLiteral("state=ready composer=empty layout_role=tile"))});
}

}  // namespace
}  // namespace qm::worldstatestoretests
