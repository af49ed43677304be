#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "Core/Update/ApplicationRelocator.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Support/TestSupport.h"
#include "Support/UpdateBundleFixture.h"

namespace qm {
namespace {

using Services = ApplicationRelocator::Services;

const QString kIdentityMessage = QStringLiteral("Quillmere's application identity could not be validated.");

mode_t permissions(const QString& path) {
    struct stat listed {};
    if (::lstat(QFile::encodeName(path).constData(), &listed) != 0) return mode_t(-1);
    return listed.st_mode & 07777;
}

ino_t inode(const QString& path) {
    struct stat listed {};
    return ::lstat(QFile::encodeName(path).constData(), &listed) == 0 ? listed.st_ino : 0;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The message of a failure as gtest prints it; "<placed>" for a success.
template <typename T>
std::string failureOf(const std::expected<T, UpdateError>& result) {
    return result ? std::string("<placed>") : result.error().message.toStdString();
}

// Everything in a folder, hidden items included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A home, an /opt, a runtime and a temporary folder of this test alone, a throwaway release
// key, and the running copy in ~/Downloads.
class ApplicationRelocatorTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        for (const QString& folder : {locations.home, locations.runtimeDirectory, locations.temporaryDirectory})
            ASSERT_TRUE(QDir().mkpath(folder));
        key = test::ReleaseKey::generate(root.path());
    }

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString source() const { return locations.home + QStringLiteral("/Downloads/quillmere"); }

    void makeSource(const test::BundleSpec& spec = {}) { test::makeSignedBundle(source(), spec, key); }
    void makeInstalled(const QString& destination, const test::BundleSpec& spec) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(destination).path()));
        test::makeSignedBundle(destination, spec, key);
    }

    Services services() const {
        return Services{.locations = locations,
                        .runningBundle = source(),
                        .runningIdentifier = QStringLiteral("com.quillmere.app"),
                        .trust = test::trustFor(key),
                        .processId = 0};
    }
    std::expected<QString, UpdateError> install(const Services& running) {
        return QCoro::waitFor(ApplicationRelocator::installCurrentApplication(running));
    }
    std::expected<QString, UpdateError> install() { return install(services()); }
    std::expected<void, UpdateError> verify(const QString& bundle, const test::BundleSpec& spec) {
        return ReleaseBundleVerifier::verifyBlocking(bundle, spec.version, spec.build, test::trustFor(key));
    }

    QTemporaryDir root;
    // No /opt unless a test makes one: the copy goes to the user's folder.
    InstallLocations locations{path(QStringLiteral("home")), path(QStringLiteral("opt")), path(QStringLiteral("run")),
                               path(QStringLiteral("tmp"))};
    test::ReleaseKey key;
};

