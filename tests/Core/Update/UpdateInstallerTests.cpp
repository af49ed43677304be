#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/BundleManifest.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/UpdateHelperScripts.h"
#include "Core/Update/UpdateInstaller.h"
#include "Support/TestSupport.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::updateinstallertests {
namespace {

using namespace std::chrono_literals;

const QString kMoveText = QStringLiteral("Move Quillmere to /opt or ~/.local/opt before installing updates.");
const QString kMissingText = QStringLiteral("The installed Quillmere could not be found in /opt or ~/.local/opt.");

QString buildIn(const QString& bundle) {
    const auto info = readInfoDictionary(bundle + u'/' + BundleInfo::infoPath);
    return info ? info->value(QStringLiteral("CFBundleVersion")) : QStringLiteral("<unreadable>");
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        home = root.path() + "/home";
        runtime = root.path() + "/run";
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkpath(root.path() + "/keys"));
        key = test::ReleaseKey::generate(root.path() + "/keys");
        installed = home + "/.local/opt/quillmere";
        test::BundleSpec old;
        old.version = QStringLiteral("1.4");
        old.build = 230;
        test::makeSignedBundle(installed, old, key);
        fresh = root.path() + "/tmp/scratch/quillmere";
        test::makeSignedBundle(fresh, newSpec(), key);
        const auto walked = BundleManifest::walk(installed);
        ASSERT_TRUE(walked.has_value());
        installedBefore = *walked;

        // A zsh that only records how it was started, so the helper never really runs here.
        recorder = root.path() + "/record-helper";
        test::writeDatedFile(recorder,
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(argumentsFile()) + "'\n");
        ASSERT_TRUE(QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void TearDown() override {
        // Read-only folders a test made must not keep the temporary folder from going.
        (void)::chmod(QFile::encodeName(installed).constData(), 0755);  // may not exist; that is fine
    }

    virtual test::BundleSpec newSpec() const { return {}; }

    QString argumentsFile() const { return root.path() + "/helper-arguments"; }

    UpdateInstaller::Services services() {
        UpdateInstaller::Services made;
        made.locations = {home, QStringLiteral("/opt"), runtime, root.path() + "/tmp"};
        made.installedBundle = installed;
        made.trust = test::trustFor(key);
        made.releaseStillMatches = [this](UpdateRelease asked) -> QCoro::Task<bool> {
            ++catalogChecks;
            EXPECT_EQ(asked, release);
            if (beforeExchange) beforeExchange();
            co_return catalogMatches;
        };
        made.handOver = [this] { ++handOvers; };
        made.processId = std::numeric_limits<int>::max();  // no such process
        made.zsh = recorder;
        return made;
    }

    std::expected<void, UpdateError> install(const UpdateInstaller::Services& with) {
        return QCoro::waitFor(UpdateInstaller::stageSwapAndRelaunch(with, fresh, release));
    }
    std::expected<void, UpdateError> install() { return install(services()); }

    QStringList transactionFolders() const {
        return QDir(home + "/.local/opt")
            .entryList({QStringLiteral(".quillmere-install-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    // The installed bundle exactly as it was, and nothing of the install left.
    void expectUntouchedAndClean() {
        const auto walked = BundleManifest::walk(installed);
        ASSERT_TRUE(walked.has_value()) << qPrintable(walked.error().message);
        EXPECT_EQ(*walked, installedBefore);
        EXPECT_EQ(buildIn(installed), QStringLiteral("230"));
        EXPECT_EQ(transactionFolders(), QStringList());
        EXPECT_EQ(entriesOf(runtime), QStringList());
        EXPECT_EQ(handOvers, 0);
    }

    QTemporaryDir root;
    QString home;
    QString runtime;
    QString installed;
    QString fresh;
    QString recorder;
    test::ReleaseKey key;
    QHash<QString, BundleManifest::Entry> installedBefore;
    UpdateRelease release{QStringLiteral("1.5"), 231, QUrl(QStringLiteral("https://updates.example/231.zip")),
                          QStringLiteral("Notes"), QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC)};
    bool catalogMatches = true;
    std::function<void()> beforeExchange;
    int catalogChecks = 0;
    int handOvers = 0;
};

TEST_F(UpdateInstallerTest, InstallsTheNewContentsInPlaceAndStartsTheHelper) {
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(installed).constData(), &before), 0);

    const auto result = install();
    ASSERT_TRUE(result.has_value()) << qPrintable(result.error().message);
    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(catalogChecks, 1);
    EXPECT_EQ(buildIn(installed), QStringLiteral("231"));
    EXPECT_TRUE(ReleaseBundleVerifier::verifyBlocking(installed, QStringLiteral("1.5"), 231, test::trustFor(key)));
    // The bundle's own folder stayed; only its Contents changed places.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(installed).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    const QStringList folders = transactionFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].contains(QRegularExpression(QStringLiteral("^\\.quillmere-install-[0-9A-F-]{36}$"))));
    const QString transaction = home + "/.local/opt/" + folders[0];
    EXPECT_EQ(modeOf(transaction), mode_t(S_IFDIR | 0700));
    EXPECT_EQ(buildIn(transaction + "/quillmere"), QStringLiteral("230"));

    const QStringList helpers = entriesOf(runtime);
    ASSERT_EQ(helpers.size(), 1);
    const QString helper = runtime + u'/' + helpers[0];
    EXPECT_TRUE(helpers[0].startsWith(QStringLiteral("quillmere-update-helper-")));
    EXPECT_EQ(modeOf(helper), mode_t(S_IFREG | 0700));
    QFile script(helper);
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    EXPECT_EQ(script.readAll(), UpdateHelperScripts::updateHelperText());

    ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(argumentsFile()); }));
    ASSERT_TRUE(test::waitUntil([&] {
        QFile arguments(argumentsFile());
        return arguments.open(QIODevice::ReadOnly) && arguments.readAll().endsWith('\n');
    }));
    QFile arguments(argumentsFile());
    ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(arguments.readAll()).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{helper, QString::number(std::numeric_limits<int>::max()), transaction + "/quillmere",
                           transaction, installed}));
}

