#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/ReleaseTrust.h"
#include "Foundation/Json/CanonicalJSON.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::releasebundleverifiertests {
namespace {

using test::BundleSpec;
using test::ReleaseKey;

const QString& signatureMessage = ReleaseBundleVerifier::signatureMessage;
const QString notDirectory = QStringLiteral("The staged release is not a regular app directory.");
const QString invalidResource =
    QStringLiteral("The staged release has an invalid executable or Computer Control resource.");
const QString wrongPublisher =
    QStringLiteral("The staged release's signed manifest names another publisher than Quillmere.");
const QString wrongEntitlements = QStringLiteral(
    "The staged release's signed manifest does not grant the microphone and app control a Quillmere release has.");
const QString wrongMetadata = QStringLiteral("The staged app does not exactly match the verified release metadata.");

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sentence a check ends with, or "verified": readable when a case fails.
std::string outcomeText(const std::expected<void, UpdateError>& outcome) {
    return outcome ? std::string("verified") : outcome.error().message.toStdString();
}

std::string verified() { return "verified"; }
std::string text(const QString& message) { return message.toStdString(); }

void changeMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

// What one case starts from and may change before the check.
struct Scene {
    QString bundle;
    BundleSpec spec;
    ReleaseKey key;
    ReleaseKey otherKey;
    ReleaseTrust trust;
    QString version = QStringLiteral("1.5");
    qint64 build = 231;

    QString at(const QString& relative) const { return bundle + u'/' + relative; }
    void resign() const { test::resignBundle(bundle, spec, key); }
    // Rewrites the manifest through `edit` and signs the new bytes with `key`.
    void editManifest(const std::function<void(QJsonObject&)>& edit) const {
        QJsonObject manifest = QJsonDocument::fromJson(readBytes(at(BundleManifest::manifestPath))).object();
        edit(manifest);
        const QByteArray bytes = *CanonicalJSON::encode(manifest);
        writeBytes(at(BundleManifest::manifestPath), bytes);
        writeBytes(at(BundleManifest::signaturePath), test::signatureFor(bytes, key));
    }
    void setInfoVersion(const QString& build) const {
        writeBytes(at(BundleInfo::infoPath), test::infoPlist(spec.version, build, spec.identifier));
        resign();
    }
};

struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    QString expected;  // empty: the bundle verifies
};

class ReleaseBundleVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        key = ReleaseKey::generate(scratch.path());
        otherKey = ReleaseKey::generate(scratch.path());
    }

    Scene freshScene(const QString& name) {
        Scene scene;
        const QString folder = scratch.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        scene.bundle = folder + QStringLiteral("/quillmere");
        scene.key = key;
        scene.otherKey = otherKey;
        scene.trust = test::trustFor(key);
        test::makeSignedBundle(scene.bundle, scene.spec, key);
        return scene;
    }

    QTemporaryDir scratch;
    ReleaseKey key;
    ReleaseKey otherKey;
};