TEST_F(ApplicationRelocatorTest, PrefersTheSystemFolderOnlyWhenItCanBeWrittenAndHoldsNoLink) {
    struct Case {
        const char* name;
        std::function<void(const ApplicationRelocatorTest&)> arrange;
        bool system;
    };
    const auto makeFolder = [](const QString& folder) { ASSERT_TRUE(QDir().mkpath(folder)); };
    const Case cases[] = {
        {"no /opt", [](const auto&) {}, false},
        {"a writable /opt with nothing in it", [&](const auto& t) { makeFolder(t.locations.systemRoot); }, true},
        {"/opt is a file", [](const auto& t) { writeAll(t.locations.systemRoot, "not a folder"); }, false},
        {"a writable copy there", [&](const auto& t) { makeFolder(t.locations.systemDestination()); }, true},
        {"a link there",
         [&](const auto& t) {
             makeFolder(t.locations.systemRoot);
             makeFolder(t.path(QStringLiteral("elsewhere")));
             ASSERT_TRUE(QFile::link(t.path(QStringLiteral("elsewhere")), t.locations.systemDestination()));
         },
         false},
        {"a file there", [](const auto& t) { writeAll(t.locations.systemDestination(), "not a bundle"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(locations.systemRoot).removeRecursively();
        QFile::remove(locations.systemRoot);
        c.arrange(*this);
        const QString expected = c.system ? locations.systemDestination() : locations.userDestination();
        EXPECT_EQ(ApplicationRelocator::preferredDestination(locations), QDir::cleanPath(expected));
    }
}

TEST_F(ApplicationRelocatorTest, OffersNoMoveToACopyRunningFromADestinationReachedThroughALink) {
    // The running bundle's path has its links resolved; the home folder may be a link.
    const QString realHome = path(QStringLiteral("real-home"));
    ASSERT_TRUE(QDir().mkpath(realHome + QStringLiteral("/.local/opt/quillmere")));
    ASSERT_TRUE(QDir(locations.home).removeRecursively());
    ASSERT_TRUE(QFile::link(realHome, locations.home));
    Services running = services();
    running.runningBundle = realHome + QStringLiteral("/.local/opt/quillmere");
    EXPECT_FALSE(ApplicationRelocator::shouldOfferRelocation(running));
    running.runningBundle = realHome + QStringLiteral("/Downloads/quillmere");
    EXPECT_TRUE(ApplicationRelocator::shouldOfferRelocation(running));
}

TEST_F(ApplicationRelocatorTest, PlacesAFirstCopyInANewUserFolderMade0755WhateverTheUmask) {
    makeSource();
    const mode_t previous = ::umask(077);
    const auto placed = install();
    ::umask(previous);
    ASSERT_EQ(failureOf(placed), "<placed>");
    EXPECT_EQ(*placed, QDir::cleanPath(locations.userDestination()));
    EXPECT_EQ(permissions(locations.home + QStringLiteral("/.local")), 0755u);
    EXPECT_EQ(permissions(locations.userApplicationsFolder()), 0755u);
    EXPECT_TRUE(verify(*placed, {}).has_value());
    // Only the bundle: the hidden transaction folder went with the move.
    EXPECT_EQ(entries(locations.userApplicationsFolder()), QStringList{QStringLiteral("quillmere")});
    // The copy the user started stays as it was.
    EXPECT_TRUE(verify(source(), {}).has_value());
}

TEST_F(ApplicationRelocatorTest, PlacesAFirstCopyInAWritableOpt) {
    makeSource();
    ASSERT_TRUE(QDir().mkpath(locations.systemRoot));
    const auto placed = install();
    ASSERT_EQ(failureOf(placed), "<placed>");
    EXPECT_EQ(*placed, QDir::cleanPath(locations.systemDestination()));
    EXPECT_TRUE(verify(*placed, {}).has_value());
    EXPECT_EQ(entries(locations.systemRoot), QStringList{QStringLiteral("quillmere")});
    EXPECT_FALSE(QFileInfo::exists(locations.home + QStringLiteral("/.local")));
}

TEST_F(ApplicationRelocatorTest, LeavesACopyAtLeastAsNewUntouchedAndReopensIt) {
    for (const qint64 installedBuild : {231, 232}) {
        SCOPED_TRACE(installedBuild);
        QDir(locations.home).removeRecursively();
        makeSource({.build = 231, .executableScript = "exit 1\n"});
        const test::BundleSpec installed{.build = installedBuild, .executableScript = "exit 0\n"};
        makeInstalled(locations.userDestination(), installed);
        const QString executable = locations.userDestination() + QStringLiteral("/Contents/MacOS/Quillmere");
        const ino_t contentsBefore = inode(locations.userDestination() + QStringLiteral("/Contents"));
        const auto placed = install();
        ASSERT_EQ(failureOf(placed), "<placed>");
        EXPECT_EQ(*placed, QDir::cleanPath(locations.userDestination()));
        EXPECT_EQ(inode(locations.userDestination() + QStringLiteral("/Contents")), contentsBefore);
        EXPECT_EQ(readAll(executable), QByteArray("#!/bin/sh\nexit 0\n"));
        EXPECT_TRUE(verify(*placed, installed).has_value());
        EXPECT_EQ(entries(locations.userApplicationsFolder()), QStringList{QStringLiteral("quillmere")});
    }
}

TEST_F(ApplicationRelocatorTest, ReplacesAnOlderCopyInPlaceByExchange) {
    makeSource({.version = QStringLiteral("1.5"), .build = 231});
    makeInstalled(locations.userDestination(), {.version = QStringLiteral("1.4"), .build = 229});
    const ino_t bundleBefore = inode(locations.userDestination());
    const ino_t contentsBefore = inode(locations.userDestination() + QStringLiteral("/Contents"));
    const auto placed = install();
    ASSERT_EQ(failureOf(placed), "<placed>");
    EXPECT_EQ(*placed, QDir::cleanPath(locations.userDestination()));
    // The same bundle folder with other contents: exchanged, not moved over it.
    EXPECT_EQ(inode(*placed), bundleBefore);
    EXPECT_NE(inode(*placed + QStringLiteral("/Contents")), contentsBefore);
    EXPECT_TRUE(verify(*placed, {.version = QStringLiteral("1.5"), .build = 231}).has_value());
    EXPECT_TRUE(readAll(*placed + QStringLiteral("/Contents/Info.plist")).contains("<string>231</string>"));
    EXPECT_EQ(entries(locations.userApplicationsFolder()), QStringList{QStringLiteral("quillmere")});
    EXPECT_TRUE(entries(locations.temporaryDirectory).isEmpty());
}

TEST_F(ApplicationRelocatorTest, RefusesWhatIsNoBundleAtTheDestinationAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const ApplicationRelocatorTest&)> arrange;
        QString message;
    };
    const QString folder = path(QStringLiteral("a-folder"));
    const Case cases[] = {
        {"a file", [](const auto& t) { writeAll(t.locations.userDestination(), "notes"); },
         QStringLiteral("The selected location already contains a non-app item named quillmere.")},
        {"a link to a folder",
         [&](const auto& t) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_TRUE(QFile::link(folder, t.locations.userDestination()));
         },
         QStringLiteral("The existing Quillmere is not a regular application bundle.")},
        {"a dangling link",
         [](const auto& t) { ASSERT_TRUE(QFile::link(t.path(QStringLiteral("gone")), t.locations.userDestination())); },
         QStringLiteral("The selected location already contains a non-app item named quillmere.")},
    };
    makeSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(locations.userApplicationsFolder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(locations.userApplicationsFolder()));
        c.arrange(*this);
        const ino_t before = inode(locations.userDestination());
        const auto placed = install();
        EXPECT_EQ(failureOf(placed), c.message.toStdString());
        EXPECT_EQ(inode(locations.userDestination()), before);
        EXPECT_EQ(entries(locations.userApplicationsFolder()), QStringList{QStringLiteral("quillmere")});
    }
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(ApplicationRelocatorTest, RefusesACopyWhoseIdentityDoesNotHold) {
    const auto plist = [](const QByteArray& build) {
        return test::infoPlist(QStringLiteral("1.5"), QString::fromLatin1(build), QStringLiteral("com.quillmere.app"));
    };
    QByteArray integerBuild = plist("231");
    integerBuild.replace("<string>231</string>", "<integer>231</integer>");
    struct Case {
        const char* name;
        QByteArray info;
    };
    const Case cases[] = {
        {"build 0", plist("0")},
        {"a negative build", plist("-3")},
        {"a build that is no number", plist("x")},
        {"an empty build", plist("")},
        {"a build past 64 bits", plist("9223372036854775808")},
        {"a build given as an integer", integerBuild},
        {"another identifier",
         test::infoPlist(QStringLiteral("1.5"), QStringLiteral("231"), QStringLiteral("com.quillmere.dev"))},
        {"not a property list", "231"},
    };
    const QString info = source() + QStringLiteral("/Contents/Info.plist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(info, c.info);
        const auto placed = install();
        EXPECT_EQ(failureOf(placed), kIdentityMessage.toStdString());
    }
    // A link to a good Info.plist is no Info.plist.
    const QString elsewhere = path(QStringLiteral("Info.plist"));
    writeAll(elsewhere, plist("231"));
    ASSERT_TRUE(QFile::remove(info));
    ASSERT_TRUE(QFile::link(elsewhere, info));
    const auto linked = install();
    EXPECT_EQ(failureOf(linked), kIdentityMessage.toStdString());
    // A build tree has no bundle at all.
    Services tree = services();
    tree.runningBundle.reset();
    const auto fromTree = install(tree);
    EXPECT_EQ(failureOf(fromTree), kIdentityMessage.toStdString());
    EXPECT_FALSE(QFileInfo::exists(locations.home + QStringLiteral("/.local")));
}

