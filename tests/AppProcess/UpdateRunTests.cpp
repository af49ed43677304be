// The real application's updates, end to end, under Xvfb with the accessibility bus and a
// private keyring: packaged as 1.4 (230) into ~/.local/opt/quillmere, it asks a loopback
// fake of the update service (the harness-only address) and finds 1.5 (231); the toolbar
// and Settings › Updates say so, and "Download & install" in this build, which pins no
// release key, ends with the signature message and leaves the installed bundle as it was.
// Started from the build tree it is "dev" (build 0) and up to date.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "AppProcess.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "DesktopRun.h"
#include "Platform/Linux/AtSpiAccessibilityClient.h"
#include "Support/FakeLiveServer.h"
#include "Support/FakeUpdateService.h"
#include "Support/PrivateKeyring.h"
#include "Support/TestSupport.h"
#include "Support/UpdateBundleFixture.h"

using namespace std::chrono_literals;

namespace qm::test {
namespace {

// Shaped like a real key so nothing treats it as absent; it is never valid anywhere.
constexpr char kUpdateRunKey[] = "AIzaUpdateRunTestKey0000000000000000000";
const QString kUpdateRunToolbarButton = QStringLiteral("Quillmere update available");
const QString kUpdateRunInstallButton = QStringLiteral("Download and install Quillmere update");
const QString kUpdateRunRetryButton = QStringLiteral("Retry downloading and installing Quillmere update");
const QString kUpdateRunCheckButton = QStringLiteral("Check for Quillmere updates");

// Every file and folder under `root` with its mode, size and digest: what "unchanged" means.
QStringList updateRunBundleState(const QString& root) {
    QStringList state;
    QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo entry(walk.next());
        QByteArray digest;
        if (entry.isFile()) {
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        }
        state.append(entry.filePath() + u' ' + QString::number(int(entry.permissions()), 16) + u' ' +
                     QString::number(entry.size()) + u' ' + QString::fromLatin1(digest.toHex()));
    }
    state.sort();
    return state;
}

class UpdateRunTest : public DesktopRunTest {
protected:
    // The application's element named `name` within `limit`, read as a screen reader reads it.
    std::optional<AccessibilityElement> element(const QString& name, std::chrono::milliseconds limit = 20s) {
        return accessibleElement(*m_reader, m_app->pid(), name, limit);
    }
    // Shows the element named `name` inside the sheet; where it is, or none.
    std::optional<QPoint> reveal(const QString& name) {
        return revealInSheet([&] { return element(name, 5s); });
    }
    // Whether the element named `name` is on the screen now.
    bool shown(const QString& name) {
        const std::optional<AccessibilityElement> found = element(name, 2s);
        return found && !found->hidden && found->frame && !found->frame->isEmpty();
    }
    bool click(const QString& name) {
        const std::optional<QPoint> at = reveal(name);
        return at && xInput({QStringLiteral("click:%1,%2").arg(at->x()).arg(at->y())});
    }