TEST_F(ReleaseBundleVerifierTest, EachChangeToASignedBundleFailsWithItsSentence) {
    const Case cases[] = {
        {"untouched", [](Scene&) {}, {}},
        {"a flipped byte in a policy file",
         [](Scene& s) {
             QByteArray policy = readBytes(s.at(BundleInfo::controlPolicyPath));
             policy[0] = char(policy[0] ^ 0x01);
             writeBytes(s.at(BundleInfo::controlPolicyPath), policy);
         },
         signatureMessage},
        {"an extra file", [](Scene& s) { writeBytes(s.at("Contents/share/quillmere/extra.yaml"), "x"); },
         signatureMessage},
        {"an extra file beside Contents", [](Scene& s) { writeBytes(s.at("README"), "x"); }, signatureMessage},
        {"a listed file gone",
         [](Scene& s) {
             writeBytes(s.at("Contents/share/quillmere/notes.txt"), "x");
             changeMode(s.at("Contents/share/quillmere/notes.txt"), 0644);
             s.resign();
             QFile::remove(s.at("Contents/share/quillmere/notes.txt"));
         },
         signatureMessage},
        {"a policy file gone", [](Scene& s) { QFile::remove(s.at(BundleInfo::desktopPolicyPath)); }, invalidResource},
        {"a setuid bit", [](Scene& s) { changeMode(s.at(BundleInfo::executablePath), 04755); }, signatureMessage},
        {"a group-write bit", [](Scene& s) { changeMode(s.at(BundleInfo::controlPolicyPath), 0664); },
         signatureMessage},
        {"a group-writable Contents", [](Scene& s) { changeMode(s.at("Contents"), 0775); }, signatureMessage},
        {"a link inside",
         [](Scene& s) {
             ASSERT_TRUE(QFile::link(s.at(BundleInfo::controlPolicyPath), s.at("Contents/share/quillmere/alias")));
         },
         signatureMessage},
        {"a FIFO inside",
         [](Scene& s) { ASSERT_EQ(::mkfifo(QFile::encodeName(s.at("Contents/MacOS/pipe")).constData(), 0644), 0); },
         signatureMessage},
        {"Contents a link to a good copy",
         [](Scene& s) {
             const QString copy = s.bundle + QStringLiteral("-copy");
             test::makeSignedBundle(copy, s.spec, s.key);
             ASSERT_TRUE(QDir(s.at("Contents")).removeRecursively());
             ASSERT_TRUE(QFile::link(copy + QStringLiteral("/Contents"), s.at("Contents")));
         },
         signatureMessage},
        {"signed by another key", [](Scene& s) { s.trust = test::trustFor(s.otherKey); }, signatureMessage},
        {"no pinned key", [](Scene& s) { s.trust.publicKeys.clear(); }, signatureMessage},
        {"a pinned key of the wrong length", [](Scene& s) { s.trust.publicKeys = {s.key.publicKey.left(31)}; },
         signatureMessage},
        {"the second pinned key during a rotation",
         [](Scene& s) {
             s.trust.publicKeys = {s.otherKey.publicKey, s.key.publicKey};
         },
         {}},
        {"a truncated signature",
         [](Scene& s) {
             writeBytes(s.at(BundleManifest::signaturePath), readBytes(s.at(BundleManifest::signaturePath)).left(63));
         },
         signatureMessage},
        {"a manifest that is a link",
         [](Scene& s) {
             const QString moved = s.bundle + QStringLiteral("-manifest.json");
             ASSERT_TRUE(QFile::rename(s.at(BundleManifest::manifestPath), moved));
             ASSERT_TRUE(QFile::link(moved, s.at(BundleManifest::manifestPath)));
         },
         signatureMessage},
        {"a daemon without an execute bit", [](Scene& s) { changeMode(s.at(BundleInfo::daemonPath), 0644); },
         invalidResource},
        {"an Info.plist that is a link",
         [](Scene& s) {
             const QString moved = s.at("Contents/Info-real.plist");
             ASSERT_TRUE(QFile::rename(s.at(BundleInfo::infoPath), moved));
             ASSERT_TRUE(QFile::link(QStringLiteral("Info-real.plist"), s.at(BundleInfo::infoPath)));
         },
         invalidResource},
        {"another publisher", [](Scene& s) { s.trust.publisherID = QStringLiteral("OTHERTEAM1"); }, wrongPublisher},
        {"no publisher to expect", [](Scene& s) { s.trust.publisherID.clear(); }, wrongPublisher},
        {"an extra grant",
         [](Scene& s) {
             s.editManifest([](QJsonObject& manifest) {
                 QJsonObject granted = manifest.value("entitlements").toObject();
                 granted.insert("com.apple.security.network.server", true);
                 manifest.insert("entitlements", granted);
             });
         },
         wrongEntitlements},
        {"a grant set false",
         [](Scene& s) {
             s.editManifest([](QJsonObject& manifest) {
                 QJsonObject granted = manifest.value("entitlements").toObject();
                 granted.insert("com.apple.security.device.audio-input", false);
                 manifest.insert("entitlements", granted);
             });
         },
         wrongEntitlements},
        {"a build with a trailing space", [](Scene& s) { s.setInfoVersion("231 "); }, wrongMetadata},
        {"a build with leading zeros", [](Scene& s) { s.setInfoVersion("0231"); }, {}},
        {"another version asked for", [](Scene& s) { s.version = QStringLiteral("1.6"); }, wrongMetadata},
        {"an older build asked for", [](Scene& s) { s.build = 230; }, wrongMetadata},
        {"a manifest naming another version",
         [](Scene& s) {
             s.spec.version = QStringLiteral("1.4");
             s.resign();
         },
         wrongMetadata},
        {"no identifier",
         [](Scene& s) {
             s.spec.identifier.clear();
             s.setInfoVersion("231");
         },
         wrongMetadata},
        {"another identifier",
         [](Scene& s) {
             s.spec.identifier = QStringLiteral("com.quillmere.other");
             s.setInfoVersion("231");
         },
         wrongMetadata},
    };
    int index = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Scene scene = freshScene(QStringLiteral("case-%1").arg(index++));
        item.change(scene);
        const auto outcome =
            ReleaseBundleVerifier::verifyBlocking(scene.bundle, scene.version, scene.build, scene.trust);
        EXPECT_EQ(outcomeText(outcome), item.expected.isEmpty() ? verified() : text(item.expected));
    }
}

