#include "Agents/Installers/CursorAgentFileSystem.h"

#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "Agents/Installers/CursorAgentArchiveFixtures.h"

namespace qm::cursoragentfilesystemtests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
using Verified::InstallError;
using Case = InstallError::Case;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path) {
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(CursorAgentInstallErrorTest, EachMessageIsItsFixedTextAndThenThePayload) {
    const struct {
        Case kind;
        const char* text;
    } cases[] = {
        {Case::unsafeDirectory, "Quillmere stopped because an install directory is a symlink or non-directory: P"},
        {Case::existingVersion,
         "Cursor Agent version P is already present. Quillmere will not overwrite an existing version directory."},
        {Case::download, "The bounded Cursor Agent download failed: P"},
        {Case::packageLayout, "Cursor's package had an unexpected or unsafe file: P"},
        {Case::signature, "Cursor's required native component did not match the digest reviewed for this build: P"},
        {Case::link, "Quillmere preserved an existing command path it does not own: P"},
        {Case::linkRecovery,
         "Cursor's command links changed concurrently. Quillmere preserved recovery entries instead of deleting them: "
         "P"},
    };
    for (const auto& [kind, text] : cases) EXPECT_EQ(Verified::describe(InstallError{kind, "P"}), text);
    EXPECT_EQ(Verified::describe(Verified::Error(InstallError{Case::timedOut, {}})),
              "The Cursor Agent installation exceeded its bounded deadline.");
    EXPECT_EQ(Verified::describe(Verified::Error(CursorAgentArchivePolicy::PolicyError::unreviewedArchive)),
              "Cursor published a new archive that this Quillmere build has not reviewed yet.");
}

TEST(CursorAgentFileSystemTest, AnEntryKeepsItsIdentityAcrossARenameAndALinkHasItsOwn) {
    QTemporaryDir folder;
    const QString file = folder.filePath("file");
    const QString link = folder.filePath("link");
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(file, "x"));
    ASSERT_TRUE(QFile::link(file, link));
    const auto before = Verified::entryIdentity(file);
    ASSERT_TRUE(before);
    EXPECT_NE(Verified::entryIdentity(link), before);
    ASSERT_EQ(Verified::renameExclusive(file, folder.filePath("moved")), 0);
    EXPECT_EQ(Verified::entryIdentity(folder.filePath("moved")), before);
    EXPECT_FALSE(Verified::entryIdentity(file));
    // The link now dangles and still exists.
    EXPECT_TRUE(Verified::entryExists(link));
    EXPECT_FALSE(Verified::entryExists(file));
    EXPECT_NE((Verified::EntryIdentity{1, 7}), (Verified::EntryIdentity{1 + (1ull << 32), 7}));
}

TEST(CursorAgentFileSystemTest, AnExclusiveRenameReplacesNothing) {
    QTemporaryDir folder;
    const QString source = folder.filePath("source");
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(source, "new"));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(folder.filePath("file"), "old"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("empty"));
    ASSERT_TRUE(QDir(folder.path()).mkpath("emptySource"));
    EXPECT_EQ(Verified::renameExclusive(source, folder.filePath("file")), EEXIST);
    EXPECT_EQ(readAll(folder.filePath("file")), "old");
    EXPECT_EQ(readAll(source), "new");
    // A plain rename would replace an empty directory with another.
    EXPECT_EQ(Verified::renameExclusive(folder.filePath("emptySource"), folder.filePath("empty")), EEXIST);
    EXPECT_TRUE(QFileInfo(folder.filePath("emptySource")).isDir());
    EXPECT_EQ(Verified::renameExclusive(folder.filePath("missing"), folder.filePath("other")), ENOENT);
}

TEST(CursorAgentFileSystemTest, ATreeIsRemovedOnlyWhileItIsTheOneIdentified) {
    QTemporaryDir folder;
    QDir root(folder.path());
    ASSERT_TRUE(root.mkpath("tree/inner"));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(folder.filePath("tree/inner/file"), "x"));
    ASSERT_TRUE(QFile::link("/nonexistent", folder.filePath("tree/dangling")));
    const auto identity = Verified::entryIdentity(folder.filePath("tree"));
    ASSERT_TRUE(identity);

    // Swapped for another directory of the same name after the identity was taken.
    ASSERT_EQ(Verified::renameExclusive(folder.filePath("tree"), folder.filePath("original")), 0);
    ASSERT_TRUE(root.mkpath("tree"));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(folder.filePath("tree/theirs"), "y"));
    EXPECT_FALSE(Verified::removeTreeIfIdentityMatches(folder.filePath("tree"), *identity));
    EXPECT_EQ(readAll(folder.filePath("tree/theirs")), "y");

    EXPECT_TRUE(Verified::removeTreeIfIdentityMatches(folder.filePath("original"), *identity));
    EXPECT_EQ(root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"tree"});
    EXPECT_FALSE(Verified::removeTreeIfIdentityMatches(folder.filePath("original"), *identity));
}

TEST(CursorAgentFileSystemTest, TheDirectoryChainIsMadeOfRealDirectoriesOnly) {
    QTemporaryDir folder;
    const QString home = folder.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const auto local = Verified::ensureSafeDirectoryChain(home, {".local"});
    ASSERT_TRUE(local);
    EXPECT_EQ(*local, home + "/.local");
    const auto versions = Verified::ensureSafeDirectoryChain(*local, {"share", "cursor-agent", "versions"});
    ASSERT_TRUE(versions);
    for (const char* made :
         {"/.local", "/.local/share", "/.local/share/cursor-agent", "/.local/share/cursor-agent/versions"})
        EXPECT_EQ(modeOf(home + made), 0700u) << made;
    EXPECT_TRUE(Verified::ensureSafeDirectoryChain(home, {".local", "share"}));

    const QString other = folder.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other + "/real"));
    ASSERT_TRUE(QFile::link(other + "/real", other + "/.local"));
    EXPECT_EQ(Verified::ensureSafeDirectoryChain(other, {".local"}),
              Verified::fail(Case::unsafeDirectory, other + "/.local"));
    ASSERT_TRUE(QDir().mkpath(other + "/plain"));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(other + "/plain/share", "x"));
    EXPECT_EQ(Verified::ensureSafeDirectoryChain(other, {"plain", "share", "cursor-agent"}),
              Verified::fail(Case::unsafeDirectory, other + "/plain/share"));
    EXPECT_FALSE(QFileInfo::exists(other + "/plain/share/cursor-agent"));
}

TEST(CursorAgentFileSystemTest, TheDigestOfAFileIsItsSha256InLowerCaseHexadecimal) {
    QTemporaryDir folder;
    QByteArray bytes;
    for (int i = 0; i < 1'048'576 * 2 + 17; ++i) bytes.append(static_cast<char>(i * 31 % 251));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(folder.filePath("big"), bytes));
    const auto digest = Verified::sha256(folder.filePath("big"));
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(*digest).hasMatch());
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(folder.filePath("empty"), {}));
    EXPECT_EQ(Verified::sha256(folder.filePath("empty")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(std::holds_alternative<Verified::SystemError>(Verified::sha256(folder.filePath("missing")).error()));
}

}  // namespace
}  // namespace qm::cursoragentfilesystemtests
