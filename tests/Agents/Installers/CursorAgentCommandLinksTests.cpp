#include "Agents/Installers/CursorAgentCommandLinks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Installers/CursorAgentArchiveFixtures.h"
#include "Agents/Installers/CursorAgentFileSystem.h"

namespace qm::cursoragentcommandlinkstests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
using Case = Verified::InstallError::Case;
using Verified::LinkChange;
using Verified::LinkSnapshot;

class CursorAgentCommandLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_folder.path();
        m_bin = m_home + "/.local/bin";
        ASSERT_TRUE(QDir().mkpath(m_bin));
    }

    QString launcher(const char* version) const {
        return m_home + "/.local/share/cursor-agent/versions/" + version + "/cursor-agent";
    }
    QString link(const QString& target, const char* name) const {
        const QString path = m_bin + u'/' + name;
        EXPECT_TRUE(QFile::link(target, path));
        return path;
    }
    QStringList binEntries() const {
        return QDir(m_bin).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // What the install does for one command path: the old link set aside and a new one moved in.
    LinkChange install(const LinkSnapshot& snapshot, const char* version) {
        const auto retired = Verified::quarantineExistingLink(snapshot, m_home);
        EXPECT_TRUE(retired);
        const QString temporary = m_bin + "/.quillmere-link-test";
        EXPECT_TRUE(QFile::link(launcher(version), temporary));
        const auto identity = Verified::entryIdentity(temporary);
        EXPECT_EQ(Verified::renameExclusive(temporary, snapshot.destination), 0);
        return {snapshot, retired.value_or(std::nullopt), *identity};
    }

    QTemporaryDir m_folder;
    QString m_home;
    QString m_bin;
};

TEST_F(CursorAgentCommandLinksTest, ASnapshotAcceptsNothingOrAnOwnedLink) {
    const auto empty = Verified::snapshotLink(m_bin + "/agent", m_home);
    EXPECT_EQ(empty, (LinkSnapshot{m_bin + "/agent", std::nullopt, std::nullopt}));
    const auto nothing = Verified::quarantineExistingLink(*empty, m_home);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);

    // Dangling, relative, and resolved against the link's own folder.
    const QString relative = link("../share/cursor-agent/versions/2026.07.09-a3815c0/cursor-agent", "cursor-agent");
    const auto owned = Verified::snapshotLink(relative, m_home);
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->previousTarget, "../share/cursor-agent/versions/2026.07.09-a3815c0/cursor-agent");
    EXPECT_EQ(owned->identity, Verified::entryIdentity(relative));

    const QString foreign = link("/usr/bin/true", "foreign");
    EXPECT_EQ(Verified::snapshotLink(foreign, m_home), Verified::fail(Case::link, foreign));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(m_bin + "/agent", "#!/bin/sh\n"));
    EXPECT_EQ(Verified::snapshotLink(m_bin + "/agent", m_home), Verified::fail(Case::link, m_bin + "/agent"));
    ASSERT_TRUE(QDir().mkpath(m_bin + "/folder"));
    EXPECT_EQ(Verified::snapshotLink(m_bin + "/folder", m_home), Verified::fail(Case::link, m_bin + "/folder"));
}

TEST_F(CursorAgentCommandLinksTest, AQuarantineMovesBackALinkSwappedMeanwhile) {
    const QString path = link(launcher("2026.07.09-a3815c0"), "agent");
    const auto snapshot = Verified::snapshotLink(path, m_home);
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(QFile::remove(path));
    link(launcher("2026.08.01-b000000"), "agent");
    EXPECT_EQ(Verified::quarantineExistingLink(*snapshot, m_home), Verified::fail(Case::link, path));
    EXPECT_EQ(Verified::readLink(path), launcher("2026.08.01-b000000"));
    EXPECT_EQ(binEntries(), QStringList{"agent"});

    const auto current = Verified::snapshotLink(path, m_home);
    const auto retired = Verified::quarantineExistingLink(*current, m_home);
    ASSERT_TRUE(retired && *retired);
    EXPECT_TRUE(QFileInfo(**retired).fileName().startsWith(".quillmere-retired-link-"));
    EXPECT_EQ(Verified::readLink(**retired), launcher("2026.08.01-b000000"));
    EXPECT_FALSE(Verified::entryExists(path));
}