TEST_F(ApplicationRelocatorTest, InstallsOnlyAGenuineProductionBuildAndWritesNothingOtherwise) {
    makeSource();
    Services development = services();
    development.runningIdentifier = QStringLiteral("com.quillmere.dev");
    const auto refused = install(development);
    EXPECT_EQ(failureOf(refused), "Only a production Quillmere build can install itself.");

    // Changed since it was signed.
    writeAll(source() + QStringLiteral("/Contents/share/quillmere/extra.yaml"), "added: true\n");
    const auto tampered = install();
    EXPECT_EQ(failureOf(tampered), ReleaseBundleVerifier::signatureMessage.toStdString());

    // Signed by a key this build does not pin.
    ASSERT_TRUE(QDir(source()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("other-key"))));
    test::makeSignedBundle(source(), {}, test::ReleaseKey::generate(path(QStringLiteral("other-key"))));
    const auto foreign = install();
    EXPECT_EQ(failureOf(foreign), ReleaseBundleVerifier::signatureMessage.toStdString());
    EXPECT_FALSE(QFileInfo::exists(locations.home + QStringLiteral("/.local")));
}

TEST_F(ApplicationRelocatorTest, AFirstCopyThatFailsPartWayLeavesNothingBehind) {
    makeSource({.executableScript = QByteArray(64 * 1024, '#') + "\nexit 0\n"});
    ASSERT_TRUE(QDir().mkpath(locations.userApplicationsFolder()));
    // Files written past 4 KiB fail with EFBIG, as on a full disk.
    const auto previousSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto placed = install();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, previousSignal);
    ASSERT_FALSE(placed.has_value());
    EXPECT_TRUE(placed.error().message.startsWith(QStringLiteral("Quillmere could not copy itself: ")))
        << qPrintable(placed.error().message);
    EXPECT_TRUE(entries(locations.userApplicationsFolder()).isEmpty());
}

