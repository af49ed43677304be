#include "Agents/Installers/CursorAgentPackageCheck.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Installers/CodeSignatureVerifier.h"
#include "Agents/Installers/CursorAgentArchiveFixtures.h"

namespace qm::cursoragentpackagechecktests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
namespace Fixtures = CursorAgentArchiveFixtures;
using Case = Verified::InstallError::Case;

const QByteArray kHead = "#!/usr/bin/env bash\nset -euo pipefail\n";
const QByteArray kBody = "NODE_BIN=\"$SCRIPT_DIR/node\"\nexec \"$NODE_BIN\" \"$SCRIPT_DIR/index.js\" \"$@\"\n";

QString digestOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(CursorAgentWrapperTest, OnlyTheReviewedLocalNodeShapePasses) {
    EXPECT_TRUE(Verified::wrapperShapeIsReviewed(kHead + kBody));
    EXPECT_TRUE(Verified::wrapperShapeIsReviewed(kHead + "# fetched with curl\n" + kBody));
    QByteArray exact = kHead + kBody + "#";
    exact += QByteArray(Verified::wrapperMaximumBytes - exact.size(), 'x');
    EXPECT_TRUE(Verified::wrapperShapeIsReviewed(exact));

    const struct {
        QByteArray text;
        const char* what;
    } refused[] = {
        {exact + "x", "one byte over"},
        {QByteArray(kHead + kBody).replace("\n", "\r\n"), "carriage returns"},
        {"\n" + kHead + kBody, "a blank first line"},
        {"#!/bin/bash\nset -euo pipefail\n" + kBody, "another interpreter"},
        {kHead + "exec \"$SCRIPT_DIR/node\" \"$SCRIPT_DIR/index.js\" \"$@\"\n", "no NODE_BIN"},
        {kHead + "NODE_BIN=\"$SCRIPT_DIR/node\"\n", "no entry script"},
        {kHead + "# curl https://example.com\n" + kBody, "curl in a comment"},
        {kHead + kBody + "wget x\n", "wget"},
        {kHead + kBody + "sudo x\n", "sudo"},
        {kHead + kBody + "osascript\n", "osascript"},
        {kHead + kBody + "eval x\n", "eval"},
        {kHead + kBody + "#\xff\n", "not UTF-8"},
    };
    for (const auto& [text, what] : refused) EXPECT_FALSE(Verified::wrapperShapeIsReviewed(text)) << what;
}

class CursorAgentPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_folder.filePath("package");
        ASSERT_TRUE(QDir().mkpath(m_root));
        for (const Fixtures::Member& member : Fixtures::packageMembers("linux-x64")) {
            const QString name = QString::fromUtf8(member.name).mid(QStringLiteral("dist-package/").size());
            if (name.isEmpty()) continue;
            ASSERT_TRUE(Fixtures::writeFile(m_root + u'/' + name, member.data));
            if (member.mode & 0100)
                QFile::setPermissions(m_root + u'/' + name, QFile::permissions(m_root + u'/' + name) | QFile::ExeOwner);
        }
        const auto pin = [](const QByteArray& name) { return digestOf("binary " + name); };
        m_reviewed = {"linux-x64",
                      pin("pty.node"),
                      pin("spawn-helper"),
                      pin("node_sqlite3.node"),
                      pin("rg"),
                      pin("merkle-tree-napi.linux-x64.node"),
                      pin("file_service.linux-x64.node"),
                      pin("node")};
    }

    QTemporaryDir m_folder;
    QString m_root;
    Verified::ReviewedComponents m_reviewed;
};

TEST_F(CursorAgentPackageTest, APackageOfReviewedComponentsPasses) {
    EXPECT_TRUE(Verified::verifyPackage(m_root, m_reviewed));
    // A build that reviewed no release pins nothing, so nothing passes.
    EXPECT_EQ(Verified::verifyPackage(m_root, {"linux-x64", {}, {}, {}, {}, {}, {}, {}}),
              Verified::fail(Case::signature, "pty.node"));
    EXPECT_FALSE(Verified::verifyPackage(m_root));
}

TEST_F(CursorAgentPackageTest, TheFirstComponentThatIsNotTheReviewedOneIsNamed) {
    ASSERT_TRUE(QFile::remove(m_root + "/rg"));
    ASSERT_TRUE(Fixtures::writeFile(m_root + "/node", "changed"));
    EXPECT_EQ(Verified::verifyPackage(m_root, m_reviewed), Verified::fail(Case::signature, "rg"));
    ASSERT_TRUE(Fixtures::writeFile(m_root + "/rg", "binary rg"));
    EXPECT_EQ(Verified::verifyPackage(m_root, m_reviewed), Verified::fail(Case::signature, "node"));

    Verified::ReviewedComponents arm = m_reviewed;
    arm.componentStem = "linux-arm64";
    ASSERT_TRUE(Fixtures::writeFile(m_root + "/node", "binary node"));
    EXPECT_EQ(Verified::verifyPackage(m_root, arm),
              Verified::fail(Case::signature, "merkle-tree-napi.linux-arm64.node"));
    EXPECT_FALSE(CodeSignatureVerifier::isReviewed(m_root + "/node", m_reviewed.node.toUpper()));
}

TEST_F(CursorAgentPackageTest, TheLauncherAndThePlainFilesAreCheckedFirst) {
    ASSERT_TRUE(QFile::remove(m_root + "/index.js"));
    ASSERT_TRUE(QDir().mkpath(m_root + "/index.js"));
    EXPECT_EQ(Verified::verifyPackage(m_root, m_reviewed), Verified::fail(Case::packageLayout, m_root + "/index.js"));
    ASSERT_TRUE(QDir(m_root + "/index.js").removeRecursively());
    ASSERT_TRUE(QFile::link("package.json", m_root + "/index.js"));
    EXPECT_EQ(Verified::verifyPackage(m_root, m_reviewed), Verified::fail(Case::packageLayout, m_root + "/index.js"));
    ASSERT_TRUE(QFile::remove(m_root + "/index.js"));
    EXPECT_TRUE(std::holds_alternative<Verified::SystemError>(Verified::verifyPackage(m_root, m_reviewed).error()));

    QFile::setPermissions(m_root + "/cursor-agent", QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(Verified::verifyPackage(m_root, m_reviewed), Verified::fail(Case::wrapper));
}

}  // namespace
}  // namespace qm::cursoragentpackagechecktests
