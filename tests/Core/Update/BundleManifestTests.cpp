#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::bundlemanifesttests {
namespace {

using test::BundleSpec;
using test::ReleaseKey;

class BundleManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        key = ReleaseKey::generate(scratch.path());
        bundle = scratch.filePath(QStringLiteral("quillmere"));
        test::makeSignedBundle(bundle, spec, key);
    }

    QByteArray manifestBytes() const {
        QFile file(bundle + u'/' + BundleManifest::manifestPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir scratch;
    BundleSpec spec;
    ReleaseKey key;
    QString bundle;
};

TEST_F(BundleManifestTest, TheFixturesBundleListsEveryFileAndFolderWithItsMode) {
    EXPECT_EQ(key.publicKey.size(), 32);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(key.privateKeyPemPath).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const auto manifest = BundleManifest::parse(manifestBytes());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->identity, (BundleManifest::Identity{spec.identifier, spec.teamID, spec.version, spec.build}));
    EXPECT_TRUE(manifest->entitlementsPresent);
    QStringList paths = manifest->entries.keys();
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Quillmere", "Contents/libexec",
                                  "Contents/libexec/quillmere", "Contents/libexec/quillmere/cua-driver",
                                  "Contents/share", "Contents/share/quillmere",
                                  "Contents/share/quillmere/ComputerControlPolicy.yaml",
                                  "Contents/share/quillmere/ComputerDriverDesktopPolicy.yaml"}));
    EXPECT_EQ(manifest->entries.value(BundleInfo::executablePath).mode, quint32(S_IFREG | 0755));
    EXPECT_EQ(manifest->entries.value(BundleInfo::controlPolicyPath).mode, quint32(S_IFREG | 0644));
    EXPECT_EQ(manifest->entries.value(QStringLiteral("Contents/MacOS")),
              (BundleManifest::Entry{{}, 0, quint32(S_IFDIR | 0755)}));
    const auto executable = manifest->entries.value(BundleInfo::executablePath);
    EXPECT_EQ(executable.size, 17);
    // sha256 of "#!/bin/sh\nexit 0\n"
    EXPECT_EQ(executable.sha256Hex, "306c6ca7407560340797866e077e053627ad409277d1b9da58106fce4cf717cb");
    EXPECT_EQ(QFile(bundle + u'/' + BundleManifest::signaturePath).size(), 64);
}

TEST_F(BundleManifestTest, ZipHoldsTheBundleFolderByName) {
    const QString zip = scratch.filePath(QStringLiteral("release.zip"));
    test::zipBundle(bundle, zip);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    ASSERT_TRUE(unzip.waitForFinished(30'000));
    const QStringList names = QString::fromUtf8(unzip.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(names.contains(QStringLiteral("quillmere/Contents/MacOS/Quillmere")));
    EXPECT_TRUE(names.contains(QStringLiteral("quillmere/Contents/Manifest.sig")));
    for (const QString& name : names) EXPECT_TRUE(name.startsWith(QStringLiteral("quillmere/"))) << name.toStdString();
}

}  // namespace
}  // namespace qm::bundlemanifesttests
