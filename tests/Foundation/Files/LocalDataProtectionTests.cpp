#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "Foundation/Files/LocalDataProtection.h"

using namespace qm;

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

void setMode(const QString& path, int mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writePlain(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class LocalDataProtectionTest : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString path(const QString& relative) const { return root.filePath(relative); }
};

TEST_F(LocalDataProtectionTest, SecureDirectoryCreatesWholeChainPrivately) {
    setMode(root.path(), 0755);
    ASSERT_TRUE(LocalDataProtection::secureDirectory(path("a/b/c")));
    EXPECT_EQ(modeOf(path("a")), 0700);
    EXPECT_EQ(modeOf(path("a/b")), 0700);
    EXPECT_EQ(modeOf(path("a/b/c")), 0700);
    EXPECT_EQ(modeOf(root.path()), 0755) << "a parent that already existed keeps its mode";
}

TEST_F(LocalDataProtectionTest, SecureDirectoryTightensAnExistingFolder) {
    ASSERT_TRUE(QDir(root.path()).mkdir("open"));
    setMode(path("open"), 0755);
    EXPECT_TRUE(LocalDataProtection::secureDirectory(path("open")));
    EXPECT_EQ(modeOf(path("open")), 0700);
}

TEST_F(LocalDataProtectionTest, SecureDirectoryOverARegularFileFailsAndChangesNothing) {
    writePlain(path("plain"), "keep");
    setMode(path("plain"), 0644);
    for (const QString& target : {path("plain"), path("plain/below")}) {
        auto secured = LocalDataProtection::secureDirectory(target);
        ASSERT_FALSE(secured);
        EXPECT_EQ(secured.error().code, ENOTDIR);
        EXPECT_EQ(secured.error().path, path("plain"));
    }
    EXPECT_EQ(contents(path("plain")), "keep");
    EXPECT_EQ(modeOf(path("plain")), 0644);
    EXPECT_FALSE(describe(LocalDataProtection::secureDirectory(path("plain")).error()).isEmpty());
}

TEST_F(LocalDataProtectionTest, WriteCreatesPrivateFolderAndFile) {
    const QString file = path("new/folder/data.json");
    ASSERT_TRUE(LocalDataProtection::write("{\"a\":1}", file));
    EXPECT_EQ(contents(file), "{\"a\":1}");
    EXPECT_EQ(modeOf(path("new/folder")), 0700);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(QDir(path("new/folder")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"data.json"})
        << "no temporary file is left beside the target";
}

TEST_F(LocalDataProtectionTest, WriteReplacesAnOpenFileWithPrivateContent) {
    const QString file = path("atomic.txt");
    writePlain(file, "old and longer content");
    setMode(file, 0644);
    ASSERT_TRUE(LocalDataProtection::write("new", file));
    EXPECT_EQ(contents(file), "new");
    EXPECT_EQ(modeOf(file), 0600);
}

TEST_F(LocalDataProtectionTest, WriteFailsWhenTheFolderCannotBeMade) {
    writePlain(path("blocker"), "x");
    const QString file = path("blocker/sub/data.json");
    auto written = LocalDataProtection::write("data", file);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, ENOTDIR);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(contents(path("blocker")), "x");
}

TEST_F(LocalDataProtectionTest, FailedAtomicWriteKeepsTheOldFileAndLeavesNoTemporary) {
    // A folder standing at the target makes the final rename fail.
    ASSERT_TRUE(QDir(root.path()).mkpath("target/inner"));
    auto written = LocalDataProtection::write("data", path("target"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().path, path("target"));
    EXPECT_NE(written.error().code, 0);
    EXPECT_TRUE(QFileInfo(path("target/inner")).isDir());
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"target"});
}

TEST_F(LocalDataProtectionTest, ProtectExistingFileTightensAndIgnoresTheRest) {
    writePlain(path("loose"), "x");
    setMode(path("loose"), 0644);
    LocalDataProtection::protectExistingFile(path("loose"));
    EXPECT_EQ(modeOf(path("loose")), 0600);

    LocalDataProtection::protectExistingFile(path("missing"));
    EXPECT_FALSE(QFile::exists(path("missing")));
    LocalDataProtection::protectExistingFile(path("loose/not-a-folder"));  // chmod fails: no effect, no throw
    EXPECT_EQ(modeOf(path("loose")), 0600);
}

TEST_F(LocalDataProtectionTest, LinkedFoldersBelowTheTrustedRootAreRefused) {
    // The link stands at the target's own folder, or at a folder above it; the
    // walk starts at the file-system root, or at the temporary folder.
    const struct {
        const char* what;
        const char* link;
        const char* target;
        bool fromRoot;
    } cases[] = {
        {"folder, walked from /", "linked", "linked/data.json", true},
        {"parent, walked from /", "parent", "parent/below/data.json", true},
        {"folder, walked from the trusted root", "linked", "linked/data.json", false},
        {"parent, walked from the trusted root", "parent", "parent/below/data.json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir place;
        const QString elsewhere = place.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(elsewhere + "/below"));
        setMode(elsewhere, 0755);
        const QString link = place.filePath(c.link);
        ASSERT_TRUE(QFile::link(elsewhere, link));
        const QString target = place.filePath(c.target);
        const QString trustedRoot = c.fromRoot ? QString() : place.path();

        auto written = LocalDataProtection::write("data", target, trustedRoot);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().path, link);
        auto secured = LocalDataProtection::secureDirectory(QFileInfo(target).path(), trustedRoot);
        ASSERT_FALSE(secured);
        EXPECT_EQ(secured.error().path, link);

        EXPECT_EQ(modeOf(elsewhere), 0755);
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"below"});
        EXPECT_TRUE(QDir(elsewhere + "/below").isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    }
}