TEST_F(CursorAgentCommandLinksTest, ALinkIsRemovedOnlyWhileItIsTheExpectedOne) {
    const QString path = link(launcher("2026.07.09-a3815c0"), "agent");
    const auto identity = Verified::entryIdentity(path);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(path, "theirs"));
    Verified::removeSymlinkIfIdentityMatches(path, *identity);
    EXPECT_EQ(binEntries(), QStringList{"agent"});
    Verified::removeSymlinkIfIdentityMatches(path, *Verified::entryIdentity(path));
    // Not a link: moved back, never deleted.
    EXPECT_EQ(binEntries(), QStringList{"agent"});

    const QString other = link(launcher("2026.07.09-a3815c0"), "cursor-agent");
    Verified::removeSymlinkIfIdentityMatches(other, *Verified::entryIdentity(other));
    EXPECT_EQ(binEntries(), QStringList{"agent"});
}

TEST_F(CursorAgentCommandLinksTest, ARollbackUndoesTheChangesLastFirst) {
    const QString first = link(launcher("2026.07.09-a3815c0"), "cursor-agent");
    const auto firstBefore = *Verified::snapshotLink(first, m_home);
    const auto secondBefore = *Verified::snapshotLink(m_bin + "/agent", m_home);
    const QList<LinkChange> changes{install(firstBefore, "2026.08.01-b000000"),
                                    install(secondBefore, "2026.08.01-b000000")};
    EXPECT_EQ(Verified::readLink(first), launcher("2026.08.01-b000000"));
    EXPECT_TRUE(Verified::rollbackLinks(changes));
    EXPECT_EQ(Verified::readLink(first), launcher("2026.07.09-a3815c0"));
    EXPECT_EQ(Verified::entryIdentity(first), firstBefore.identity);
    EXPECT_EQ(binEntries(), QStringList{"cursor-agent"});
    EXPECT_TRUE(Verified::rollbackLinks({}));
}

TEST_F(CursorAgentCommandLinksTest, ARollbackThatCannotProveItsStepKeepsEveryEntry) {
    const QString path = link(launcher("2026.07.09-a3815c0"), "cursor-agent");
    const LinkChange change = install(*Verified::snapshotLink(path, m_home), "2026.08.01-b000000");
    // The user put their own program at the command path. The installed link is kept
    // elsewhere so that the new file cannot reuse its inode.
    ASSERT_EQ(Verified::renameExclusive(path, m_bin + "/held"), 0);
    ASSERT_TRUE(CursorAgentArchiveFixtures::writeFile(path, "theirs"));
    EXPECT_FALSE(Verified::rollbackLinks({change}));
    EXPECT_FALSE(Verified::readLink(path));
    EXPECT_EQ(Verified::readLink(*change.retiredEntry), launcher("2026.07.09-a3815c0"));
    EXPECT_EQ(binEntries().size(), 3);

    // The previous link vanished: the installed one goes back to the command path.
    ASSERT_TRUE(QFile::remove(path));
    const QString again = link(launcher("2026.07.09-a3815c0"), "agent");
    const LinkChange second = install(*Verified::snapshotLink(again, m_home), "2026.08.01-b000000");
    ASSERT_TRUE(QFile::remove(*second.retiredEntry));
    EXPECT_FALSE(Verified::rollbackLinks({second}));
    EXPECT_EQ(Verified::entryIdentity(again), second.installedIdentity);
}

}  // namespace
}  // namespace qm::cursoragentcommandlinkstests
