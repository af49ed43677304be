#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Execution/BoundFilesystemRead.h"
#include "Support/TestSupport.h"

using namespace std::chrono_literals;

namespace qm {
namespace {

using EntryKind = BoundFilesystemEntry::Kind;
using TextOutcome = BoundFilesystemRead::TextOutcome;
using DirectoryOutcome = BoundFilesystemRead::DirectoryOutcome;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

namespace BoundFilesystemRead {
static void PrintTo(const TextOutcome& outcome, std::ostream* out) {
    *out << "{case " << int(outcome.kind) << ", \"" << outcome.value.toStdString() << "\"}";
}
static void PrintTo(const DirectoryOutcome& outcome, std::ostream* out) {
    *out << "{case " << int(outcome.kind) << ", [" << outcome.entries.join(QLatin1Char(',')).toStdString() << "], \""
         << outcome.reason.toStdString() << "\"}";
}
}  // namespace BoundFilesystemRead

namespace {

class BoundFilesystemReadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString& name) const { return folder.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return file.fileName();
    }

    QString makeFolder(const QString& name) const {
        EXPECT_TRUE(QDir().mkpath(path(name)));
        return path(name);
    }

    BoundFilesystemEntry bound(const QString& name, EntryKind kind) const {
        const auto entry = BoundFilesystemRead::bind(path(name), kind);
        EXPECT_TRUE(entry.has_value()) << name.toStdString();
        return entry.value_or(BoundFilesystemEntry{});
    }