TEST_F(ReleaseBundleVerifierTest, TheBundleItselfMustBeARealFolder) {
    const Scene scene = freshScene(QStringLiteral("real"));
    const QString alias = scratch.filePath(QStringLiteral("alias"));
    ASSERT_TRUE(QFile::link(scene.bundle, alias));
    EXPECT_EQ(outcomeText(ReleaseBundleVerifier::verifyBlocking(alias, scene.version, scene.build, scene.trust)),
              text(notDirectory));
    const QString file = scratch.filePath(QStringLiteral("file"));
    writeBytes(file, "x");
    EXPECT_EQ(outcomeText(ReleaseBundleVerifier::verifyBlocking(file, scene.version, scene.build, scene.trust)),
              text(notDirectory));
}

TEST_F(ReleaseBundleVerifierTest, AMissingRequiredFileNamesItsPlaceInTheBundle) {
    const Scene scene = freshScene(QStringLiteral("missing"));
    QFile::remove(scene.at(BundleInfo::daemonPath));
    const auto outcome = ReleaseBundleVerifier::verifyBlocking(scene.bundle, scene.version, scene.build, scene.trust);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().message.contains(BundleInfo::daemonPath)) << outcome.error().message.toStdString();
    EXPECT_FALSE(outcome.error().message.contains(scratch.path()));
}

TEST_F(ReleaseBundleVerifierTest, TheAsynchronousChecksGiveTheSameAnswers) {
    const Scene scene = freshScene(QStringLiteral("async"));
    const auto checked =
        QCoro::waitFor(ReleaseBundleVerifier::verify(scene.bundle, scene.version, scene.build, scene.trust));
    EXPECT_EQ(outcomeText(checked), verified());
    const auto older = QCoro::waitFor(ReleaseBundleVerifier::verify(scene.bundle, scene.version, 230, scene.trust));
    EXPECT_EQ(outcomeText(older), text(wrongMetadata));

    // The signature alone: another team is no concern of it, another key is.
    ReleaseTrust otherTeam = scene.trust;
    otherTeam.publisherID = QStringLiteral("OTHERTEAM1");
    EXPECT_EQ(outcomeText(QCoro::waitFor(ReleaseBundleVerifier::verifySignature(scene.bundle, otherTeam))), verified());
    EXPECT_EQ(
        outcomeText(QCoro::waitFor(ReleaseBundleVerifier::verifySignature(scene.bundle, test::trustFor(otherKey)))),
        text(signatureMessage));
    writeBytes(scene.at(BundleInfo::desktopPolicyPath), "changed");
    EXPECT_EQ(outcomeText(QCoro::waitFor(ReleaseBundleVerifier::verifySignature(scene.bundle, scene.trust))),
              text(signatureMessage));
    EXPECT_EQ(
        outcomeText(QCoro::waitFor(ReleaseBundleVerifier::verifySignature(scratch.filePath("nowhere"), scene.trust))),
        text(signatureMessage));
}

TEST(ReleasePublicKeyTest, OnlyStrictBase64OfThirtyTwoBytesIsAKey) {
    const QByteArray raw(32, '\x5a');
    const QString encoded = QString::fromLatin1(raw.toBase64());
    EXPECT_EQ(decodeReleasePublicKey(encoded), raw);
    const QString refused[] = {
        QString(),
        QString::fromLatin1(QByteArray(31, 'a').toBase64()),
        QString::fromLatin1(QByteArray(33, 'a').toBase64()),
        encoded.chopped(1),                    // a pad missing
        u' ' + encoded,                        // white space
        QString(encoded).replace(u'W', u'-'),  // another alphabet
        encoded.left(40) + QStringLiteral("é") + encoded.mid(41),
    };
    for (const QString& text : refused) EXPECT_FALSE(decodeReleasePublicKey(text).has_value()) << text.toStdString();
}

TEST(ReleasePublicKeyTest, ADeveloperBuildTrustsNothingAndAsksNowhere) {
    const ReleaseConfiguration configuration = builtInReleaseConfiguration();
    EXPECT_TRUE(configuration.trust.publicKeys.isEmpty());
    EXPECT_TRUE(configuration.trust.publisherID.isEmpty());
    EXPECT_TRUE(configuration.updateBase.isEmpty());
}

}  // namespace
}  // namespace qm::releasebundleverifiertests
