#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>

#include "Core/Execution/BoundFilesystemRead.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Toolkit/FileTools.h"
#include "Orchestrator/Toolkit/FileToolsFixture.h"

namespace qm::filetoolstests {

namespace {

using Kind = BoundFilesystemEntry::Kind;
using Request = RecordingFileLauncher::Request;
using test::FileToolsFixture;

QStringList texts(const QJsonValue& value) {
    QStringList out;
    for (const QJsonValue& item : value.toArray()) out << item.toString();
    return out;
}

class FileToolsTest : public FileToolsFixture {
protected:
    // The arguments the gate writes for an entry it bound.
    QJsonObject bound(const QString& relative, Kind kind) {
        const auto entry = BoundFilesystemRead::bind(at(relative), kind);
        EXPECT_TRUE(entry) << relative.toStdString();
        if (!entry) return {};
        return {{"path", relative},
                {GateKeys::kFsPath, entry->canonicalPath},
                {GateKeys::kFsDevice, QString::number(entry->device)},
                {GateKeys::kFsInode, QString::number(entry->inode)},
                {GateKeys::kFsKind, BoundFilesystemEntry::rawValue(kind)}};
    }

    QStringList trashInfos() const {
        QStringList names;
        QDirIterator it(home + "/.local/share/Trash/info", {"*.trashinfo"}, QDir::Files);
        while (it.hasNext()) names << it.nextFileInfo().fileName();
        return names;
    }
};

TEST_F(FileToolsTest, ListsFortyVisibleNamesOfTheBoundFolder) {
    for (int i = 0; i < 100; ++i) write(QStringLiteral("Many/item-%1").arg(i, 3, 10, QChar(u'0')));
    write("Many/.secret");
    const QJsonObject listed = call(ToolName::listFolder, bound("Many", Kind::directory));
    const QStringList entries = texts(listed.value("entries"));
    EXPECT_EQ(listed.value("folder").toString(), at("Many"));
    EXPECT_EQ(entries.size(), 40);
    EXPECT_FALSE(entries.contains(".secret"));
    EXPECT_TRUE(std::ranges::is_sorted(entries));

    QJsonObject unbound = bound("Many", Kind::directory);
    unbound.remove(GateKeys::kFsInode);
    EXPECT_EQ(call(ToolName::listFolder, unbound),
              (QJsonObject{{"error", "The folder's bound filesystem identity is missing."}}));
}

TEST_F(FileToolsTest, ReadsTheBoundFileAsDataOnly) {
    write("long.txt", QByteArray(4001, 'a'));
    write("odd.txt", "line one\x1b[31m\nta\tb\u202Eevil\r\n");
    write("big.txt", QByteArray(2'000'001, 'b'));
    write("binary.txt", QByteArray("\xff\xfe\x00", 3));
    const QString marker = QStringLiteral("\n…(truncated)");
    EXPECT_EQ(marker.toUtf8().size(), 15);
    struct Case {
        const char* file;
        QJsonObject expected;
    } cases[] = {
        {"long.txt", {{"content", QString(4000, u'a') + marker}}},
        {"odd.txt", {{"content", "line one[31m\nta\tbevil\n"}}},
        {"big.txt", {{"error", "That file isn't readable UTF-8 text (or is too large)."}}},
        {"binary.txt", {{"error", "That file isn't readable UTF-8 text (or is too large)."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(ToolName::readFile, bound(c.file, Kind::regularFile)), c.expected) << c.file;
}

TEST_F(FileToolsTest, ReadsNothingOfAFileSwappedAfterBinding) {
    write("note.txt", "approved");
    const QJsonObject args = bound("note.txt", Kind::regularFile);
    // The old file stays elsewhere, so its inode cannot be handed to the new one.
    ASSERT_TRUE(QFile::rename(at("note.txt"), at("moved-away.txt")));
    write("note.txt", "swapped in");
    EXPECT_EQ(call(ToolName::readFile, args),
              (QJsonObject{{"error",
                            "The approved file changed before it could be read. Ask again using its current "
                            "path."},
                           {"status", "failed"}}));
}

TEST_F(FileToolsTest, ManagesFilesThroughTheTransactionalOperation) {
    write("a.txt", "A");
    write("b.txt", "B");
    write("c.txt", "C");
    write("d.txt", "D");
    write("Archive/keep.txt", "K");
    struct Case {
        const char* name;
        QJsonObject args;
        QString status;
        QString nowAt;
        QString mustExist;
        QString mustBeGone;
    } cases[] = {
        {"rename in place",
         {{"action", "rename"}, {"path", "~/a.txt"}, {"destination", "renamed.txt"}},
         "succeeded",
         "~/renamed.txt",
         "renamed.txt",
         "a.txt"},
        {"rename with a folder moves",
         {{"action", "rename"}, {"path", "~/b.txt"}, {"destination", "~/Archive/b2.txt"}},
         "succeeded",
         "~/Archive/b2.txt",
         "Archive/b2.txt",
         "b.txt"},
        {"move into a folder",
         {{"action", "move"}, {"path", "~/c.txt"}, {"destination", "~/Archive"}},
         "succeeded",
         "~/Archive/c.txt",
         "Archive/c.txt",
         "c.txt"},
        {"copy keeps the source",
         {{"action", "copy"}, {"path", "~/d.txt"}, {"destination", "~/d-copy.txt"}},
         "succeeded",
         "~/d-copy.txt",
         "d.txt",
         ""},
    };
    for (const Case& c : cases) {
        const QJsonObject result = call(ToolName::fileManage, c.args);
        EXPECT_EQ(result.value("status").toString(), c.status) << c.name;
        EXPECT_TRUE(result.value("verified").toBool()) << c.name;
        EXPECT_EQ(result.value("now_at").toString(), c.nowAt) << c.name;
        EXPECT_TRUE(QFileInfo::exists(at(c.mustExist))) << c.name;
        if (!c.mustBeGone.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(at(c.mustBeGone))) << c.name;
        }
    }

    const QJsonObject refused = call(
        ToolName::fileManage, {{"action", "move"}, {"path", "~/renamed.txt"}, {"destination", "~/Archive/keep.txt"}});
    EXPECT_EQ(refused.value("status").toString(), "failed");
    EXPECT_TRUE(refused.value("verified").toBool());
    EXPECT_FALSE(refused.value("destination_committed").toBool());
    EXPECT_FALSE(refused.value("error").toString().isEmpty());
    QFile kept(at("Archive/keep.txt"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "K");
    EXPECT_TRUE(QFileInfo::exists(at("renamed.txt")));
}

TEST_F(FileToolsTest, AnswersFileActionsItCannotCarryOut) {
    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
    } cases[] = {
        {"no source",
         {{"action", "move"}, {"path", "~/ghost.txt"}, {"destination", "~/x"}},
         {{"error", "No file at ~/ghost.txt."}}},
        {"no destination", {{"action", "copy"}, {"path", "~"}}, {{"error", "I need the destination."}}},
        {"empty destination",
         {{"action", "copy"}, {"path", "~"}, {"destination", ""}},
         {{"error", "I need the destination."}}},
        {"unknown action", {{"action", "Shred"}, {"path", "~"}}, {{"error", "Unknown file action shred."}}},
        {"missing path", {{"action", "copy"}}, {{"error", "I need the action and the path."}}},
        {"NUL in the path",
         {{"action", "new_folder"}, {"path", QStringLiteral("~/a%1b").arg(QChar(u'\0'))}},
         {{"error", "A file path can't hold a NUL character."}}},
    };
    for (const Case& c : cases) EXPECT_EQ(call(ToolName::fileManage, c.args), c.expected) << c.name;
    EXPECT_FALSE(QFileInfo::exists(at("a")));
}

TEST_F(FileToolsTest, CreatesFoldersAndCountsAnExistingOneAsCreated) {
    for (int round = 0; round < 2; ++round) {
        const QJsonObject created =
            call(ToolName::fileManage, {{"action", "new_folder"}, {"path", "~/Projects/new/deep"}});
        EXPECT_EQ(created,
                  (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"created", "~/Projects/new/deep"}}))
            << round;
    }
    EXPECT_TRUE(QFileInfo(at("Projects/new/deep")).isDir());
    EXPECT_EQ(call(ToolName::fileManage, {{"action", "new_folder"}, {"path", "~/Later"}}, cancelledToken())
                  .value("status")
                  .toString(),
              "cancelled");
    EXPECT_FALSE(QFileInfo::exists(at("Later")));
}

TEST_F(FileToolsTest, TrashesIntoTheFreedesktopTrash) {
    write("old.log", "bye");
    EXPECT_EQ(call(ToolName::trashFile, {{"path", "~/old.log"}}),
              (QJsonObject{{"status", "succeeded"}, {"verified", true}, {"note", "Moved to Trash (recoverable)."}}));
    EXPECT_FALSE(QFileInfo::exists(at("old.log")));
    EXPECT_EQ(trashInfos(), QStringList{"old.log.trashinfo"});
    EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/Trash/files/old.log"));

    EXPECT_EQ(call(ToolName::trashFile, {{"path", "~/missing.txt"}}),
              (QJsonObject{{"error", "No file at ~/missing.txt."}}));
    EXPECT_EQ(call(ToolName::trashFile, {}), (QJsonObject{{"error", "Which file should I trash?"}}));
}

TEST_F(FileToolsTest, OpensDocumentsAndOnlyRevealsWhatWouldLaunch) {
    write("report.pdf");
    write("install.sh", "#!/bin/sh\n");
    write("Tool.AppImage");
    const QString pdf = at("report.pdf");
    struct Case {
        const char* name;
        QJsonObject args;
        QJsonObject expected;
        QList<Request> requests;
    } cases[] = {
        {"document opens",
         {{"path", "~/report.pdf"}},
         {{"status", "pending"},
          {"verified", false},
          {"opened", "report.pdf"},
          {"note", "The computer accepted the open request; the destination app's state was not read back."}},
         {{Request::Kind::open, pdf}}},
        {"reveal asked",
         {{"path", "~/report.pdf"}, {"reveal", true}},
         {{"status", "uncertain"},
          {"verified", false},
          {"opened", "report.pdf"},
          {"note", "Files was asked to reveal the file, but its selection was not verified."}},
         {{Request::Kind::reveal, pdf}}},
        {"script revealed instead",
         {{"path", "~/install.sh"}},
         {{"status", "pending"},
          {"verified", false},
          {"file", "install.sh"},
          {"opened", false},
          {"note",
           "That's an app or installer, so I revealed it in Files instead of launching it — the user can open "
           "it themselves if they trust it."}},
         {{Request::Kind::reveal, at("install.sh")}}},
        {"missing", {{"path", "~/gone.pdf"}}, {{"error", "No file at ~/gone.pdf."}}, {}},
    };
    for (const Case& c : cases) {
        launcher->requests.clear();
        EXPECT_EQ(call(ToolName::openFile, c.args), c.expected) << c.name;
        EXPECT_EQ(launcher->requests, c.requests) << c.name;
    }
    launcher->requests.clear();
    launcher->accepts = false;
    EXPECT_EQ(call(ToolName::openFile, {{"path", "~/report.pdf"}}),
              (QJsonObject{{"error", "The computer could not open report.pdf."}}));
    EXPECT_EQ(call(ToolName::openFile, {{"path", "~/report.pdf"}}, cancelledToken()).value("status").toString(),
              "cancelled");
    EXPECT_EQ(launcher->requests.size(), 1);
}

TEST_F(FileToolsTest, NewestDownloadThatWouldLaunchIsRevealedNotOpened) {
    EXPECT_EQ(call(ToolName::latestDownload, {}).value("error").toString().startsWith("Couldn't read Downloads: "),
              true);
    ASSERT_TRUE(QDir(home).mkpath("Downloads"));
    EXPECT_EQ(call(ToolName::latestDownload, {}), (QJsonObject{{"error", "The Downloads folder is empty."}}));

    write("Downloads/paper.pdf", "x", 600);
    write("Downloads/.partial", "x", 0);
    EXPECT_EQ(call(ToolName::latestDownload, {}), (QJsonObject{{"file", "paper.pdf"}, {"opened", false}}));
    EXPECT_EQ(call(ToolName::latestDownload, {{"open", true}}),
              (QJsonObject{{"status", "pending"},
                           {"verified", false},
                           {"file", "paper.pdf"},
                           {"opened", true},
                           {"note",
                            "The computer accepted the open request; the destination app's state was not "
                            "read back."}}));

    write("Downloads/Editor-1.2.AppImage", "ELF", 60);
    launcher->requests.clear();
    const QJsonObject revealed = call(ToolName::latestDownload, {{"open", true}});
    EXPECT_EQ(revealed.value("status").toString(), "pending");
    EXPECT_EQ(revealed.value("file").toString(), "Editor-1.2.AppImage");
    EXPECT_FALSE(revealed.value("opened").toBool());
    EXPECT_EQ(launcher->requests, (QList<Request>{{Request::Kind::reveal, at("Downloads/Editor-1.2.AppImage")}}));
}

TEST_F(FileToolsTest, RecentFilesComeFromTheRecentlyUsedList) {
    write("Docs/today.txt");
    write("Docs/earlier.txt");
    write("Docs/last-week.txt");
    write("code/node_modules/pkg/index.js");
    ASSERT_TRUE(QDir(home).mkpath("Docs/Folder"));
    const auto stamp = [this](qint64 secondsAgo) {
        return clock.now().addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
    };
    const auto entry = [&](const QString& relative, qint64 secondsAgo) {
        return QStringLiteral("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"></bookmark>\n")
            .arg(QUrl::fromLocalFile(at(relative)).toString(), stamp(secondsAgo));
    };
    const QString xbel = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n" +
                         entry("Docs/earlier.txt", 7200) + entry("Docs/today.txt", 1800) +
                         entry("Docs/last-week.txt", 7 * 86400) + entry("code/node_modules/pkg/index.js", 60) +
                         entry("Docs/Folder", 60) + entry("Docs/deleted.txt", 60) + "</xbel>\n";
    write(".local/share/recently-used.xbel", xbel.toUtf8());
    struct Case {
        qint64 hours;
        QJsonObject expected;
    } cases[] = {
        {24, {{"results", QJsonArray{"~/Docs/today.txt", "~/Docs/earlier.txt"}}}},
        {0, {{"results", QJsonArray{"~/Docs/today.txt"}}}},
        {500, {{"results", QJsonArray{"~/Docs/today.txt", "~/Docs/earlier.txt"}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(call(ToolName::recentFiles, {{"hours", c.hours}}), c.expected) << c.hours;
    clock.setNow(clock.now().addDays(30));
    EXPECT_EQ(call(ToolName::recentFiles, {}),
              (QJsonObject{{"results", QJsonArray{}}, {"note", "Nothing used in the last 24h."}}));
}

TEST(FileToolsLaunchRiskTest, TellsProgramsAndInstallersFromDocuments) {
    QTemporaryDir dir;
    const QString tool = dir.filePath("tool");
    test::writeDatedFile(tool, "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    test::writeDatedFile(dir.filePath("README"), "plain");
    ASSERT_TRUE(QDir(dir.path()).mkpath("Folder"));
    const struct {
        QString path;
        bool risky;
    } cases[] = {
        {tool, true},
        {dir.filePath("README"), false},
        {dir.filePath("Folder"), false},
        {dir.filePath("script.PY"), true},
        {dir.filePath("app.desktop"), true},
        {dir.filePath("pkg.deb"), true},
        {dir.filePath("Image.AppImage"), true},
        {dir.filePath("photo.jpeg"), false},
        {dir.filePath("missing"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileTools::isRiskyToLaunch(c.path), c.risky) << c.path.toStdString();
}

}  // namespace
}  // namespace qm::filetoolstests
