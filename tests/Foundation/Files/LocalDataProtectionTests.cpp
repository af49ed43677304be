#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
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

}  // namespace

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
    for (const bool atomic : {true, false}) {
        SCOPED_TRACE(atomic ? "atomic" : "in place");
        const QString file = path(atomic ? "atomic.txt" : "inplace.txt");
        writePlain(file, "old and longer content");
        setMode(file, 0644);
        ASSERT_TRUE(LocalDataProtection::write("new", file, {.atomic = atomic}));
        EXPECT_EQ(contents(file), "new");
        EXPECT_EQ(modeOf(file), 0600);
    }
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