TEST_F(LocalDataProtectionTest, TheTrustedRootIsTakenAsTheSystemResolvesIt) {
    // A home folder that is itself a link, say.
    ASSERT_TRUE(QDir(root.path()).mkdir("real"));
    ASSERT_TRUE(QFile::link(path("real"), path("home")));
    ASSERT_TRUE(LocalDataProtection::write("data", path("home/support/data.json"), path("home")));
    EXPECT_EQ(contents(path("real/support/data.json")), "data");
    EXPECT_EQ(modeOf(path("real/support")), 0700);

    // A path outside the root is refused.
    auto outside = LocalDataProtection::write("data", path("other/data.json"), path("home"));
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, EINVAL);
    EXPECT_FALSE(QFileInfo::exists(path("other")));
}

TEST_F(LocalDataProtectionTest, WriteReplacesALinkOrFifoAtTheTargetWithoutFollowingIt) {
    const QString outside = path("outside.txt");
    writePlain(outside, "outside");
    setMode(outside, 0644);
    ASSERT_TRUE(QFile::link(outside, path("linked.json")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.json")).constData(), 0644), 0);

    for (const char* name : {"linked.json", "fifo.json"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(LocalDataProtection::write("new", path(name)));
        EXPECT_TRUE(QFileInfo(path(name)).isFile());
        EXPECT_FALSE(QFileInfo(path(name)).isSymLink());
        EXPECT_EQ(contents(path(name)), "new");
        EXPECT_EQ(modeOf(path(name)), 0600);
    }
    EXPECT_EQ(contents(outside), "outside");
    EXPECT_EQ(modeOf(outside), 0644);
}

TEST_F(LocalDataProtectionTest, RemoveLeftoverTemporariesTakesOnlyThoseOfTheTarget) {
    const QString target = path("data.json");
    const QStringList leftovers = {".data.json.AbC123", ".data.json.000000", ".data.json.zzzzzz"};
    const QStringList kept = {"data.json",          ".data.json.AbC12", ".data.json.AbC1234", ".data.json.AbC-12",
                              ".other.json.AbC123", "data.json.AbC123", ".data.json.damaged"};
    for (const QString& name : leftovers + kept) writePlain(path(name), "x");
    ASSERT_TRUE(QDir(root.path()).mkdir(".data.json.Folder"));
    writePlain(path("outside"), "x");
    ASSERT_TRUE(QFile::link(path("outside"), path(".data.json.Linked")));

    ASSERT_TRUE(LocalDataProtection::removeLeftoverTemporaries(target));

    QStringList expected = kept + QStringList{".data.json.Folder", ".data.json.Linked", "outside"};
    expected.sort();
    QStringList listed =
        QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    listed.sort();
    EXPECT_EQ(listed, expected);
    // Nothing to remove in a folder that does not exist yet.
    EXPECT_TRUE(LocalDataProtection::removeLeftoverTemporaries(path("missing/data.json")));
}

TEST_F(LocalDataProtectionTest, RemoveLeftoverTemporariesNeverFollowsALinkedFolder) {
    ASSERT_TRUE(QDir(root.path()).mkdir("elsewhere"));
    writePlain(path("elsewhere/.data.json.AbC123"), "x");
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("linked")));
    auto swept = LocalDataProtection::removeLeftoverTemporaries(path("linked/data.json"), root.path());
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error().path, path("linked"));
    EXPECT_TRUE(QFileInfo::exists(path("elsewhere/.data.json.AbC123")));
}

TEST_F(LocalDataProtectionTest, ProtectExistingFileLeavesALinksDestinationAlone) {
    writePlain(path("outside"), "x");
    setMode(path("outside"), 0644);
    ASSERT_TRUE(QFile::link(path("outside"), path("linked")));
    LocalDataProtection::protectExistingFile(path("linked"));
    EXPECT_EQ(modeOf(path("outside")), 0644);
}

TEST_F(LocalDataProtectionTest, ReadTakesOnlyARegularFileWithinItsSize) {
    ASSERT_TRUE(QDir(root.path()).mkpath("data/folder"));
    writePlain(path("data/store.json"), "0123456789");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("data/fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("data/store.json"), path("data/link")));
    ASSERT_TRUE(QFile::link("/dev/zero", path("data/zero")));
    ASSERT_TRUE(QFile::link(path("data/folder"), path("data/linked")));
    writePlain(path("data/folder/inner.json"), "inner");

    const struct {
        const char* name;
        qint64 maximum;
        int error;  // 0: read
    } cases[] = {
        {"store.json", 10, 0},        {"store.json", 9, EFBIG},
        {"missing.json", 10, ENOENT}, {"fifo", 10, EINVAL},
        {"link", 10, ELOOP},          {"zero", 1 << 20, ELOOP},
        {"folder", 10, EISDIR},       {"linked/inner.json", 10, ENOTDIR},
    };
    for (const auto& c : cases) {
        const QString target = path("data/") + QString::fromLatin1(c.name);
        const auto read = LocalDataProtection::read(target, c.maximum, root.path());
        if (c.error == 0) {
            ASSERT_TRUE(read) << c.name << " " << qPrintable(describe(read.error()));
            EXPECT_EQ(*read, "0123456789");
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().code, c.error) << c.name;
        }
    }
}

}  // namespace