// The next test runs the real helper: the stub of build 231 leaves a marker when it starts.
class UpdateInstallerRealHelperTest : public UpdateInstallerTest {
protected:
    test::BundleSpec newSpec() const override {
        test::BundleSpec spec;
        spec.executableScript = "echo 231 > '" + QFile::encodeName(marker()) + "'\n";
        return spec;
    }
    QString marker() const { return root.path() + "/relaunched"; }
};

TEST_F(UpdateInstallerRealHelperTest, TheHelperRemovesThePreviousContentsAndReopensTheNewBuild) {
    const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));
    if (zsh.isEmpty()) GTEST_FAIL() << "needs zsh (scripts/bootstrap installs it)";
    auto with = services();
    with.zsh = zsh;
    const auto result = install(with);
    ASSERT_TRUE(result.has_value()) << qPrintable(result.error().message);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(marker()) && entriesOf(runtime).isEmpty(); }, 10s));
    EXPECT_EQ(transactionFolders(), QStringList());
    EXPECT_EQ(buildIn(installed), QStringLiteral("231"));
    EXPECT_EQ(entriesOf(home + "/.local/opt"), QStringList{QStringLiteral("quillmere")});
}

TEST_F(UpdateInstallerTest, APlaceOtherThanTheTwoDestinationsWritesNothing) {
    const QString downloads = home + "/Downloads/quillmere";
    test::makeSignedBundle(downloads, test::BundleSpec{}, key);
    const struct {
        const char* what;
        QString bundle;
        QString message;
    } cases[] = {
        {"a downloads folder", downloads, kMoveText},
        {"another name beside the destination", home + "/.local/opt/Quillmere", kMoveText},
        {"a relative path", QStringLiteral(".local/opt/quillmere"), kMoveText},
        {"a build tree (no bundle)", QString(), kMoveText},
        {"the system destination, missing", QStringLiteral("/opt/quillmere"), kMissingText},
    };
    for (const auto& place : cases) {
        SCOPED_TRACE(place.what);
        if (place.message == kMissingText && QFileInfo::exists(QStringLiteral("/opt/quillmere")))
            continue;  // a real copy on this machine; never touched here
        auto with = services();
        with.installedBundle = place.bundle;
        const auto result = install(with);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, place.message);
        EXPECT_EQ(entriesOf(home + "/Downloads"), QStringList{QStringLiteral("quillmere")});
        expectUntouchedAndClean();
        EXPECT_EQ(catalogChecks, 0);
    }
}

TEST_F(UpdateInstallerTest, NoFolderAtTheDestinationIsNotFound) {
    ASSERT_TRUE(QDir(installed).removeRecursively());
    test::writeDatedFile(installed, "not a bundle");
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, kMissingText);
    EXPECT_EQ(entriesOf(home + "/.local/opt"), QStringList{QStringLiteral("quillmere")});
    EXPECT_EQ(catalogChecks, 0);
}