    // The desktop, the accessibility bus and the application `program` in `home` asking
    // `service` for updates, once its window shows.
    void startApplication(const QString& home, const QString& program, const FakeUpdateService& service) {
        ASSERT_NO_FATAL_FAILURE(startDesktop(QSize(1280, 800)));
        ASSERT_TRUE(startWindowManager()) << "needs openbox (package openbox)";
        ASSERT_TRUE(m_accessibility.start(m_display)) << "the accessibility bus did not come up";
        m_reader = std::make_unique<AtSpiAccessibilityClient>(QDBusConnection::sessionBus());
        const QString programs = home + QStringLiteral("/programs");
        ASSERT_TRUE(QDir().mkpath(programs));
        m_live = std::make_unique<FakeLiveServer>(m_identity);
        m_app = std::make_unique<AppProcess>(home);
        showOnDesktop(*m_app, programs);
        // One authority file trusts both fakes: they share one certificate.
        m_app->useFakeLiveServer(*m_live, m_identity);
        m_app->setEnvironmentVariable(QStringLiteral("QUILLMERE_HARNESS_UPDATE_BASE"), service.base().toString());
        m_app->setEnvironmentVariable(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        m_app->setEnvironmentVariable(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
        m_app->setProgram(program);
        m_app->start({QStringLiteral("--voice-harness")});
        ASSERT_TRUE(waitForPill().has_value()) << "no voice pill on the screen\n" << m_app->log().toStdString();
    }

    bool openSettings() {
        return xInput({QStringLiteral("+Control_L"), QStringLiteral("comma"), QStringLiteral("-Control_L")});
    }

    const TlsIdentity m_identity = TlsIdentity::selfSigned();
    AccessibilityBusLauncher m_accessibility;
    std::unique_ptr<AtSpiAccessibilityClient> m_reader;
    std::unique_ptr<FakeLiveServer> m_live;
    std::unique_ptr<AppProcess> m_app;
};

std::optional<QString> missingUpdateRunTool() {
    if (!AccessibilityBusLauncher::isInstalled())
        return QStringLiteral("needs at-spi-bus-launcher (package at-spi2-core)");
    if (!QFileInfo::exists(QStringLiteral(QM_BUNDLE_MANIFEST_TOOL)))
        return QStringLiteral("needs the quillmere-bundle-manifest target built");
    return std::nullopt;
}

TEST_F(UpdateRunTest, APackagedBuildOffersTheNewReleaseAndWithoutAPinnedKeyInstallsNothing) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (const auto missing = missingUpdateRunTool()) GTEST_FAIL() << missing->toStdString();
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(4));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home.path(), QString::fromLatin1(kUpdateRunKey)));
    // This build packaged as 1.4 (230), unsigned: the build pins no key to sign for.
    QProcess packaging;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QUILLMERE_SIGNING_KEY_FILE"));
    packaging.setProcessEnvironment(environment);
    packaging.setProcessChannelMode(QProcess::MergedChannels);
    const QString packaged = home.filePath(QStringLiteral("package"));
    packaging.start(
        QStringLiteral(QM_PACKAGE_BUNDLE_TOOL),
        {QStringLiteral("--build-dir"), QStringLiteral(QM_BUILD_DIR), QStringLiteral("--version"),
         QStringLiteral("1.4"), QStringLiteral("--build"), QStringLiteral("230"), QStringLiteral("--out"), packaged});
    ASSERT_TRUE(packaging.waitForFinished(120000) && packaging.exitCode() == 0) << packaging.readAll().toStdString();
    const QString installed = home.filePath(QStringLiteral(".local/opt/quillmere"));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".local/opt"))));
    ASSERT_TRUE(QDir().rename(packaged + QStringLiteral("/quillmere"), installed));
    const QStringList before = updateRunBundleState(installed);

    // 1.5 (231), signed with a key this build does not pin.
    const ReleaseKey key = ReleaseKey::generate(home.path());
    const QString release = home.filePath(QStringLiteral("release/quillmere"));
    ASSERT_NO_FATAL_FAILURE(makeSignedBundle(release, BundleSpec{}, key));
    const QString zip = home.filePath(QStringLiteral("release.zip"));
    ASSERT_NO_FATAL_FAILURE(zipBundle(release, zip));
    QFile archive(zip);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    FakeUpdateService service(m_identity);
    service.offer(ReleaseDocument{});
    service.set(FakeUpdateService::archivePath, FakeUpdateService::reply(archive.readAll(), "application/zip"));

    ASSERT_NO_FATAL_FAILURE(
        startApplication(home.path(), installed + QStringLiteral("/Contents/MacOS/Quillmere"), service));
    // The capsule reads "Update 1.5" on the screen (its texts are not in the tree).
    ASSERT_TRUE(waitUntil([&] { return shown(kUpdateRunToolbarButton); }, 30s)) << "no update button\n"
                                                                                << m_app->log().toStdString();
    EXPECT_TRUE(m_app->waitForLog(QStringLiteral("event=check_finished mode=silent failed=0 available_build=231")));
    saveSettledScreenshotIfAsked([this] { return screenshot(); }, QStringLiteral("update-run-toolbar"));

    // Settings › Updates: "Quillmere 1.5 is available" and its install button.
    ASSERT_TRUE(openSettings());
    ASSERT_TRUE(reveal(kUpdateRunInstallButton).has_value()) << "Settings › Updates offers no release\n"
                                                             << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("update-run-available"));

    // The signature message shows with the retry button once the run failed: the download
    // went through and only the missing key refused it, not the network or the archive.
    ASSERT_TRUE(click(kUpdateRunInstallButton)) << m_app->log().toStdString();
    ASSERT_TRUE(reveal(kUpdateRunRetryButton).has_value()) << "the install run did not fail\n"
                                                           << m_app->log().toStdString();
    EXPECT_TRUE(m_app->waitForLog(QStringLiteral("event=install_failed build=231")));
    EXPECT_TRUE(reveal(ReleaseBundleVerifier::signatureMessage).has_value()) << "the run failed for another reason\n"
                                                                             << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("update-run-refused"));
    EXPECT_EQ(service.requests(FakeUpdateService::archivePath), 1);
    EXPECT_EQ(updateRunBundleState(installed), before);
    EXPECT_TRUE(QDir(home.filePath(QStringLiteral("tmp")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .filter(QStringLiteral("uillmere-"))
                    .isEmpty());
    EXPECT_TRUE(m_app->isRunning());
    EXPECT_FALSE(m_app->log().contains(QLatin1String(kUpdateRunKey))) << "the key reached the log";
}

TEST_F(UpdateRunTest, TheBuildTreeIsDevAndUpToDateWhateverTheServiceOffers) {
    if (const auto missing = missingTool()) GTEST_FAIL() << missing->toStdString();
    if (!AccessibilityBusLauncher::isInstalled())
        GTEST_FAIL() << "needs at-spi-bus-launcher (scripts/bootstrap installs package at-spi2-core)";
    if (!insidePrivateKeyring()) return runInPrivateKeyring(std::chrono::minutes(3));

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_NO_FATAL_FAILURE(prepareHome(home.path(), QString::fromLatin1(kUpdateRunKey)));
    FakeUpdateService service(m_identity);
    service.offer(ReleaseDocument{});
    ASSERT_NO_FATAL_FAILURE(startApplication(home.path(), QStringLiteral(QM_APP_BINARY), service));
    ASSERT_TRUE(waitUntil([&] { return service.requests(FakeUpdateService::feedPath) >= 1; }, 30s));
    ASSERT_TRUE(openSettings());
    // "Quillmere dev (build 0) — up to date" beside the check button; nothing to install.
    ASSERT_TRUE(reveal(kUpdateRunCheckButton).has_value()) << m_app->log().toStdString();
    saveScreenshotIfAsked(screenshot(), QStringLiteral("update-run-dev"));
    EXPECT_TRUE(m_app->waitForLog(QStringLiteral("event=check_finished mode=silent failed=0 available_build=0")));
    EXPECT_FALSE(shown(kUpdateRunInstallButton));
    EXPECT_FALSE(shown(kUpdateRunToolbarButton));
}

}  // namespace
}  // namespace qm::test
