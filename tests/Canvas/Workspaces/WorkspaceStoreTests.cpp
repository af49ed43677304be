#include <functional>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Core/Stores/StoreFiles.h"
#include "Foundation/Runtime/ManualClock.h"
#include "PlatformFakes/ScriptedFolderPicker.h"
#include "Support/TestSupport.h"

namespace qm::workspacestoretests {
namespace {

const QDateTime kStart(QDate(2026, 12, 17), QTime(5, 15), Qt::UTC);

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

int mode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Collects what the store logs, so tests can see a failure was not silent.
class LogCapture {
public:
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() {
        qInstallMessageHandler(s_previous);
        s_lines.clear();
    }
    static const QStringList& lines() { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
        s_lines.append(QString::fromLatin1(context.category) + QLatin1Char(' ') + message);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

class WorkspaceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        support = root.filePath(QStringLiteral("support"));
        home = root.filePath(QStringLiteral("home"));
        ASSERT_TRUE(QDir().mkpath(support));
        ASSERT_TRUE(QDir().mkpath(home));
    }

    std::unique_ptr<WorkspaceStore> open() { return std::make_unique<WorkspaceStore>(support, home, clock); }

    QString folder(const QString& name) {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    QString indexPath() const { return support + QStringLiteral("/Workspaces/index.json"); }
    QString legacyPath() const { return support + QStringLiteral("/workspace.json"); }

    QJsonObject record(const QUuid& id, const QString& name, const QString& path) const {
        return {{"id", workspaceIdText(id)},
                {"name", name},
                {"folderPath", path},
                {"createdAt", 800000000.5},
                {"lastOpenedAt", 800000100.25}};
    }

    // A store holding Api, Web and Docs, each in its own folder, Api active.
    std::unique_ptr<WorkspaceStore> threeWorkspaces() {
        auto store = open();
        const QUuid personal = store->workspaces().first().id;
        for (const char* name : {"Api", "Web", "Docs"}) {
            auto created = store->create(folder(QString::fromLatin1(name).toLower()), QString::fromLatin1(name));
            EXPECT_TRUE(created.has_value());
        }
        EXPECT_TRUE(store->activate(store->workspaces()[1].id));
        EXPECT_TRUE(store->deleteRecord(personal));
        return store;
    }

    QTemporaryDir root;
    QString support;
    QString home;
    ManualClock clock{kStart};
};

TEST_F(WorkspaceStoreTest, FirstLaunchMakesPersonalInTheHomeFolder) {
    const auto store = open();

    ASSERT_EQ(store->workspaces().size(), 1);
    const QuillmereWorkspace personal = store->workspaces().first();
    EXPECT_EQ(personal.name, "Personal");
    EXPECT_EQ(personal.folderPath, home);
    EXPECT_EQ(personal.createdAt, kStart);
    EXPECT_EQ(personal.lastOpenedAt, kStart);
    EXPECT_EQ(store->activeWorkspaceID(), personal.id);
    EXPECT_EQ(store->activeWorkspace(), personal);
    EXPECT_FALSE(store->isShowingGallery());
    EXPECT_FALSE(QFile::exists(store->canvasFilePath(personal.id)));

    EXPECT_EQ(store->directoryPath(), support + "/Workspaces");
    EXPECT_EQ(mode(store->directoryPath()), 0700);
    EXPECT_EQ(mode(indexPath()), 0600);
    const QJsonObject index = QJsonDocument::fromJson(contents(indexPath())).object();
    EXPECT_EQ(index.value("activeWorkspaceID").toString(), workspaceIdText(personal.id));
    ASSERT_EQ(index.value("workspaces").toArray().size(), 1);
    const QJsonObject stored = index.value("workspaces").toArray().first().toObject();
    EXPECT_EQ(stored.value("name").toString(), "Personal");
    EXPECT_EQ(stored.value("folderPath").toString(), home);
    // Seconds since 2001-01-01 UTC.
    EXPECT_DOUBLE_EQ(stored.value("createdAt").toDouble(), kStart.toSecsSinceEpoch() - 978307200.0);
}

TEST_F(WorkspaceStoreTest, MigrationCopiesTheLegacyCanvasAndTakesTheFirstExistingFolder) {
    const QString regularFile = root.filePath("notes.txt");
    writeFile(regularFile, "x");
    const QString second = folder("second");
    const QString third = folder("third");
    const QByteArray legacy =
        json({{"nodes",
               QJsonArray{QJsonObject{{"kind", "terminal"}, {"directory", "/no/such"}}, QJsonObject{{"kind", "image"}},
                          QJsonObject{{"kind", "terminal"}, {"directory", regularFile}},
                          QJsonObject{{"kind", "terminal"}, {"directory", second + "/."}},
                          QJsonObject{{"kind", "terminal"}, {"directory", third}}}},
              {"layoutMode", "stacked"}}) +
        "\n  ";
    writeFile(legacyPath(), legacy);

    const auto store = open();

    const QuillmereWorkspace personal = store->workspaces().first();
    EXPECT_EQ(personal.name, "Personal");
    EXPECT_EQ(personal.folderPath, second);
    EXPECT_EQ(contents(store->canvasFilePath(personal.id)), legacy);
    EXPECT_EQ(mode(store->canvasFilePath(personal.id)), 0600);
    EXPECT_EQ(contents(legacyPath()), legacy);
    EXPECT_EQ(store->summary(personal.id), (WorkspaceCanvasSummary{4, 0, 1, "stacked"}));

    // Once migrated, the index is what loads; the legacy file is not read again.
    const auto reopened = open();
    EXPECT_EQ(reopened->workspaces(), store->workspaces());
}

TEST_F(WorkspaceStoreTest, UnusableLegacyCardsLeaveTheHomeFolder) {
    const QString project = folder("project");
    const struct {
        const char* name;
        QByteArray legacy;
    } cases[] = {
        {"a node that is not an object",
         json({{"nodes", QJsonArray{QJsonObject{{"directory", project}}, QJsonValue(3)}}})},
        {"no nodes", json({{"directory", project}})},
        {"nodes not an array", json({{"nodes", QJsonObject{{"directory", project}}}})},
        {"not JSON", "{\"nodes\": ["},
        {"a relative directory", json({{"nodes", QJsonArray{QJsonObject{{"directory", "project"}}}}})},
        {"a directory that is not a string", json({{"nodes", QJsonArray{QJsonObject{{"directory", 7}}}}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(support).removeRecursively();
        writeFile(legacyPath(), c.legacy);

        const auto store = open();

        EXPECT_EQ(store->workspaces().first().folderPath, home);
        // The canvas is copied all the same, as it was.
        EXPECT_EQ(contents(store->canvasFilePath(store->workspaces().first().id)), c.legacy);
    }
}

TEST_F(WorkspaceStoreTest, LoadingPicksTheActiveWorkspaceWithoutRewritingTheIndex) {
    const QUuid api = QUuid::createUuid();
    const QUuid web = QUuid::createUuid();
    const QJsonArray records{record(api, "Api", "/src/api"), record(web, "Web", "/src/web")};
    const struct {
        const char* name;
        QJsonValue active;  // undefined: key left out
        QUuid expected;
    } cases[] = {
        {"named and listed", workspaceIdText(web), web},
        {"named in lower case", workspaceIdText(web).toLower(), web},
        {"left out", QJsonValue(QJsonValue::Undefined), api},
        {"not listed", workspaceIdText(QUuid::createUuid()), api},
        {"not an id", "../../etc", api},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject index{{"workspaces", records}, {"unknownKey", true}};
        if (!c.active.isUndefined()) index.insert("activeWorkspaceID", c.active);
        writeFile(indexPath(), json(index));

        const auto store = open();

        ASSERT_EQ(store->workspaces().size(), 2);
        EXPECT_EQ(store->workspaces()[0].id, api);
        EXPECT_EQ(store->workspaces()[1].name, "Web");
        EXPECT_EQ(store->workspaces()[1].folderPath, "/src/web");
        EXPECT_EQ(StoreFiles::storedSeconds(store->workspaces()[0].createdAt), 800000000.5);
        EXPECT_EQ(StoreFiles::storedSeconds(store->workspaces()[0].lastOpenedAt), 800000100.25);
        EXPECT_EQ(store->activeWorkspaceID(), c.expected);
        EXPECT_EQ(contents(indexPath()), json(index));
    }
}

TEST_F(WorkspaceStoreTest, DamagedIndexIsKeptAsideAndReplacedByAFreshOne) {
    const QUuid api = QUuid::createUuid();
    QJsonObject lacksFolder = record(api, "Api", "/src/api");
    lacksFolder.remove("folderPath");
    QJsonObject badId = record(api, "Api", "/src/api");
    badId.insert("id", "../" + workspaceIdText(api).mid(3));
    QJsonObject numberName = record(api, "Api", "/src/api");
    numberName.insert("name", 7);
    const struct {
        const char* name;
        QByteArray index;
    } cases[] = {
        {"a record without folderPath", json({{"workspaces", QJsonArray{lacksFolder}}})},
        {"an id that is not a UUID", json({{"workspaces", QJsonArray{badId}}})},
        {"a name that is not text", json({{"workspaces", QJsonArray{numberName}}})},
        {"no workspaces key", json({{"activeWorkspaceID", workspaceIdText(api)}})},
        {"not JSON", "{\"workspaces\": [ tru"},
        {"a JSON array", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(support).removeRecursively();
        writeFile(indexPath(), c.index);
        const LogCapture log;

        const auto store = open();

        ASSERT_EQ(store->workspaces().size(), 1);
        EXPECT_EQ(store->workspaces().first().name, "Personal");
        const QString aside = indexPath() + ".unreadable-20261217T051500Z";
        EXPECT_EQ(contents(aside), c.index);
        EXPECT_TRUE(QJsonDocument::fromJson(contents(indexPath())).object().contains("activeWorkspaceID"));
        EXPECT_TRUE(log.lines().join('\n').contains("event=index_unreadable"));
    }

    // A second damaged index at the same second does not replace the first one kept.
    writeFile(indexPath(), "second");
    open();
    EXPECT_EQ(contents(indexPath() + ".unreadable-20261217T051500Z"), "[]");
    EXPECT_EQ(contents(indexPath() + ".unreadable-20261217T051500Z-2"), "second");
}

TEST_F(WorkspaceStoreTest, ABadRecordIsKeptAsideAndEveryGoodOneLoaded) {
    const QUuid api = QUuid::createUuid();
    const QUuid docs = QUuid::createUuid();
    // A second record with Api's id would share Api's canvas file, and deleting either
    // would delete the other's canvas: it is a bad record, whatever else it says.
    const QJsonObject sameId = record(api, "Web", "/src/web");
    const QByteArray index =
        json({{"workspaces", QJsonArray{record(api, "Api", "/src/api"), sameId, 7, record(docs, "Docs", "/src/docs")}},
              {"activeWorkspaceID", workspaceIdText(docs)}});
    writeFile(indexPath(), index);
    writeFile(support + "/Workspaces/" + WorkspaceStore::canvasFileName(docs), "{}");
    writeFile(support + "/Workspaces/" + WorkspaceStore::canvasFileName(api), "api canvas");
    const LogCapture log;

    const auto store = open();

    ASSERT_EQ(store->workspaces().size(), 2);
    EXPECT_EQ(store->workspaces()[0].id, api);
    EXPECT_EQ(store->workspaces()[0].name, "Api");
    EXPECT_EQ(store->workspaces()[1].id, docs);
    EXPECT_EQ(store->activeWorkspaceID(), docs);
    EXPECT_EQ(contents(store->canvasFilePath(api)), "api canvas");
    // The damaged list is kept whole; the index holds the good records only.
    const QString aside = indexPath() + ".unreadable-20261217T051500Z";
    EXPECT_EQ(contents(aside), index);
    EXPECT_EQ(QJsonDocument::fromJson(contents(indexPath())).object().value("workspaces").toArray().size(), 2);
    EXPECT_EQ(contents(store->canvasFilePath(docs)), "{}");
    EXPECT_TRUE(log.lines().join('\n').contains("event=index_records_unreadable count=2"));
    EXPECT_EQ(store->takeIndexNotice(), (WorkspaceIndexNotice{2, aside}));
    EXPECT_EQ(store->takeIndexNotice(), std::nullopt);

    // Reopened, the mended index reads cleanly and says nothing.
    EXPECT_EQ(open()->takeIndexNotice(), std::nullopt);
}

TEST_F(WorkspaceStoreTest, ARecordWhoseDateDoesNotReadIsKeptWithTheDateDefaulted) {
    const double created = 800000000.5;
    const double opened = 800000100.25;
    const double now = StoreFiles::storedSeconds(kStart);
    const struct {
        const char* name;
        QJsonValue createdAt;  // undefined: key left out
        QJsonValue lastOpenedAt;
        double expectedCreated;
        double expectedOpened;
    } cases[] = {
        {"creation written as text", "yesterday", opened, opened, opened},
        {"last opening left out", created, QJsonValue(QJsonValue::Undefined), created, created},
        {"last opening not a number", created, QJsonArray{1}, created, created},
        {"neither reads", QJsonValue::Null, "soon", now, now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(support).removeRecursively();
        const QUuid api = QUuid::createUuid();
        const QUuid web = QUuid::createUuid();
        QJsonObject dated = record(web, "Web", "/src/web");
        dated.remove("createdAt");
        dated.remove("lastOpenedAt");
        if (!c.createdAt.isUndefined()) dated.insert("createdAt", c.createdAt);
        if (!c.lastOpenedAt.isUndefined()) dated.insert("lastOpenedAt", c.lastOpenedAt);
        const QByteArray index = json({{"workspaces", QJsonArray{record(api, "Api", "/src/api"), dated}},
                                       {"activeWorkspaceID", workspaceIdText(web)}});
        writeFile(indexPath(), index);
        const LogCapture log;

        const auto store = open();

        ASSERT_EQ(store->workspaces().size(), 2);
        const QuillmereWorkspace& kept = store->workspaces()[1];
        EXPECT_EQ(kept.id, web);
        EXPECT_EQ(kept.name, "Web");
        EXPECT_EQ(kept.folderPath, "/src/web");
        EXPECT_EQ(StoreFiles::storedSeconds(kept.createdAt), c.expectedCreated);
        EXPECT_EQ(StoreFiles::storedSeconds(kept.lastOpenedAt), c.expectedOpened);
        EXPECT_EQ(store->activeWorkspaceID(), web);
        // Nothing was left out: nothing is set aside or told, and the file stays as it was.
        EXPECT_EQ(store->takeIndexNotice(), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(indexPath() + ".unreadable-20261217T051500Z"));
        EXPECT_EQ(contents(indexPath()), index);
        EXPECT_TRUE(log.lines().join('\n').contains("event=index_dates_defaulted"));
    }
}

TEST_F(WorkspaceStoreTest, SpecialFilesAtTheDataPathsNeitherBlockNorAreFollowed) {
    const QString elsewhere = root.filePath("elsewhere.json");
    const QByteArray linked = json({{"workspaces", QJsonArray{record(QUuid::createUuid(), "Api", "/src/api")}}});
    writeFile(elsewhere, linked);
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
    } cases[] = {
        {"a FIFO", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a link to /dev/zero", [](const QString& path) { return QFile::link("/dev/zero", path); }},
        {"a link to an index", [&](const QString& path) { return QFile::link(elsewhere, path); }},
        {"an index too large to read",
         [](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.resize(WorkspaceStore::maximumIndexBytes + 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(support).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(support + "/Workspaces"));
        ASSERT_TRUE(c.make(indexPath()));

        const auto store = open();

        EXPECT_EQ(store->workspaces().first().name, "Personal");
        const QFileInfo aside(indexPath() + ".unreadable-20261217T051500Z");
        EXPECT_TRUE(aside.exists() || aside.isSymLink());
        EXPECT_EQ(store->takeIndexNotice(), (WorkspaceIndexNotice{0, aside.filePath()}));
        EXPECT_TRUE(QFileInfo(indexPath()).isFile() && !QFileInfo(indexPath()).isSymLink());

        // A canvas file of the same kind is no canvas to count, and costs no wait.
        const QString canvas = store->canvasFilePath(store->workspaces().first().id);
        ASSERT_TRUE(c.make(canvas));
        EXPECT_EQ(store->summary(store->workspaces().first().id), WorkspaceCanvasSummary{});
    }
    EXPECT_EQ(contents(elsewhere), linked) << "the linked file is left as it was";
}

TEST_F(WorkspaceStoreTest, TemporaryFilesOfKilledCanvasSavesAreSweptAtStart) {
    const QUuid api = QUuid::createUuid();
    writeFile(indexPath(), json({{"workspaces", QJsonArray{record(api, "Api", "/src/api")}}}));
    const QString folder = support + "/Workspaces/";
    const QString name = WorkspaceStore::canvasFileName(api);
    writeFile(folder + name, "{}");
    writeFile(folder + "." + name + ".Ab3dE9", "half a canvas");
    writeFile(folder + ".index.json.Zz09aB", "half an index");
    writeFile(folder + "." + name + ".partial", "not ours");
    writeFile(folder + ".OTHER.json.Ab3dE9", "another file's");

    open();

    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected{"." + name + ".partial", ".OTHER.json.Ab3dE9", name, "index.json"};
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(WorkspaceStoreTest, IndexThatCannotBeReadIsMovedAsideToo) {
    // A folder where the index should be cannot be opened as a file.
    ASSERT_TRUE(QDir().mkpath(indexPath()));
    writeFile(indexPath() + "/inside", "kept");

    const auto store = open();

    EXPECT_EQ(store->workspaces().first().name, "Personal");
    EXPECT_EQ(contents(indexPath() + ".unreadable-20261217T051500Z/inside"), "kept");
    EXPECT_EQ(QJsonDocument::fromJson(contents(indexPath())).object().value("workspaces").toArray().size(), 1);
}

TEST_F(WorkspaceStoreTest, EmptyIndexIsReplacedWithoutKeepingIt) {
    writeFile(indexPath(), json({{"workspaces", QJsonArray()}}));

    const auto store = open();

    EXPECT_EQ(store->workspaces().first().name, "Personal");
    EXPECT_EQ(QDir(store->directoryPath()).entryList(QDir::Files), QStringList{"index.json"});
}

TEST_F(WorkspaceStoreTest, ChangesSurviveAReopen) {
    auto store = open();
    auto created = store->create(folder("api"));
    ASSERT_TRUE(created);
    clock.advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(store->activate(created->id));
    ASSERT_TRUE(store->rename(created->id, "Backend"));

    const auto reopened = open();

    EXPECT_EQ(reopened->workspaces(), store->workspaces());
    EXPECT_EQ(reopened->activeWorkspaceID(), created->id);
    EXPECT_EQ(reopened->workspaces()[1].lastOpenedAt, kStart.addMSecs(1500));
}

TEST_F(WorkspaceStoreTest, CreateRefusesWhatIsNotAnExistingFolder) {
    const QString regularFile = root.filePath("notes.txt");
    writeFile(regularFile, "x");
    QFile::link(root.filePath("nowhere"), root.filePath("dangling"));
    auto store = open();
    const QByteArray index = contents(indexPath());
    int changed = 0;
    QObject::connect(store.get(), &WorkspaceStore::workspacesChanged, [&changed] { ++changed; });

    for (const QString& path : {regularFile, root.filePath("missing"), QStringLiteral("relative/folder"), QString(),
                                root.filePath("dangling"), root.path() + QChar(u'\0') + "x"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(store->create(path, "Anything"), std::unexpected(WorkspaceStoreError::invalidFolder()));
    }
    EXPECT_EQ(store->workspaces().size(), 1);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(contents(indexPath()), index);
}

TEST_F(WorkspaceStoreTest, CreateRefusesTheRootAndTheKernelsFoldersButTakesAProjectFolder) {
    auto store = open();
    const QByteArray index = contents(indexPath());
    const QString linkToRoot = root.filePath("everything");
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), linkToRoot));
    for (const QString& path :
         {QStringLiteral("/"), QStringLiteral("/proc"),
          QStringLiteral("/proc/%1").arg(QCoreApplication::applicationPid()), QStringLiteral("/proc/self/cwd/.."),
          QStringLiteral("/sys/kernel"), QStringLiteral("/dev"), linkToRoot}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(store->create(path, std::nullopt), std::unexpected(WorkspaceStoreError::systemFolder()));
    }
    EXPECT_EQ(store->workspaces().size(), 1);
    EXPECT_EQ(contents(indexPath()), index);
    EXPECT_TRUE(store->create(folder("project"), std::nullopt).has_value());
}

TEST_F(WorkspaceStoreTest, CreateRefusesAFolderTheUserCannotEnter) {
    // File modes do not bind the superuser, whose own home /root is.
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    auto store = open();
    for (const QString& path : {QStringLiteral("/root"), folder("locked")}) {
        SCOPED_TRACE(path.toStdString());
        if (path != QStringLiteral("/root")) {
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
        }
        EXPECT_EQ(store->create(path, std::nullopt), std::unexpected(WorkspaceStoreError::systemFolder()));
    }
    EXPECT_EQ(store->workspaces().size(), 1);
}

TEST_F(WorkspaceStoreTest, CreateRefusesAFolderAnotherWorkspaceHasThroughALink) {
    auto store = open();
    const QString api = folder("api");
    ASSERT_TRUE(store->create(api, "Api"));
    ASSERT_TRUE(QFile::link(api, root.filePath("api-link")));

    for (const QString& path : {root.filePath("api-link"), api + "/", root.filePath("home/../api"), api + "/./"}) {
        SCOPED_TRACE(path.toStdString());
        const auto created = store->create(path, "Other");
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error(), WorkspaceStoreError::duplicateFolder("Api"));
        EXPECT_EQ(describe(created.error()), "That folder already belongs to the Api workspace.");
    }
    // Folder before name: a taken folder is reported even when the name is bad too.
    EXPECT_EQ(store->create(api, "  ").error().kind(), WorkspaceStoreError::Kind::duplicateFolder);
}

TEST_F(WorkspaceStoreTest, CreateNamesTheWorkspaceByTheRules) {
    const QString combining = QString::fromUtf8("e\u0301");  // one character, two code points
    const struct {
        const char* name;
        QString folderName;
        std::optional<QString> given;
        std::expected<QString, WorkspaceStoreError> expected;
    } cases[] = {
        {"the folder's name", "proj", std::nullopt, "proj"},
        {"a given name", "proj2", "Backend", "Backend"},
        {"trimmed", "proj3", " \n\tBackend 2 \u2028", "Backend 2"},
        {"blank given name", "proj4", "   ", std::unexpected(WorkspaceStoreError::emptyName())},
        {"empty given name", "proj5", "", std::unexpected(WorkspaceStoreError::emptyName())},
        {"another case", "proj6", "api", std::unexpected(WorkspaceStoreError::duplicateName("API"))},
        {"other diacritics", "proj7", "cafe",
         std::unexpected(WorkspaceStoreError::duplicateName(QString::fromUtf8("Caf\u00e9")))},
        {"100 characters", "proj8", QString(100, 'x'), QString(80, 'x')},
        {"same first 80", "proj9", QString(80, 'x') + "y",
         std::unexpected(WorkspaceStoreError::duplicateName(QString(80, 'x')))},
        {"80 user-perceived characters", "proj10", combining.repeated(90), combining.repeated(80)},
        {"a folder named like a workspace", "api", std::nullopt,
         std::unexpected(WorkspaceStoreError::duplicateName("API"))},
    };
    auto store = open();
    ASSERT_TRUE(store->create(folder("upper"), "API"));
    ASSERT_TRUE(store->create(folder("cafe"), QString::fromUtf8("Caf\u00e9")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto created = store->create(folder(c.folderName), c.given);
        ASSERT_EQ(created.has_value(), c.expected.has_value());
        if (created) {
            EXPECT_EQ(created->name, *c.expected);
        } else {
            EXPECT_EQ(created.error(), c.expected.error());
        }
    }
    EXPECT_EQ(describe(WorkspaceStoreError::duplicateName("API")), "A workspace named API already exists.");
}

// A name with a character that could break a line or a quoted field, or reorder what a
// reader sees, is refused on create and rename with nothing stored; a name taken from a
// folder leaves such characters out instead.
TEST_F(WorkspaceStoreTest, NamesRefuseControlAndBidirectionalCharacters) {
    const struct {
        const char* label;
        QString name;
    } unsafe[] = {
        {"NUL", QStringLiteral("Api") + QChar(u'\0') + QStringLiteral("x")},
        {"escape", QStringLiteral("Api\x1b[31mred")},
        {"line feed", QStringLiteral("Api\n\"status\":\"succeeded")},
        {"carriage return", QStringLiteral("Api\rWeb")},
        {"tab", QStringLiteral("Api\tWeb")},
        {"delete", QStringLiteral("Api\x7fWeb")},
        {"next line", QStringLiteral("Api\u0085Web")},
        {"line separator", QStringLiteral("Api\u2028Web")},
        {"paragraph separator", QStringLiteral("Api\u2029Web")},
        {"right-to-left override", QStringLiteral("Api\u202Egnp.exe")},
        {"left-to-right embedding", QStringLiteral("\u202AApi")},
        {"right-to-left isolate", QStringLiteral("Api\u2067Web\u2069")},
        {"first strong isolate", QStringLiteral("\u2068Api")},
        {"right-to-left mark", QStringLiteral("Api\u200F")},
        {"Arabic letter mark", QStringLiteral("Api\u061C")},
    };
    auto store = open();
    const auto api = store->create(folder("api"), "Api");
    ASSERT_TRUE(api);
    const QByteArray indexBefore = contents(indexPath());
    for (const auto& c : unsafe) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(store->create(folder("other"), c.name), std::unexpected(WorkspaceStoreError::unsafeName()));
        EXPECT_EQ(store->rename(api->id, c.name), std::unexpected(WorkspaceStoreError::unsafeName()));
    }
    EXPECT_EQ(store->workspaces().size(), 2);
    EXPECT_EQ(store->workspace(api->id)->name, "Api");
    EXPECT_EQ(contents(indexPath()), indexBefore);
    EXPECT_EQ(describe(WorkspaceStoreError::unsafeName()),
              "A workspace name can't contain line breaks, tabs, other control characters or text-direction "
              "controls. Nothing was changed; choose a name without them.");

    // Joiners and marks that build ordinary characters stay allowed.
    const QString family = QString::fromUtf8("Team \U0001F469\u200D\U0001F4BB caf\u00E9 e\u0301");
    const auto joined = store->create(folder("team"), family);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->name, family);

    const auto fromFolder = store->create(folder(QStringLiteral("new\nline\x1b\u202Eproj")));
    ASSERT_TRUE(fromFolder);
    EXPECT_EQ(fromFolder->name, "newlineproj");
    const auto onlyControls = store->create(folder(QStringLiteral("\n\u202E\x1b")));
    ASSERT_TRUE(onlyControls);
    EXPECT_EQ(onlyControls->name, "Workspace");
}

TEST_F(WorkspaceStoreTest, CreateAppendsWithoutActivating) {
    auto store = open();
    store->setShowingGallery(true);
    const QUuid active = *store->activeWorkspaceID();
    int changed = 0;
    QObject::connect(store.get(), &WorkspaceStore::workspacesChanged, [&changed] { ++changed; });
    int activeChanged = 0;
    QObject::connect(store.get(), &WorkspaceStore::activeWorkspaceIDChanged, [&activeChanged] { ++activeChanged; });
    clock.advance(std::chrono::seconds(5));

    const auto created = store->create(folder("proj") + "/../proj/");

    ASSERT_TRUE(created);
    EXPECT_EQ(store->workspaces().last(), *created);
    EXPECT_EQ(created->folderPath, root.filePath("proj"));
    EXPECT_EQ(created->createdAt, kStart.addSecs(5));
    EXPECT_EQ(created->lastOpenedAt, created->createdAt);
    EXPECT_EQ(store->activeWorkspaceID(), active);
    EXPECT_TRUE(store->isShowingGallery());
    EXPECT_FALSE(QFile::exists(store->canvasFilePath(created->id)));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(activeChanged, 0);
    EXPECT_EQ(QJsonDocument::fromJson(contents(indexPath())).object().value("workspaces").toArray().size(), 2);
}

TEST_F(WorkspaceStoreTest, ActivateOpensAKnownWorkspaceOnly) {
    auto store = open();
    const auto api = store->create(folder("api"), "Api");
    ASSERT_TRUE(api);
    store->setShowingGallery(true);
    const QByteArray index = contents(indexPath());
    const QList<QuillmereWorkspace> before = store->workspaces();

    for (const QUuid& unknown : {QUuid::createUuid(), QUuid()}) {
        EXPECT_EQ(store->activate(unknown), std::unexpected(WorkspaceStoreError::workspaceNotFound()));
    }
    EXPECT_EQ(store->workspaces(), before);
    EXPECT_TRUE(store->isShowingGallery());
    EXPECT_EQ(contents(indexPath()), index);
    EXPECT_EQ(describe(WorkspaceStoreError::workspaceNotFound()), "That workspace no longer exists.");

    int activeChanged = 0;
    QObject::connect(store.get(), &WorkspaceStore::activeWorkspaceIDChanged, [&activeChanged] { ++activeChanged; });
    int galleryChanged = 0;
    QObject::connect(store.get(), &WorkspaceStore::isShowingGalleryChanged, [&galleryChanged] { ++galleryChanged; });
    clock.advance(std::chrono::minutes(3));
    ASSERT_TRUE(store->activate(api->id));
    EXPECT_EQ(store->activeWorkspaceID(), api->id);
    EXPECT_EQ(store->activeWorkspace()->lastOpenedAt, kStart.addSecs(180));
    EXPECT_FALSE(store->isShowingGallery());
    EXPECT_EQ(activeChanged, 1);
    EXPECT_EQ(galleryChanged, 1);
    EXPECT_EQ(QJsonDocument::fromJson(contents(indexPath())).object().value("activeWorkspaceID").toString(),
              workspaceIdText(api->id));

    // Again: the time is refreshed and the index rewritten.
    clock.advance(std::chrono::minutes(1));
    ASSERT_TRUE(store->activate(api->id));
    EXPECT_EQ(store->activeWorkspace()->lastOpenedAt, kStart.addSecs(240));
    EXPECT_EQ(store->recentWorkspaces().first().id, api->id);
}

TEST_F(WorkspaceStoreTest, RenameKeepsNamesUnique) {
    auto store = open();
    const auto api = store->create(folder("api"), "API");
    ASSERT_TRUE(api);
    const QUuid personal = store->workspaces().first().id;

    const auto ownCase = store->rename(api->id, " api ");
    ASSERT_TRUE(ownCase);
    EXPECT_EQ(ownCase->name, "api");
    EXPECT_EQ(store->workspace(api->id)->name, "api");
    EXPECT_EQ(ownCase->folderPath, api->folderPath);

    EXPECT_EQ(store->rename(personal, "API"), std::unexpected(WorkspaceStoreError::duplicateName("api")));
    EXPECT_EQ(store->rename(personal, "\n"), std::unexpected(WorkspaceStoreError::emptyName()));
    EXPECT_EQ(store->rename(QUuid::createUuid(), "New"), std::unexpected(WorkspaceStoreError::workspaceNotFound()));
    EXPECT_EQ(store->workspace(personal)->name, "Personal");
    EXPECT_EQ(describe(WorkspaceStoreError::emptyName()), "Give the workspace a name.");
}

TEST_F(WorkspaceStoreTest, DeleteKeepsTheLastWorkspace) {
    auto store = open();
    const QUuid personal = store->workspaces().first().id;
    for (const QUuid& id : {personal, QUuid::createUuid()}) {
        const auto deleted = store->deleteRecord(id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), WorkspaceStoreError::cannotDeleteLastWorkspace());
        EXPECT_EQ(describe(deleted.error()), "Keep at least one workspace.");
    }
    ASSERT_TRUE(store->create(folder("api")));
    EXPECT_EQ(store->deleteRecord(QUuid::createUuid()), std::unexpected(WorkspaceStoreError::workspaceNotFound()));
    EXPECT_EQ(store->workspaces().size(), 2);
}

TEST_F(WorkspaceStoreTest, DeletingTheActiveWorkspaceOpensTheMostRecentOther) {
    for (const bool equalTimes : {false, true}) {
        SCOPED_TRACE(equalTimes ? "equal times" : "10:00 and 11:00");
        QDir(support).removeRecursively();
        auto store = open();
        const QUuid personal = store->workspaces().first().id;
        const auto api = store->create(folder("api"), "Api");
        const auto web = store->create(folder("web"), "Web");
        ASSERT_TRUE(api && web);
        const QDate day = kStart.date();
        clock.setNow(QDateTime(day, QTime(11, 0), Qt::UTC));
        ASSERT_TRUE(store->activate(api->id));
        if (!equalTimes) clock.setNow(QDateTime(day, QTime(10, 0), Qt::UTC));
        ASSERT_TRUE(store->activate(personal));
        clock.setNow(QDateTime(day, QTime(12, 0), Qt::UTC));
        ASSERT_TRUE(store->activate(web->id));
        writeFile(store->canvasFilePath(web->id), "{}");

        const auto next = store->deleteRecord(web->id);

        const QUuid expected = equalTimes ? personal : api->id;
        EXPECT_EQ(next, expected);
        EXPECT_EQ(store->activeWorkspaceID(), expected);
        // Opening it by deletion leaves its time as it was.
        EXPECT_EQ(store->workspace(expected)->lastOpenedAt, QDateTime(day, QTime(11, 0), Qt::UTC));
        EXPECT_FALSE(store->workspace(web->id));
        EXPECT_FALSE(QFile::exists(store->canvasFilePath(web->id)));
        EXPECT_TRUE(QFileInfo(root.filePath("web")).isDir());
        clock.setNow(kStart);
    }
}

TEST_F(WorkspaceStoreTest, DeletingAnInactiveWorkspaceKeepsTheActiveOne) {
    auto store = threeWorkspaces();
    const QUuid active = *store->activeWorkspaceID();
    const QUuid docs = store->workspaces()[2].id;
    writeFile(store->canvasFilePath(docs), "{\"nodes\":[]}");
    writeFile(root.filePath("docs/README"), "keep");
    int activeChanged = 0;
    QObject::connect(store.get(), &WorkspaceStore::activeWorkspaceIDChanged, [&activeChanged] { ++activeChanged; });

    EXPECT_EQ(store->deleteRecord(docs), active);

    EXPECT_EQ(store->activeWorkspaceID(), active);
    EXPECT_EQ(activeChanged, 0);
    EXPECT_FALSE(QFile::exists(store->canvasFilePath(docs)));
    EXPECT_EQ(contents(root.filePath("docs/README")), "keep");
    EXPECT_EQ(QJsonDocument::fromJson(contents(indexPath())).object().value("workspaces").toArray().size(), 2);
    // A missing canvas file is no failure.
    EXPECT_TRUE(store->deleteRecord(store->workspaces()[1].id));
}

TEST_F(WorkspaceStoreTest, SummaryCountsTheCardsOfTheCanvasFile) {
    const auto card = [](QJsonValue kind) { return QJsonObject{{"kind", kind}, {"id", "x"}}; };
    const WorkspaceCanvasSummary empty{0, 0, 0, "autoGrid"};
    const struct {
        const char* name;
        std::optional<QByteArray> file;  // none: no file
        WorkspaceCanvasSummary expected;
    } cases[] = {
        {"no canvas file", std::nullopt, empty},
        {"cards of every kind",
         json({{"nodes", QJsonArray{card("terminal"), card("image"), card("browser"), card("image"), card("terminal"),
                                    card("image"), card("note"), card(3), QJsonObject{}}},
               {"layoutMode", "sideBySide"}}),
         {2, 1, 3, "sideBySide"}},
        {"no nodes", json({{"layoutMode", "sideBySide"}}), empty},
        {"a node that is not an object",
         json({{"nodes", QJsonArray{card("terminal"), QJsonValue("terminal")}}, {"layoutMode", "manual"}}), empty},
        {"a layout that is not text",
         json({{"nodes", QJsonArray{card("browser")}}, {"layoutMode", 2}}),
         {0, 1, 0, "autoGrid"}},
        {"agents among the terminals",
         json({{"nodes", QJsonArray{QJsonObject{{"kind", "terminal"}, {"id", "a"}, {"agent", "codex"}},
                                    QJsonObject{{"kind", "terminal"}, {"id", "b"}, {"agent", "shell"}},
                                    QJsonObject{{"kind", "terminal"}, {"id", "c"}, {"agent", "no such agent"}},
                                    QJsonObject{{"kind", "terminal"}, {"id", "d"}, {"agent", "claude"}}}}}),
         {4, 0, 0, "autoGrid", 2}},
        {"not JSON", QByteArray("{\"nodes\":"), empty},
        {"an array", QByteArray("[]"), empty},
    };
    auto store = open();
    const QUuid id = store->workspaces().first().id;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(store->canvasFilePath(id));
        if (c.file) writeFile(store->canvasFilePath(id), *c.file);
        EXPECT_EQ(store->summary(id), c.expected);
    }
    EXPECT_EQ(store->summary(QUuid()), empty);
    EXPECT_EQ(store->summary(QUuid::createUuid()), empty);
}

TEST_F(WorkspaceStoreTest, PayloadListsWorkspacesInStoreOrder) {
    auto store = threeWorkspaces();
    ASSERT_TRUE(store->activate(store->workspaces()[2].id));
    writeFile(store->canvasFilePath(store->workspaces()[0].id),
              json({{"nodes", QJsonArray{QJsonObject{{"kind", "terminal"}}}}, {"layoutMode", "focusStack"}}));

    const QJsonArray payload = store->workspacePayload();

    ASSERT_EQ(payload.size(), 3);
    int active = 0;
    for (qsizetype i = 0; i < payload.size(); ++i) {
        const QJsonObject entry = payload[i].toObject();
        const QuillmereWorkspace& workspace = store->workspaces()[i];
        EXPECT_EQ(entry.value("id").toString(), workspaceIdText(workspace.id).left(8));
        EXPECT_EQ(entry.value("name").toString(), workspace.name);
        EXPECT_EQ(entry.value("folder").toString(), workspace.folderPath);
        active += entry.value("active").toBool() ? 1 : 0;
    }
    EXPECT_TRUE(payload[2].toObject().value("active").toBool());
    EXPECT_EQ(payload[0].toObject(), (QJsonObject{{"id", workspaceIdText(store->workspaces()[0].id).left(8)},
                                                  {"name", "Api"},
                                                  {"folder", root.filePath("api")},
                                                  {"active", false},
                                                  {"terminals", 1},
                                                  {"browsers", 0},
                                                  {"captures", 0},
                                                  {"layout", "focusStack"}}));
    EXPECT_EQ(active, 1);
}

TEST_F(WorkspaceStoreTest, OnlyParsedIdsNameFiles) {
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9"));
    EXPECT_EQ(WorkspaceStore::canvasFileName(id), "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9.json");
    EXPECT_EQ(WorkspaceStore::canvasFileName(QUuid()), "");
    const auto store = open();
    EXPECT_EQ(store->canvasFilePath(id), support + "/Workspaces/0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9.json");
    EXPECT_EQ(store->canvasFilePath(QUuid()), "");
    EXPECT_FALSE(store->workspace(QUuid()));

    const struct {
        QString text;
        std::optional<QUuid> expected;
    } cases[] = {
        {"0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9", id},
        {"0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9", id},
        {"{0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9}", std::nullopt},
        {"0A1B2C3D4E5F406182738495A6B7C8D9", std::nullopt},
        {"00000000-0000-0000-0000-000000000000", std::nullopt},
        {"../1B2C3D-4E5F-4061-8273-8495A6B7C8D9", std::nullopt},
        {"0A1B2C3D-4E5F-4061-8273-8495A6B7/../", std::nullopt},
        {"0A1B2C3D-4E5F-4061-8273-8495A6B7C8\\9", std::nullopt},
        {QString("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D") + QChar(u'\0'), std::nullopt},
        {"0A1B2C3D-4E5F-4061-8273-8495A6B7C8D\n", std::nullopt},
        {"0A1B2C3D-4E5F-4061-8273-8495A6B7C8DG", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseWorkspaceId(c.text), c.expected);
    }
}

TEST_F(WorkspaceStoreTest, AFailedWriteKeepsTheChangeAndIsLogged) {
    auto store = open();
    // A folder where the index should be: the atomic rename over it fails.
    ASSERT_TRUE(QFile::remove(indexPath()));
    ASSERT_TRUE(QDir().mkpath(indexPath()));
    const LogCapture log;

    const auto created = store->create(folder("api"), "Api");

    ASSERT_TRUE(created);
    EXPECT_EQ(store->workspaces().size(), 2);
    EXPECT_TRUE(log.lines().join('\n').contains("com.quillmere.app.workspaces event=index_write_failed"));
}

TEST_F(WorkspaceStoreTest, PickedFolderBecomesANewWorkspace) {
    ScriptedFolderPicker picker;
    picker.enqueue(folder("proj"));
    picker.enqueue(std::nullopt);
    auto store = open();

    const std::optional<QString> chosen = QCoro::waitFor(picker.chooseFolder());
    ASSERT_TRUE(chosen);
    const auto created = store->create(*chosen);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, "proj");

    // Cancelled, then nothing more queued: both answer none.
    EXPECT_FALSE(QCoro::waitFor(picker.chooseFolder()));
    EXPECT_FALSE(QCoro::waitFor(picker.chooseFolder()));
    EXPECT_EQ(picker.requests(), 3);
}

TEST(QuillmereWorkspaceTest, FolderDisplayNameIsTheLastComponent) {
    const struct {
        QString path;
        QString expected;
    } cases[] = {{"/src/api", "api"}, {"/src/api/", "api"}, {"/", "/"}, {"", ""}};
    for (const auto& c : cases) {
        QuillmereWorkspace workspace;
        workspace.folderPath = c.path;
        EXPECT_EQ(workspace.folderDisplayName(), c.expected) << c.path.toStdString();
    }
    EXPECT_EQ(describe(WorkspaceStoreError::invalidFolder()), "Choose an existing local folder for this workspace.");
}

}  // namespace
}  // namespace qm::workspacestoretests