    QTemporaryDir folder;
};

TEST_F(BoundFilesystemReadTest, BindsOnlyAnObjectOfTheAskedKindAtItsCanonicalPath) {
    write(QStringLiteral("note.txt"), "hello");
    makeFolder(QStringLiteral("docs"));
    ASSERT_EQ(::symlink(path(QStringLiteral("note.txt")).toUtf8().constData(),
                        path(QStringLiteral("link")).toUtf8().constData()),
              0);

    const auto viaLink = BoundFilesystemRead::bind(path(QStringLiteral("link")), EntryKind::regularFile);
    ASSERT_TRUE(viaLink.has_value());
    EXPECT_EQ(viaLink->canonicalPath, QDir(folder.path()).canonicalPath() + QStringLiteral("/note.txt"));
    EXPECT_EQ(*viaLink, bound(QStringLiteral("docs/../note.txt"), EntryKind::regularFile));

    EXPECT_FALSE(BoundFilesystemRead::bind(path(QStringLiteral("docs")), EntryKind::regularFile).has_value());
    EXPECT_FALSE(BoundFilesystemRead::bind(path(QStringLiteral("note.txt")), EntryKind::directory).has_value());
    EXPECT_FALSE(BoundFilesystemRead::bind(path(QStringLiteral("missing")), EntryKind::regularFile).has_value());
    // A FIFO is neither kind, and binding it never opens it.
    ASSERT_EQ(::mkfifo(path(QStringLiteral("pipe")).toUtf8().constData(), 0600), 0);
    EXPECT_FALSE(BoundFilesystemRead::bind(path(QStringLiteral("pipe")), EntryKind::regularFile).has_value());
    // Cut at the NUL, the path would name the note instead.
    EXPECT_FALSE(BoundFilesystemRead::bind(path(QStringLiteral("note.txt")) + QChar(u'\0') + QStringLiteral("/x"),
                                           EntryKind::regularFile)
                     .has_value());
}

TEST_F(BoundFilesystemReadTest, AnEmptyPathOrATildeIsTheHomeFolder) {
    write(QStringLiteral("note.txt"), "hi");
    const QByteArray previousHome = qgetenv("HOME");
    qputenv("HOME", folder.path().toUtf8());
    const auto home = BoundFilesystemRead::bind(QString(), EntryKind::directory);
    const auto homeAsFile = BoundFilesystemRead::bind(QString(), EntryKind::regularFile);
    const auto inHome = BoundFilesystemRead::bind(QStringLiteral("~/note.txt"), EntryKind::regularFile);
    qputenv("HOME", previousHome);

    ASSERT_TRUE(home.has_value());
    EXPECT_EQ(home->canonicalPath, QDir(folder.path()).canonicalPath());
    EXPECT_FALSE(homeAsFile.has_value());
    ASSERT_TRUE(inHome.has_value());
    EXPECT_EQ(inHome->canonicalPath, QDir(folder.path()).canonicalPath() + QStringLiteral("/note.txt"));
}

TEST_F(BoundFilesystemReadTest, ReadsValidUtf8UpToTheLimitAndNothingElse) {
    const struct {
        QByteArray bytes;
        qint64 limit;
        TextOutcome expected;
    } cases[] = {
        {"exactly ten", 11, {TextOutcome::Case::text, QStringLiteral("exactly ten")}},
        {"exactly ten", 10, {TextOutcome::Case::notReadableText}},
        {"", 0, {TextOutcome::Case::text, QString()}},
        {"caf\xc3\xa9 \xe2\x9c\x93", 100, {TextOutcome::Case::text, QStringLiteral("café ✓")}},
        {"\xef\xbb\xbf"
         "bom",
         100,
         {TextOutcome::Case::text, QStringLiteral("\uFEFFbom")}},
        {"bad \xff byte", 100, {TextOutcome::Case::notReadableText}},
        {"overlong \xc0\xaf", 100, {TextOutcome::Case::notReadableText}},
        {"surrogate \xed\xa0\x80", 100, {TextOutcome::Case::notReadableText}},
        {"cut \xe2\x82", 100, {TextOutcome::Case::notReadableText}},
        {QByteArray("\x7f"
                    "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00\x01\x00\x00\x00\xb0\x0c\xa0",
                    26),
         100,
         {TextOutcome::Case::notReadableText}},
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString name = QStringLiteral("file%1").arg(index++);
        write(name, c.bytes);
        EXPECT_EQ(BoundFilesystemRead::readText(bound(name, EntryKind::regularFile), c.limit), c.expected)
            << c.bytes.toStdString();
    }
    makeFolder(QStringLiteral("folder"));
    EXPECT_EQ(BoundFilesystemRead::readText(bound(QStringLiteral("folder"), EntryKind::directory), 100),
              TextOutcome{TextOutcome::Case::notReadableText});
}

TEST_F(BoundFilesystemReadTest, AFileThatIsNoLongerTheBoundOneIsNotRead) {
    // As an editor saves: a new file renamed over the old one. (A file created after
    // the old one is deleted may be given the old inode number back.)
    const auto replaceWithNewFile = [&](const QString& target) {
        QFile file(target + QStringLiteral(".new"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("same name, new inode");
        file.close();
        ASSERT_EQ(::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()), 0);
    };
    const auto replaceWithLink = [&](const QString& target) {
        const QString other = write(QStringLiteral("elsewhere"), "other");
        QFile::remove(target);
        ASSERT_EQ(::symlink(other.toUtf8().constData(), target.toUtf8().constData()), 0);
    };
    const auto remove = [&](const QString& target) { QFile::remove(target); };
    const auto replaceWithFolder = [&](const QString& target) {
        QFile::remove(target);
        QDir().mkpath(target);
    };
    const auto replaceWithFifo = [&](const QString& target) {
        QFile::remove(target);
        ASSERT_EQ(::mkfifo(target.toUtf8().constData(), 0600), 0);
    };
    const struct {
        const char* name;
        std::function<void(const QString&)> swap;
    } cases[] = {{"new file", replaceWithNewFile},
                 {"link", replaceWithLink},
                 {"deleted", remove},
                 {"folder", replaceWithFolder},
                 {"fifo", replaceWithFifo}};
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        write(name, "original");
        const BoundFilesystemEntry entry = bound(name, EntryKind::regularFile);
        c.swap(path(name));
        // A FIFO must not hold the read up waiting for a writer.
        auto reading = std::async(std::launch::async, [entry] { return BoundFilesystemRead::readText(entry, 100); });
        if (reading.wait_for(2s) != std::future_status::ready) {
            const int writer = ::open(path(name).toUtf8().constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.name << ": the read blocked";
        }
        EXPECT_EQ(reading.get(), TextOutcome{TextOutcome::Case::changed}) << c.name;
    }
}

TEST_F(BoundFilesystemReadTest, AFolderAboveTheBoundFileSwappedForALinkToACopyIsNoticed) {
    makeFolder(QStringLiteral("real"));
    write(QStringLiteral("real/note.txt"), "original");
    const BoundFilesystemEntry entry = bound(QStringLiteral("real/note.txt"), EntryKind::regularFile);

    makeFolder(QStringLiteral("lookalike"));
    write(QStringLiteral("lookalike/note.txt"), "original");
    ASSERT_TRUE(QDir(folder.path()).rename(QStringLiteral("real"), QStringLiteral("moved")));
    ASSERT_EQ(::symlink(path(QStringLiteral("lookalike")).toUtf8().constData(),
                        path(QStringLiteral("real")).toUtf8().constData()),
              0);
    EXPECT_EQ(BoundFilesystemRead::readText(entry, 100), TextOutcome{TextOutcome::Case::changed});
}

TEST_F(BoundFilesystemReadTest, ListsVisibleNamesSortedAndBounded) {
    makeFolder(QStringLiteral("hidden"));
    write(QStringLiteral("hidden/.secret"), "");
    write(QStringLiteral("hidden/.profile"), "");
    EXPECT_EQ(BoundFilesystemRead::listDirectory(bound(QStringLiteral("hidden"), EntryKind::directory), 40),
              (DirectoryOutcome{DirectoryOutcome::Case::entries, {}}));

    makeFolder(QStringLiteral("few"));
    for (const char* name : {"b.txt", "A.txt", "c", ".hidden"}) write(QStringLiteral("few/") + QLatin1String(name), "");
    EXPECT_EQ(BoundFilesystemRead::listDirectory(bound(QStringLiteral("few"), EntryKind::directory), 40),
              (DirectoryOutcome{DirectoryOutcome::Case::entries, {"A.txt", "b.txt", "c"}}));

    makeFolder(QStringLiteral("many"));
    QStringList all;
    for (int i = 0; i < 60; ++i) {
        all.append(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
        write(QStringLiteral("many/") + all.last(), "");
    }
    const DirectoryOutcome many =
        BoundFilesystemRead::listDirectory(bound(QStringLiteral("many"), EntryKind::directory), 40);
    ASSERT_EQ(many.kind, DirectoryOutcome::Case::entries);
    ASSERT_EQ(many.entries.size(), 40);
    QStringList sorted = many.entries;
    sorted.sort();
    EXPECT_EQ(many.entries, sorted);
    for (const QString& name : many.entries) EXPECT_TRUE(all.contains(name));
}

TEST_F(BoundFilesystemReadTest, AFolderThatIsNoLongerTheBoundOneIsNotListed) {
    const auto bindFolder = [&](const QString& name) {
        makeFolder(name);
        write(name + QStringLiteral("/inside"), "");
        return bound(name, EntryKind::directory);
    };

    const BoundFilesystemEntry becameFile = bindFolder(QStringLiteral("a"));
    QDir(path(QStringLiteral("a"))).removeRecursively();
    write(QStringLiteral("a"), "now a file");
    EXPECT_EQ(BoundFilesystemRead::listDirectory(becameFile, 40),
              (DirectoryOutcome{DirectoryOutcome::Case::failed, {}, errorText(ENOTDIR)}));

    const BoundFilesystemEntry becameLink = bindFolder(QStringLiteral("b"));
    const BoundFilesystemEntry other = bindFolder(QStringLiteral("c"));
    QDir(path(QStringLiteral("b"))).removeRecursively();
    ASSERT_EQ(::symlink(other.canonicalPath.toUtf8().constData(), path(QStringLiteral("b")).toUtf8().constData()), 0);
    EXPECT_EQ(BoundFilesystemRead::listDirectory(becameLink, 40), DirectoryOutcome{DirectoryOutcome::Case::changed});

    const BoundFilesystemEntry recreated = bindFolder(QStringLiteral("d"));
    ASSERT_TRUE(QDir(folder.path()).rename(QStringLiteral("d"), QStringLiteral("d-old")));
    makeFolder(QStringLiteral("d"));
    EXPECT_EQ(BoundFilesystemRead::listDirectory(recreated, 40), DirectoryOutcome{DirectoryOutcome::Case::changed});

    write(QStringLiteral("file"), "");
    EXPECT_EQ(BoundFilesystemRead::listDirectory(bound(QStringLiteral("file"), EntryKind::regularFile), 40),
              DirectoryOutcome{DirectoryOutcome::Case::changed});
}

TEST_F(BoundFilesystemReadTest, AFolderWithoutReadPermissionFailsWithTheSystemsText) {
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    const BoundFilesystemEntry entry = [&] {
        makeFolder(QStringLiteral("locked"));
        return bound(QStringLiteral("locked"), EntryKind::directory);
    }();
    ::chmod(entry.canonicalPath.toUtf8().constData(), 0);
    const DirectoryOutcome outcome = BoundFilesystemRead::listDirectory(entry, 40);
    ::chmod(entry.canonicalPath.toUtf8().constData(), 0700);
    EXPECT_EQ(outcome, (DirectoryOutcome{DirectoryOutcome::Case::failed, {}, errorText(EACCES)}));
}

}  // namespace
}  // namespace qm