TEST_F(UpdateInstallerTest, FailuresBeforeTheExchangeLeaveTheInstalledBundleAlone) {
    const test::ReleaseKey other = test::ReleaseKey::generate(root.path() + "/keys");
    const struct {
        const char* what;
        std::function<void(UpdateInstaller::Services&)> arrange;
        QString message;
        int catalogChecks;
    } cases[] = {
        {"another key signed the update", [&](auto& with) { with.trust = test::trustFor(other); },
         ReleaseBundleVerifier::signatureMessage, 0},
        {"the catalog changed its entry", [&](auto&) { catalogMatches = false; },
         QStringLiteral("This Quillmere release changed before it could be installed."), 1},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        catalogMatches = true;
        catalogChecks = 0;
        auto with = services();
        failure.arrange(with);
        const auto result = install(with);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, failure.message);
        EXPECT_EQ(catalogChecks, failure.catalogChecks);
        expectUntouchedAndClean();
    }
}

TEST_F(UpdateInstallerTest, AFailureAfterTheExchangeSwapsThePreviousContentsBack) {
    const auto tamperStagedCopy = [this] {
        // The staged copy changes after its own check: only the installed check can see it.
        const QStringList folders = transactionFolders();
        ASSERT_EQ(folders.size(), 1);
        QFile policy(home + "/.local/opt/" + folders[0] + "/quillmere/" + BundleInfo::controlPolicyPath);
        ASSERT_TRUE(policy.open(QIODevice::Append));
        policy.write("# changed\n");
    };
    const struct {
        const char* what;
        std::function<void(UpdateInstaller::Services&)> arrange;
        QString messageStart;
    } cases[] = {
        {"the installed check fails", [&](auto&) { beforeExchange = tamperStagedCopy; },
         ReleaseBundleVerifier::signatureMessage},
        {"the helper cannot be written",
         [&](auto& with) { with.locations.runtimeDirectory = root.path() + "/no-runtime"; },
         QStringLiteral("Quillmere could not write its update helper")},
        {"the helper cannot start", [&](auto& with) { with.zsh = root.path() + "/no-zsh"; },
         QStringLiteral("Quillmere could not start its update helper.")},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        beforeExchange = nullptr;
        auto with = services();
        failure.arrange(with);
        const auto result = install(with);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().message.startsWith(failure.messageStart)) << qPrintable(result.error().message);
        expectUntouchedAndClean();
        EXPECT_FALSE(QFile::exists(argumentsFile()));
    }
}

TEST_F(UpdateInstallerTest, AnExchangeTheSystemRefusesLeavesNothingBehind) {
    // A linked bundle folder: the exchange follows no link, so it refuses.
    const QString real = home + "/.local/opt/real-quillmere";
    ASSERT_EQ(::rename(QFile::encodeName(installed).constData(), QFile::encodeName(real).constData()), 0);
    ASSERT_TRUE(QFile::link(real, installed));
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              QStringLiteral("The system could not atomically install the update on this disk."));
    EXPECT_EQ(buildIn(real), QStringLiteral("230"));
    EXPECT_EQ(transactionFolders(), QStringList());
    EXPECT_EQ(entriesOf(runtime), QStringList());
    EXPECT_EQ(handOvers, 0);
}

TEST_F(UpdateInstallerTest, ABundleWeMayNotChangeIsManagedByAnotherAccount) {
    // Modes do not bind the superuser: run this as an ordinary user.
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), 0555), 0);
    const auto result = install();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, QStringLiteral("Quillmere is managed by another account. Reinstall the latest "
                                                     "Quillmere once to restore automatic updates."));
    ASSERT_EQ(::chmod(QFile::encodeName(installed).constData(), 0755), 0);
    expectUntouchedAndClean();
}

TEST_F(UpdateInstallerTest, AFolderBesideTheBundleThatCannotBeMadeStopsTheInstall) {
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    const QString applications = home + "/.local/opt";
    ASSERT_EQ(::chmod(QFile::encodeName(applications).constData(), 0555), 0);
    const auto result = install();
    ASSERT_EQ(::chmod(QFile::encodeName(applications).constData(), 0755), 0);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, QStringLiteral("Quillmere could not create its install folder: %1.")
                                          .arg(QString::fromLocal8Bit(::strerror(EACCES))));
    EXPECT_EQ(catalogChecks, 0);
    expectUntouchedAndClean();
}

}  // namespace
}  // namespace qm::updateinstallertests