TEST_F(ApplicationRelocatorTest, RefusesPlacesItCannotWrite) {
    // File modes do not bind the superuser.
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    makeSource({.build = 231});
    ASSERT_TRUE(QDir().mkpath(locations.systemRoot));
    ASSERT_TRUE(QDir().mkpath(locations.userApplicationsFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(locations.systemRoot).constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(locations.userApplicationsFolder()).constData(), 0555), 0);
    EXPECT_EQ(ApplicationRelocator::preferredDestination(locations), QDir::cleanPath(locations.userDestination()));
    const auto notWritable = install();
    EXPECT_EQ(failureOf(notWritable), "The selected folder is not writable.");
    EXPECT_TRUE(entries(locations.userApplicationsFolder()).isEmpty());

    // An older copy the user cannot change.
    ASSERT_EQ(::chmod(QFile::encodeName(locations.userApplicationsFolder()).constData(), 0755), 0);
    makeInstalled(locations.userDestination(), {.version = QStringLiteral("1.4"), .build = 229});
    ASSERT_EQ(::chmod(QFile::encodeName(locations.userDestination()).constData(), 0555), 0);
    const auto managed = install();
    EXPECT_EQ(failureOf(managed), "The existing Quillmere is managed by another account.");
    EXPECT_TRUE(verify(locations.userDestination(), {.version = QStringLiteral("1.4"), .build = 229}).has_value());
    EXPECT_EQ(entries(locations.userApplicationsFolder()), QStringList{QStringLiteral("quillmere")});
    ::chmod(QFile::encodeName(locations.userDestination()).constData(), 0755);
    ::chmod(QFile::encodeName(locations.systemRoot).constData(), 0755);
}

TEST_F(ApplicationRelocatorTest, TheRelaunchHelperReopensTheMovedCopyAndDeletesItself) {
    const QString marker = path(QStringLiteral("reopened"));
    const QString destination = locations.userDestination();
    makeInstalled(destination, {.executableScript = "echo reopened > '" + QFile::encodeName(marker) + "'\n"});
    // A process that has already ended stands for this one.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    ASSERT_TRUE(ended.waitForStarted(10000));
    Services running = services();
    running.processId = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(10000));
    ASSERT_GT(running.processId, 0);
    const QString zsh = QStringLiteral("/bin/zsh");
    ASSERT_TRUE(QFileInfo(zsh).isExecutable()) << "needs zsh";
    const auto scheduled = ApplicationRelocator::scheduleRelaunch(running, destination);
    ASSERT_TRUE(scheduled.has_value()) << scheduled.error().message.toStdString();
    // The shell makes the file before it writes the line.
    EXPECT_TRUE(test::waitUntil([&] { return readAll(marker) == QByteArray("reopened\n"); }));
    EXPECT_TRUE(test::waitUntil([&] { return entries(locations.runtimeDirectory).isEmpty(); }));
}

}  // namespace
}  // namespace qm
