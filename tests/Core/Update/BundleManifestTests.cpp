#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Foundation/Files/UniqueDescriptor.h"
#include "Foundation/Json/CanonicalJSON.h"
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
    EXPECT_EQ(manifest->identity,
              (BundleManifest::Identity{spec.identifier, spec.publisherID, spec.version, spec.build}));
    EXPECT_TRUE(manifest->capabilitiesGranted);
    QStringList paths = manifest->entries.keys();
    paths.sort();
    EXPECT_EQ(paths,
              (QStringList{"Contents/Info.plist", "Contents/MacOS", "Contents/MacOS/Quillmere", "Contents/libexec",
                           "Contents/libexec/quillmere", "Contents/libexec/quillmere/cua-driver", "Contents/share",
                           "Contents/share/quillmere", "Contents/share/quillmere/ComputerControlPolicy.yaml",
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

TEST_F(BundleManifestTest, BuildingRefusesWhatNoReleaseMayHoldNamingThePath) {
    struct Case {
        const char* name;
        std::function<void()> change;
        QString path;
    };
    const QString share = bundle + QStringLiteral("/Contents/share/quillmere");
    const Case cases[] = {
        {"a link", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("ComputerControlPolicy.yaml"), share + "/alias")); },
         "Contents/share/quillmere/alias"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(share + "/pipe").constData(), 0644), 0); },
         "Contents/share/quillmere/pipe"},
        {"a setgid bit", [&] { ASSERT_EQ(::chmod(QFile::encodeName(share).constData(), 02755), 0); },
         "Contents/share/quillmere"},
        {"an other-writable file",
         [&] {
             ASSERT_EQ(::chmod(QFile::encodeName(bundle + u'/' + BundleInfo::executablePath).constData(), 0757), 0);
         },
         BundleInfo::executablePath},
        {"something beside Contents", [&] { ASSERT_TRUE(QDir(bundle).mkdir(QStringLiteral("Extras"))); }, "Extras"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        QDir(bundle).removeRecursively();
        test::makeSignedBundle(bundle, spec, key);
        item.change();
        const auto built = BundleManifest::build(bundle, {spec.identifier, spec.publisherID, spec.version, spec.build});
        ASSERT_FALSE(built.has_value());
        EXPECT_TRUE(built.error().message.contains(item.path)) << built.error().message.toStdString();
        EXPECT_FALSE(built.error().message.contains(scratch.path()));
    }
}

TEST_F(BundleManifestTest, AWalkStopsAtTheEntryLimit) {
    const QString many = bundle + QStringLiteral("/Contents/share/many");
    ASSERT_TRUE(QDir().mkpath(many));
    ASSERT_EQ(::chmod(QFile::encodeName(many).constData(), 0755), 0);
    for (int index = 0; index < BundleManifest::maximumEntries; ++index) {
        const UniqueDescriptor file(::open(QFile::encodeName(QStringLiteral("%1/%2").arg(many).arg(index)).constData(),
                                           O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(file.get(), 0);
    }
    const auto walked = BundleManifest::walk(bundle);
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().message, QStringLiteral("The bundle has more than 20000 entries."));
}

TEST_F(BundleManifestTest, OnlyACanonicalManifestOfFormatOneParses) {
    const QByteArray good = manifestBytes();
    ASSERT_TRUE(BundleManifest::parse(good).has_value());
    const QJsonObject original = QJsonDocument::fromJson(good).object();
    const auto edited = [&](const std::function<void(QJsonObject&)>& edit) {
        QJsonObject manifest = original;
        edit(manifest);
        return *CanonicalJSON::encode(manifest);
    };
    const auto withEntry = [&](const QString& path, const QJsonValue& value) {
        return edited([&](QJsonObject& manifest) {
            QJsonObject entries = manifest.value("entries").toObject();
            entries.insert(path, value);
            manifest.insert("entries", entries);
        });
    };
    const QJsonObject folder{{"mode", 16877}, {"sha256", ""}, {"size", 0}};
    const std::pair<const char*, QByteArray> refused[] = {
        {"not canonical", QJsonDocument(original).toJson(QJsonDocument::Indented)},
        {"a repeated key", QByteArray(good).replace("{\"build\"", "{\"build\":\"1\",\"build\"")},
        {"format 2", edited([](QJsonObject& m) { m.insert("format", 2); })},
        {"no format", edited([](QJsonObject& m) { m.remove("format"); })},
        {"a numeric build", edited([](QJsonObject& m) { m.insert("build", 231); })},
        {"a build that is no number", edited([](QJsonObject& m) { m.insert("build", "231 "); })},
        {"no team", edited([](QJsonObject& m) { m.remove("teamID"); })},
        {"entries not an object", edited([](QJsonObject& m) { m.insert("entries", QJsonArray{}); })},
        {"a path outside Contents", withEntry("Other/x", folder)},
        {"a path climbing out", withEntry("Contents/../x", folder)},
        {"an empty path step", withEntry("Contents//x", folder)},
        {"the manifest listing itself", withEntry("Contents/Manifest.json", folder)},
        {"a fractional size", withEntry("Contents/x", QJsonObject{{"mode", 33188}, {"sha256", ""}, {"size", 1.5}})},
        {"a negative size", withEntry("Contents/x", QJsonObject{{"mode", 33188}, {"sha256", ""}, {"size", -1}})},
        {"a missing digest", withEntry("Contents/x", QJsonObject{{"mode", 33188}, {"size", 1}})},
        {"an extra field",
         withEntry("Contents/x", QJsonObject{{"mode", 33188}, {"sha256", ""}, {"size", 1}, {"uid", 0}})},
    };
    for (const auto& [name, bytes] : refused) EXPECT_FALSE(BundleManifest::parse(bytes).has_value()) << name;

    const auto oneEntitlement = BundleManifest::parse(edited([](QJsonObject& m) {
        m.insert("entitlements", QJsonObject{{"com.apple.security.device.audio-input", true}});
    }));
    ASSERT_TRUE(oneEntitlement.has_value());
    EXPECT_FALSE(oneEntitlement->capabilitiesGranted);
}

}  // namespace
}  // namespace qm::bundlemanifesttests
