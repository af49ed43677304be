// tools/package-bundle, tools/sign-bundle and quillmere-bundle-manifest, run as a maker
// runs them: on the real build and on a stand-in build of stub files (the packager only
// copies), with throwaway keys, the archive listed and expanded by the system's unzip.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <optional>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::packagebundletests {
namespace {

const QString kSourceDir = QStringLiteral(QM_SOURCE_DIR);
const QString kBuildDir = QStringLiteral(QM_BUILD_DIR);

struct ToolRun {
    int status = -1;
    QString output;  // standard output and error together
};

// The maker's environment without any release setting of our own, plus `extra`.
QProcessEnvironment toolEnvironment(const QList<std::pair<QString, QString>>& extra = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"));
    environment.remove(QStringLiteral("QUILLMERE_TEAM_ID"));
    for (const auto& [name, value] : extra) environment.insert(name, value);
    return environment;
}

ToolRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << qPrintable(program) << " did not finish";
        return {};
    }
    ToolRun result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

QString tool(const QString& name) { return kSourceDir + QStringLiteral("/tools/") + name; }

void writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

quint32 modeBits(const QString& path) {
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

QSet<QString> archiveNames(const QString& archive) {
    const ToolRun listing =
        run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archive}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(listing.status, 0) << qPrintable(listing.output);
    QSet<QString> names;
    for (const QString& line : listing.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) names.insert(line);
    return names;
}

std::expected<void, UpdateError> verify(const QString& bundle, const QString& version, qint64 build,
                                        const ReleaseTrust& trust) {
    return ReleaseBundleVerifier::verifyBlocking(bundle, version, build, trust);
}

const QFileDevice::Permissions kExecutable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther;
const QFileDevice::Permissions kData =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

class PackageBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        ASSERT_TRUE(QDir().mkpath(scratch.filePath(QStringLiteral("keys"))));
        key = test::ReleaseKey::generate(scratch.filePath(QStringLiteral("keys")));
        // A maker's umask that lets the group write: the bundle's modes must not follow it.
        previousUmask = ::umask(002);
    }
    void TearDown() override { ::umask(previousUmask); }

    // A build folder of stub files where the packager looks, and the real manifest tool.
    QString makeStandInBuild() {
        const QString build = scratch.filePath(QStringLiteral("build"));
        writeFile(build + QStringLiteral("/src/App/quillmere"), "#!/bin/sh\nexit 0\n", kExecutable);
        writeFile(build + QStringLiteral("/src/App/libquillmere-loader-audit.so"), "module", kData);
        writeFile(build + QStringLiteral("/src/lib/quillmere/libqmPersonalDataServer.so"), "data server", kData);
        writeFile(build + QStringLiteral("/src/lib/quillmere/libqmWebPages.so"), "browser engine", kData);
        writeFile(build + QStringLiteral("/src/libexec/quillmere/cua-driver"), "#!/bin/sh\nexit 0\n", kExecutable);
        writeFile(build + QStringLiteral("/src/share/quillmere/ComputerControlPolicy.yaml"), "control: {}\n", kData);
        writeFile(build + QStringLiteral("/src/share/quillmere/ComputerDriverDesktopPolicy.yaml"), "desktop: {}\n",
                  kData);
        EXPECT_TRUE(QDir().mkpath(build + QStringLiteral("/tools")));
        EXPECT_TRUE(QFile::link(kBuildDir + QStringLiteral("/tools/quillmere-bundle-manifest"),
                                build + QStringLiteral("/tools/quillmere-bundle-manifest")));
        return build;
    }

    // Signed with `signingKey` (the fixture's key unless given; empty: unsigned).
    ToolRun package(const QString& build, const QString& version, const QString& number,
                    std::optional<QString> signingKey = std::nullopt) {
        const QString keyFile = signingKey.value_or(key.privateKeyPemPath);
        QList<std::pair<QString, QString>> settings;
        if (!keyFile.isEmpty()) settings.append({QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"), keyFile});
        return run(tool(QStringLiteral("package-bundle")),
                   QStringList{QStringLiteral("--build-dir"), build, QStringLiteral("--version"), version,
                               QStringLiteral("--build"), number, QStringLiteral("--out"), out(),
                               QStringLiteral("--team-id"), test::fixturePublisherID},
                   toolEnvironment(settings));
    }

    // A valid private key that is not Ed25519.
    QString makeP256Key() {
        const QString path = scratch.filePath(QStringLiteral("keys/p256.pem"));
        const ToolRun made =
            run(QStringLiteral("openssl"),
                {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("EC"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-out"), path},
                QProcessEnvironment::systemEnvironment());
        EXPECT_EQ(made.status, 0) << qPrintable(made.output);
        return path;
    }

    QString out() const { return scratch.filePath(QStringLiteral("out")); }
    QString bundle() const { return out() + QStringLiteral("/quillmere"); }

    QTemporaryDir scratch;
    test::ReleaseKey key;
    mode_t previousUmask = 022;
};

TEST_F(PackageBundleTest, PackagesTheRealBuildAsAReleaseThatVerifiesBeforeAndAfterTheArchive) {
    // The team id from the maker's environment this time.
    QList<std::pair<QString, QString>> settings{{QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"), key.privateKeyPemPath},
                                                {QStringLiteral("QUILLMERE_TEAM_ID"), test::fixturePublisherID}};
    const ToolRun packaged =
        run(tool(QStringLiteral("package-bundle")),
            {QStringLiteral("--build-dir"), kBuildDir, QStringLiteral("--version"), QStringLiteral("1.4"),
             QStringLiteral("--build"), QStringLiteral("230"), QStringLiteral("--out"), out()},
            toolEnvironment(settings));
    ASSERT_EQ(packaged.status, 0) << qPrintable(packaged.output);
    const QString archive = out() + QStringLiteral("/Quillmere-1.4-230.zip");
    EXPECT_TRUE(packaged.output.contains(archive)) << qPrintable(packaged.output);

    // The bundle's executables are the build's own, byte for byte.
    for (const auto& [built, inside] :
         {std::pair{QStringLiteral("/src/App/quillmere"), BundleInfo::executablePath},
          std::pair{QStringLiteral("/src/App/libquillmere-loader-audit.so"),
                    QStringLiteral("Contents/MacOS/libquillmere-loader-audit.so")},
          // Where the application loads them from, beside its own folder.
          std::pair{QStringLiteral("/src/lib/quillmere/libqmPersonalDataServer.so"),
                    QStringLiteral("Contents/lib/quillmere/libqmPersonalDataServer.so")},
          std::pair{QStringLiteral("/src/lib/quillmere/libqmWebPages.so"),
                    QStringLiteral("Contents/lib/quillmere/libqmWebPages.so")},
          std::pair{QStringLiteral("/src/libexec/quillmere/cua-driver"), BundleInfo::daemonPath},
          std::pair{QStringLiteral("/src/share/quillmere/ComputerControlPolicy.yaml"),
                    BundleInfo::controlPolicyPath}}) {
        QFile original(kBuildDir + built), copy(bundle() + QLatin1Char('/') + inside);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly)) << qPrintable(inside);
        EXPECT_EQ(original.readAll(), copy.readAll()) << qPrintable(inside);
    }

    const ReleaseTrust trust = test::trustFor(key);
    const auto verified = verify(bundle(), QStringLiteral("1.4"), 230, trust);
    EXPECT_TRUE(verified.has_value()) << qPrintable(verified ? QString() : verified.error().message);

    // What an update downloads: only the bundle's folder, which verifies once expanded.
    const QSet<QString> names = archiveNames(archive);
    const QSet<QString> expected{
        QStringLiteral("quillmere/"),
        QStringLiteral("quillmere/Contents/"),
        QStringLiteral("quillmere/Contents/Info.plist"),
        QStringLiteral("quillmere/Contents/Manifest.json"),
        QStringLiteral("quillmere/Contents/Manifest.sig"),
        QStringLiteral("quillmere/Contents/MacOS/"),
        QStringLiteral("quillmere/Contents/MacOS/Quillmere"),
        QStringLiteral("quillmere/Contents/MacOS/libquillmere-loader-audit.so"),
        QStringLiteral("quillmere/Contents/lib/"),
        QStringLiteral("quillmere/Contents/lib/quillmere/"),
        QStringLiteral("quillmere/Contents/lib/quillmere/libqmPersonalDataServer.so"),
        QStringLiteral("quillmere/Contents/lib/quillmere/libqmWebPages.so"),
        QStringLiteral("quillmere/Contents/libexec/"),
        QStringLiteral("quillmere/Contents/libexec/quillmere/"),
        QStringLiteral("quillmere/Contents/libexec/quillmere/cua-driver"),
        QStringLiteral("quillmere/Contents/share/"),
        QStringLiteral("quillmere/Contents/share/quillmere/"),
        QStringLiteral("quillmere/Contents/share/quillmere/ComputerControlPolicy.yaml"),
        QStringLiteral("quillmere/Contents/share/quillmere/ComputerDriverDesktopPolicy.yaml"),
    };
    EXPECT_EQ(names, expected);
    const QString expanded = scratch.filePath(QStringLiteral("expanded"));
    ASSERT_TRUE(QDir().mkpath(expanded));
    const ToolRun unzipped =
        run(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), expanded},
            QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(unzipped.status, 0) << qPrintable(unzipped.output);
    const auto expandedVerified = verify(expanded + QStringLiteral("/quillmere"), QStringLiteral("1.4"), 230, trust);
    EXPECT_TRUE(expandedVerified.has_value())
        << qPrintable(expandedVerified ? QString() : expandedVerified.error().message);

    // Another build number is another release: the same bundle is not it.
    EXPECT_FALSE(verify(bundle(), QStringLiteral("1.4"), 231, trust).has_value());
}

TEST_F(PackageBundleTest, WritesTheLayoutWithFixedModesAndAnEscapedVersion) {
    const QString build = makeStandInBuild();
    // Characters a property list must escape reach the verifier as they were given.
    const QString version = QStringLiteral("1.4 <beta> & \"rc\" 'two'");
    const ToolRun packaged = package(build, version, QStringLiteral("230"));
    ASSERT_EQ(packaged.status, 0) << qPrintable(packaged.output);

    const QList<std::pair<QString, quint32>> modes{
        {QString(), 0755},
        {QStringLiteral("Contents"), 0755},
        {QStringLiteral("Contents/MacOS"), 0755},
        {BundleInfo::executablePath, 0755},
        {QStringLiteral("Contents/MacOS/libquillmere-loader-audit.so"), 0644},
        {QStringLiteral("Contents/lib/quillmere"), 0755},
        {QStringLiteral("Contents/lib/quillmere/libqmPersonalDataServer.so"), 0644},
        {QStringLiteral("Contents/lib/quillmere/libqmWebPages.so"), 0644},
        {QStringLiteral("Contents/libexec/quillmere"), 0755},
        {BundleInfo::daemonPath, 0755},
        {QStringLiteral("Contents/share/quillmere"), 0755},
        {BundleInfo::controlPolicyPath, 0644},
        {BundleInfo::desktopPolicyPath, 0644},
        {BundleInfo::infoPath, 0644},
        {BundleManifest::manifestPath, 0644},
        {BundleManifest::signaturePath, 0644},
    };
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(modeBits(bundle() + QLatin1Char('/') + path), mode) << qPrintable(path);

    const auto info = readInfoDictionary(bundle() + QLatin1Char('/') + BundleInfo::infoPath);
    ASSERT_TRUE(info.has_value());
    const QHash<QString, QString> expected{
        {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.quillmere.app")},
        {QStringLiteral("CFBundleName"), QStringLiteral("Quillmere")},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Quillmere")},
        {QStringLiteral("CFBundlePackageType"), QStringLiteral("APPL")},
        {QStringLiteral("CFBundleShortVersionString"), version},
        {QStringLiteral("CFBundleVersion"), QStringLiteral("230")},
    };
    EXPECT_EQ(*info, expected);
    QFile signature(bundle() + QLatin1Char('/') + BundleManifest::signaturePath);
    ASSERT_TRUE(signature.open(QIODevice::ReadOnly));
    EXPECT_EQ(signature.size(), 64);
    const auto verified = verify(bundle(), version, 230, test::trustFor(key));
    EXPECT_TRUE(verified.has_value()) << qPrintable(verified ? QString() : verified.error().message);
    EXPECT_TRUE(QFile::exists(out() + QStringLiteral("/Quillmere-") + version + QStringLiteral("-230.zip")));
}

TEST_F(PackageBundleTest, WithoutASigningKeyTheBundleIsWrittenButVerifiesUnderNoKey) {
    const ToolRun packaged = package(makeStandInBuild(), QStringLiteral("1.4"), QStringLiteral("230"), QString());
    ASSERT_EQ(packaged.status, 0) << qPrintable(packaged.output);
    EXPECT_TRUE(packaged.output.contains(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE is not set")))
        << qPrintable(packaged.output);
    EXPECT_FALSE(QFile::exists(bundle() + QLatin1Char('/') + BundleManifest::signaturePath));
    const auto verified = verify(bundle(), QStringLiteral("1.4"), 230, test::trustFor(key));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().message, ReleaseBundleVerifier::signatureMessage);
}

TEST_F(PackageBundleTest, RefusesBadInputAndWritesNothing) {
    struct Case {
        const char* name;
        QString version;
        QString build;
        std::function<void(const QString& buildDir)> prepare;
        QString said;
    };
    const QString shareFolder = QStringLiteral("/src/share/quillmere/");
    const QList<Case> cases{
        {"a linked policy file", QStringLiteral("1.4"), QStringLiteral("230"),
         [&](const QString& dir) {
             const QString policy = dir + shareFolder + QStringLiteral("ComputerControlPolicy.yaml");
             QFile::rename(policy, dir + QStringLiteral("/elsewhere.yaml"));
             QFile::link(dir + QStringLiteral("/elsewhere.yaml"), policy);
         },
         QStringLiteral("symbolic link")},
        {"no daemon", QStringLiteral("1.4"), QStringLiteral("230"),
         [](const QString& dir) { QFile::remove(dir + QStringLiteral("/src/libexec/quillmere/cua-driver")); },
         QStringLiteral("is missing")},
        {"a daemon that cannot run", QStringLiteral("1.4"), QStringLiteral("230"),
         [](const QString& dir) {
             QFile::setPermissions(dir + QStringLiteral("/src/libexec/quillmere/cua-driver"), kData);
         },
         QStringLiteral("not executable")},
        {"an empty version", QString(), QStringLiteral("230"), {}, QStringLiteral("version is empty")},
        {"a version with a line feed",
         QStringLiteral("1.4\n"),
         QStringLiteral("230"),
         {},
         QStringLiteral("control characters")},
        {"a version with a slash",
         QStringLiteral("../1.4"),
         QStringLiteral("230"),
         {},
         QStringLiteral("control characters or a slash")},
        {"build zero", QStringLiteral("1.4"), QStringLiteral("0"), {}, QStringLiteral("whole number from 1")},
        {"a negative build", QStringLiteral("1.4"), QStringLiteral("-230"), {}, QStringLiteral("whole number from 1")},
        {"a build with a letter",
         QStringLiteral("1.4"),
         QStringLiteral("230a"),
         {},
         QStringLiteral("whole number from 1")},
        {"a build with a leading zero",
         QStringLiteral("1.4"),
         QStringLiteral("0230"),
         {},
         QStringLiteral("whole number from 1")},
        {"a build past 64 bits",
         QStringLiteral("1.4"),
         QStringLiteral("9999999999999999999"),
         {},
         QStringLiteral("whole number from 1")},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QDir(scratch.filePath(QStringLiteral("build"))).removeRecursively();
        QDir(out()).removeRecursively();
        const QString build = makeStandInBuild();
        if (testCase.prepare) testCase.prepare(build);
        const ToolRun packaged = package(build, testCase.version, testCase.build);
        EXPECT_NE(packaged.status, 0);
        EXPECT_TRUE(packaged.output.contains(testCase.said)) << qPrintable(packaged.output);
        EXPECT_FALSE(QFileInfo::exists(bundle()));
        EXPECT_TRUE(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST_F(PackageBundleTest, AFailedSigningLeavesNoHalfMadeRelease) {
    const QString build = makeStandInBuild();
    const ToolRun refused = package(build, QStringLiteral("1.4"), QStringLiteral("230"), makeP256Key());
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("not an Ed25519 private key"))) << qPrintable(refused.output);
    EXPECT_TRUE(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    const ToolRun again = package(build, QStringLiteral("1.4"), QStringLiteral("230"));
    EXPECT_EQ(again.status, 0) << qPrintable(again.output);
}

TEST_F(PackageBundleTest, NeverPacksOverAnEarlierRelease) {
    const QString build = makeStandInBuild();
    ASSERT_EQ(package(build, QStringLiteral("1.4"), QStringLiteral("230")).status, 0);
    const QString archive = out() + QStringLiteral("/Quillmere-1.4-230.zip");
    const QSet<QString> before = archiveNames(archive);

    // A stray file left in the old bundle must not reach a new archive.
    writeFile(bundle() + QStringLiteral("/Contents/stray"), "x", kData);
    const ToolRun again = package(build, QStringLiteral("1.4"), QStringLiteral("230"));
    EXPECT_NE(again.status, 0);
    EXPECT_TRUE(again.output.contains(QStringLiteral("already exists"))) << qPrintable(again.output);
    EXPECT_EQ(archiveNames(archive), before);

    // With the old bundle gone the archive is still there, and still refused.
    ASSERT_TRUE(QDir(bundle()).removeRecursively());
    const ToolRun third = package(build, QStringLiteral("1.4"), QStringLiteral("230"));
    EXPECT_NE(third.status, 0);
    EXPECT_EQ(archiveNames(archive), before);
}

TEST_F(PackageBundleTest, SignsOnlyWithAnEd25519KeyFromOutsideTheRepository) {
    test::BundleSpec spec;
    const QString stub = scratch.filePath(QStringLiteral("stub/quillmere"));
    test::makeSignedBundle(stub, spec, key);
    const QString signature = stub + QLatin1Char('/') + BundleManifest::signaturePath;
    ASSERT_TRUE(QFile::remove(signature));

    const ToolRun unset = run(tool(QStringLiteral("sign-bundle")), {stub}, toolEnvironment());
    EXPECT_NE(unset.status, 0);
    EXPECT_TRUE(unset.output.contains(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE is not set")))
        << qPrintable(unset.output);
    EXPECT_FALSE(QFile::exists(signature));

    const QString ecKey = makeP256Key();
    const QList<std::pair<QString, QString>> refusals{
        {ecKey, QStringLiteral("not an Ed25519 private key")},
        {scratch.filePath(QStringLiteral("keys/none.pem")), QStringLiteral("names no file")},
        {kSourceDir + QStringLiteral("/tools/sign-bundle"), QStringLiteral("inside the repository")},
    };
    for (const auto& [keyFile, said] : refusals) {
        const ToolRun refused = run(tool(QStringLiteral("sign-bundle")), {stub},
                                    toolEnvironment({{QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"), keyFile}}));
        EXPECT_NE(refused.status, 0) << qPrintable(said);
        EXPECT_TRUE(refused.output.contains(said)) << qPrintable(refused.output);
        EXPECT_FALSE(QFile::exists(signature));
    }

    const QProcessEnvironment withKey =
        toolEnvironment({{QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"), key.privateKeyPemPath}});
    const ToolRun signedRun = run(tool(QStringLiteral("sign-bundle")), {stub}, withKey);
    ASSERT_EQ(signedRun.status, 0) << qPrintable(signedRun.output);
    EXPECT_EQ(modeBits(signature), 0644u);
    const auto verified = verify(stub, spec.version, spec.build, test::trustFor(key));
    EXPECT_TRUE(verified.has_value()) << qPrintable(verified ? QString() : verified.error().message);
    EXPECT_EQ(QDir(stub + QStringLiteral("/Contents")).entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "no scratch file stays beside the signature";

    const ToolRun publicKey = run(tool(QStringLiteral("sign-bundle")), {QStringLiteral("--public-key")}, withKey);
    ASSERT_EQ(publicKey.status, 0) << qPrintable(publicKey.output);
    EXPECT_EQ(publicKey.output.trimmed(), QString::fromLatin1(key.publicKey.toBase64()));
    EXPECT_EQ(decodeReleasePublicKey(publicKey.output.trimmed()), std::optional<QByteArray>(key.publicKey));

    // Nothing of the private key is ever printed.
    QFile pem(key.privateKeyPemPath);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    for (const QByteArray& line : pem.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith("-----")) continue;
        EXPECT_FALSE(signedRun.output.contains(QString::fromLatin1(line)));
        EXPECT_FALSE(publicKey.output.contains(QString::fromLatin1(line)));
    }
}

TEST_F(PackageBundleTest, ManifestToolRefusesALinkInsideTheBundleAndLeavesNoManifest) {
    test::BundleSpec spec;
    const QString stub = scratch.filePath(QStringLiteral("stub/quillmere"));
    test::makeSignedBundle(stub, spec, key);
    const QString manifest = stub + QLatin1Char('/') + BundleManifest::manifestPath;
    ASSERT_TRUE(QFile::remove(manifest));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/hostname"), stub + QStringLiteral("/Contents/share/quillmere/extra")));

    const QString manifestTool = kBuildDir + QStringLiteral("/tools/quillmere-bundle-manifest");
    const QStringList arguments{QStringLiteral("--bundle"),  stub,
                                QStringLiteral("--version"), spec.version,
                                QStringLiteral("--build"),   QString::number(spec.build),
                                QStringLiteral("--team-id"), spec.publisherID};
    const ToolRun refused = run(manifestTool, arguments, toolEnvironment());
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(refused.output.contains(QStringLiteral("quillmere-bundle-manifest: "))) << qPrintable(refused.output);
    EXPECT_FALSE(QFileInfo::exists(manifest));

    const ToolRun usage = run(manifestTool, arguments.mid(0, 6), toolEnvironment());
    EXPECT_NE(usage.status, 0);
    EXPECT_TRUE(usage.output.startsWith(QStringLiteral("usage: "))) << qPrintable(usage.output);
}

}  // namespace
}  // namespace qm::packagebundletests
