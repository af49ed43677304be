#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdint>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include "Core/Update/BundleInfo.h"
#include "Core/Update/ReleaseBundleVerifier.h"
#include "Core/Update/UpdateArchiveExtraction.h"
#include "Support/UpdateBundleFixture.h"

namespace qm {
namespace {

namespace Extraction = UpdateArchiveExtraction;

const QString kUnsafePath = QStringLiteral("The update archive contains an unsafe path.");
const QString kOneRoot = QStringLiteral("The update archive must contain exactly one app root.");
const QString kAmbiguous = QStringLiteral("The update archive's file listing was incomplete or ambiguous.");
const QString kSpecialPermissions = QStringLiteral(
    "The update archive holds a file with special permissions (setuid, setgid or sticky), which an update never "
    "installs.");

// A zip of stored entries written byte by byte, so that a test can give an entry any name
// and any mode the real tools would refuse to make.
class StoredZip {
public:
    struct Entry {
        QByteArray name;
        quint32 mode;  // st_mode, type bits included
        QByteArray data;
        bool corruptChecksum = false;
    };

    static constexpr quint32 folder = 040755;
    static constexpr quint32 file = 0100644;
    static constexpr quint32 link = 0120777;

    void add(Entry entry) { m_entries.append(std::move(entry)); }
    void add(const QByteArray& name, quint32 mode, const QByteArray& data = {}) { add(Entry{name, mode, data}); }

    void write(const QString& path) const {
        QByteArray out;
        QByteArray directory;
        for (const Entry& entry : m_entries) {
            const quint32 offset = quint32(out.size());
            const quint32 crc = crc32(entry.data) ^ (entry.corruptChecksum ? 1u : 0u);
            header(out, 0x04034b50, entry, crc, false, 0);
            out += entry.data;
            header(directory, 0x02014b50, entry, crc, true, offset);
        }
        const quint32 directoryOffset = quint32(out.size());
        out += directory;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, quint16(m_entries.size()));
        put16(out, quint16(m_entries.size()));
        put32(out, quint32(directory.size()));
        put32(out, directoryOffset);
        put16(out, 0);
        QFile zip(path);
        ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
        ASSERT_EQ(zip.write(out), out.size());
    }

private:
    static void put16(QByteArray& out, quint16 value) {
        out.append(char(value & 0xff));
        out.append(char(value >> 8));
    }
    static void put32(QByteArray& out, quint32 value) {
        put16(out, quint16(value & 0xffff));
        put16(out, quint16(value >> 16));
    }
    static quint32 crc32(const QByteArray& data) {
        quint32 crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    static void header(QByteArray& out, quint32 signature, const Entry& entry, quint32 crc, bool central,
                       quint32 offset) {
        put32(out, signature);
        if (central) put16(out, (3 << 8) | 30);  // made on Unix: the high half of the attributes is st_mode
        put16(out, 10);
        put16(out, 0);     // flags
        put16(out, 0);     // stored
        put16(out, 0);     // time
        put16(out, 0x21);  // 1980-01-01
        put32(out, crc);
        put32(out, quint32(entry.data.size()));
        put32(out, quint32(entry.data.size()));
        put16(out, quint16(entry.name.size()));
        put16(out, 0);  // extra
        if (central) {
            put16(out, 0);  // comment
            put16(out, 0);  // disk
            put16(out, 0);  // internal attributes
            put32(out, (entry.mode << 16) | ((entry.mode & S_IFMT) == S_IFDIR ? 0x10 : 0));
            put32(out, offset);
        }
        out += entry.name;
    }

    QList<Entry> m_entries;
};

class UpdateArchiveExtractionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir().mkpath(temporaryDirectory()));
        ASSERT_TRUE(QDir().mkpath(downloads()));
    }

    QString temporaryDirectory() const { return m_root.filePath(QStringLiteral("tmp")); }
    QString downloads() const { return m_root.filePath(QStringLiteral("downloads")); }
    QString archivePath() const { return QDir(downloads()).filePath(QStringLiteral("update.zip")); }

    Extraction::Request request(qint64 currentBuild = 230) const {
        Extraction::Request r;
        r.archive = archivePath();
        r.release.version = QStringLiteral("1.5");
        r.release.build = 231;
        r.currentBuild = currentBuild;
        r.trust = ReleaseTrust{{QByteArray(32, 'k')}, QStringLiteral("QUILLMERE1")};
        r.temporaryDirectory = temporaryDirectory();
        r.expectedIdentifier = QStringLiteral("com.quillmere.app");
        return r;
    }

    std::expected<QString, UpdateError> extract(Extraction::Request r) {
        auto task = Extraction::extractAndVerify(std::move(r));
        return QCoro::waitFor(task);
    }

    QStringList scratchFolders() const {
        return QDir(temporaryDirectory())
            .entryList({QStringLiteral("quillmere-update-*")}, QDir::AllEntries | QDir::Hidden);
    }

    // Everything under the test's root but the archive: what an archive could have written.
    QStringList writtenOutside() const {
        QStringList found;
        for (const QString& name :
             QDir(m_root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != QStringLiteral("tmp") && name != QStringLiteral("downloads")) found << name;
        }
        for (const QString& name :
             QDir(downloads()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (name != QStringLiteral("update.zip")) found << name;
        }
        return found;
    }

    QTemporaryDir m_root;
};

TEST(UpdateArchiveEntryRootTest, NamesAreCheckedAgainstThePathRules) {
    struct Case {
        QString name;
        std::optional<QString> root;
    };
    const QString bundle = QStringLiteral("quillmere");
    const QString mac = QStringLiteral("__MACOSX");
    const std::array cases{
        Case{QStringLiteral("quillmere/"), bundle},
        Case{QStringLiteral("quillmere"), bundle},
        Case{QStringLiteral("quillmere/Contents/MacOS/Quillmere"), bundle},
        Case{QStringLiteral("quillmere/./Contents//Info.plist"), bundle},
        Case{QStringLiteral("__MACOSX/quillmere/._Info.plist"), mac},
        Case{QStringLiteral("/quillmere/Contents"), std::nullopt},
        Case{QStringLiteral("quillmere/../x"), std::nullopt},
        Case{QStringLiteral("quillmere/Contents/.."), std::nullopt},
        Case{QStringLiteral("../x"), std::nullopt},
        Case{QStringLiteral("quillmere/a\\b"), std::nullopt},
        Case{QStringLiteral("quillmere/a") + QChar(0) + QStringLiteral("b"), std::nullopt},
        Case{QStringLiteral("x"), std::nullopt},
        Case{QStringLiteral("Quillmere/Contents/"), std::nullopt},
        Case{QStringLiteral("QUILLMERE/"), std::nullopt},
        Case{QStringLiteral("quillmere.app/Contents/"), std::nullopt},
        Case{QStringLiteral("quillmere2/"), std::nullopt},
        Case{QStringLiteral("__macosx/x"), std::nullopt},
        Case{QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extraction::safeEntryRoot(c.name), c.root) << c.name.toStdString();
    }
}

TEST(UpdateArchiveTotalsTest, EntryCountAndSizeMustBeInRange) {
    using Totals = std::optional<std::pair<qint64, qint64>>;
    struct Case {
        QString output;
        Totals totals;
    };
    const std::array cases{
        // What Debian's unzip prints for "-Z -t".
        Case{QStringLiteral("5 files, 18 bytes uncompressed, 18 bytes compressed:  0.0%\n"), Totals{{5, 18}}},
        Case{QStringLiteral("1 file, 1 bytes uncompressed, 1 bytes compressed:  0.0%"), Totals{{1, 1}}},
        Case{QStringLiteral("20000 files, 1000000000 bytes uncompressed, 9 bytes compressed: 99.9%"),
             Totals{{20'000, 1'000'000'000}}},
        Case{QStringLiteral("  \t+7 files,\n 9 bytes x\n"), Totals{{7, 9}}},
        Case{QStringLiteral("20001 files, 10 bytes uncompressed, 10 bytes compressed:  0.0%"), std::nullopt},
        Case{QStringLiteral("5 files, 1000000001 bytes uncompressed, 10 bytes compressed:  0.0%"), std::nullopt},
        Case{QStringLiteral("0 files, 0 bytes uncompressed, 0 bytes compressed:  0.0%"), std::nullopt},
        Case{QStringLiteral("3 files, 0 bytes uncompressed, 0 bytes compressed:  0.0%"), std::nullopt},
        Case{QStringLiteral("-3 files, 10 bytes uncompressed"), std::nullopt},
        Case{QStringLiteral("5 files, 18"), std::nullopt},
        Case{QStringLiteral("five files, 18 bytes uncompressed"), std::nullopt},
        Case{QStringLiteral("5 files, 1e3 bytes uncompressed"), std::nullopt},
        Case{QStringLiteral("5files, 18 bytes uncompressed"), std::nullopt},
        Case{QStringLiteral("5 files, 9223372036854775808 bytes uncompressed"), std::nullopt},
        Case{QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extraction::parseTotals(c.output), c.totals) << c.output.toStdString();
    }
}

TEST(UpdateArchiveEntryTypesTest, OnlyPlainFilesAndFoldersWithoutSetIdBitsPass) {
    struct Case {
        QString listing;
        qint64 entries;
        std::optional<QString> error;
    };
    const QString folder = QStringLiteral("drwxr-xr-x  0 0      0           0 Jan  1  1980 quillmere/\n");
    const QString file = QStringLiteral("-rwxr-xr-x  0 0      0           3 Jan  1  1980 quillmere/Contents/x\n");
    const std::array cases{
        Case{folder + file, 2, std::nullopt},
        Case{folder + QStringLiteral("\n") + file + QStringLiteral("\n"), 2, std::nullopt},
        Case{folder + file, 3, kAmbiguous},
        Case{folder + file + file, 2, kAmbiguous},
        Case{folder + QStringLiteral("lrwxrwxrwx  0 0 0 0 Jan  1  1980 quillmere/l -> /etc\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("hrw-r--r--  0 0 0 0 Jan  1  1980 quillmere/h link to quillmere/x\n"), 2,
             kUnsafePath},
        Case{folder + QStringLiteral("crw-r--r--  0 0 0 0 Jan  1  1980 quillmere/c\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("brw-r--r--  0 0 0 0 Jan  1  1980 quillmere/b\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("prw-r--r--  0 0 0 0 Jan  1  1980 quillmere/p\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("srw-r--r--  0 0 0 0 Jan  1  1980 quillmere/s\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("-rw\n"), 2, kUnsafePath},
        Case{folder + QStringLiteral("-rwsr-xr-x  0 0 0 1 Jan  1  1980 quillmere/u\n"), 2, kSpecialPermissions},
        Case{folder + QStringLiteral("-rwxr-Sr-x  0 0 0 1 Jan  1  1980 quillmere/g\n"), 2, kSpecialPermissions},
        Case{QStringLiteral("drwxrwxrwt  0 0 0 0 Jan  1  1980 quillmere/\n"), 1, kSpecialPermissions},
        Case{QString(), 1, kAmbiguous},
    };
    for (const Case& c : cases) {
        const auto checked = Extraction::checkEntryTypes(c.listing, c.entries);
        if (c.error) {
            ASSERT_FALSE(checked) << c.listing.toStdString();
            EXPECT_EQ(checked.error().message.toStdString(), c.error->toStdString()) << c.listing.toStdString();
        } else {
            EXPECT_TRUE(checked) << c.listing.toStdString();
        }
    }
}

TEST_F(UpdateArchiveExtractionTest, AReleaseNoLongerNewerRunsNoProgram) {
    // No archive exists: any program run would fail differently.
    for (const qint64 current : {qint64(231), qint64(232)}) {
        const auto result = extract(request(current));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(),
                  "The offered update is no longer newer than this installation.");
    }
    EXPECT_TRUE(scratchFolders().isEmpty());
}

TEST_F(UpdateArchiveExtractionTest, ANonArchiveIsAMalformedDirectory) {
    QFile junk(archivePath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    const auto result = extract(request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.toStdString(), "The update archive directory is malformed.");
    EXPECT_TRUE(scratchFolders().isEmpty());
}

TEST_F(UpdateArchiveExtractionTest, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* label;
        QList<StoredZip::Entry> entries;
        QString message;
    };
    const StoredZip::Entry root{"quillmere/", StoredZip::folder, {}};
    const StoredZip::Entry contents{"quillmere/Contents/", StoredZip::folder, {}};
    const QList<Case> cases{
        {"parent", {root, {"../x", StoredZip::file, "x"}}, kUnsafePath},
        {"inner parent", {root, {"quillmere/../../x", StoredZip::file, "x"}}, kUnsafePath},
        {"absolute", {root, {"/abs", StoredZip::file, "x"}}, kUnsafePath},
        {"backslash", {root, {"quillmere\\..\\x", StoredZip::file, "x"}}, kUnsafePath},
        {"top-level file", {root, {"x", StoredZip::file, "x"}}, kUnsafePath},
        {"other root", {root, {"quillmere/x", StoredZip::file, "x"}, {"other/", StoredZip::folder, {}}}, kUnsafePath},
        {"other case", {{"Quillmere/", StoredZip::folder, {}}, {"Quillmere/x", StoredZip::file, "x"}}, kUnsafePath},
        {"link", {root, contents, {"quillmere/Contents/etc", StoredZip::link, "/etc"}}, kUnsafePath},
        {"linked root", {{"quillmere", StoredZip::link, "/"}}, kUnsafePath},
        {"no root", {{"__MACOSX/", StoredZip::folder, {}}, {"__MACOSX/._x", StoredZip::file, "x"}}, kOneRoot},
        {"setuid", {root, {"quillmere/x", 0104755, "x"}}, kSpecialPermissions},
        {"setgid", {root, {"quillmere/x", 0102755, "x"}}, kSpecialPermissions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StoredZip zip;
        for (const StoredZip::Entry& entry : c.entries) zip.add(entry);
        zip.write(archivePath());
        const auto result = extract(request());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(), c.message.toStdString());
        EXPECT_TRUE(scratchFolders().isEmpty());
        EXPECT_EQ(writtenOutside(), QStringList());
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs")));
    }
}

TEST_F(UpdateArchiveExtractionTest, FailuresAfterExpansionRemoveTheScratchFolder) {
    struct Case {
        const char* label;
        QList<StoredZip::Entry> entries;
        QString message;
    };
    const QList<Case> cases{
        // Listed fine, but bsdtar finds the data damaged as it expands.
        {"damaged data",
         {{"quillmere/", StoredZip::folder, {}}, {"quillmere/x", StoredZip::file, "data", true}},
         QStringLiteral("The downloaded update couldn't be unpacked safely.")},
        {"bundle is a file",
         {{"quillmere", StoredZip::file, "x"}},
         QStringLiteral("The update package contains an invalid app entry.")},
        // Without the release's key nothing verifies.
        {"unsigned bundle",
         {{"quillmere/", StoredZip::folder, {}}, {"quillmere/Contents/Info.plist", StoredZip::file, "x"}},
         ReleaseBundleVerifier::signatureMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StoredZip zip;
        for (const StoredZip::Entry& entry : c.entries) zip.add(entry);
        zip.write(archivePath());
        const auto result = extract(request());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(), c.message.toStdString());
        EXPECT_TRUE(scratchFolders().isEmpty());
        EXPECT_EQ(writtenOutside(), QStringList());
    }
}

// Signed stub bundles, zipped by the system's zip as a release is.
class SignedUpdateArchiveTest : public UpdateArchiveExtractionTest {
protected:
    void SetUp() override {
        UpdateArchiveExtractionTest::SetUp();
        m_key = test::ReleaseKey::generate(m_root.path());
        m_bundle = m_root.filePath(QStringLiteral("source/quillmere"));
        test::makeSignedBundle(m_bundle, m_spec, m_key);
    }

    Extraction::Request signedRequest() const {
        Extraction::Request r = request();
        r.trust = test::trustFor(m_key);
        return r;
    }

    QString at(const QString& relative) const { return m_bundle + u'/' + relative; }

    // Rewrites a file of the bundle in place, keeping its mode.
    void rewrite(const QString& relative, const QByteArray& bytes) const {
        QFile file(at(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QStringList writtenOutside() const {
        QStringList found = UpdateArchiveExtractionTest::writtenOutside();
        found.removeAll(QStringLiteral("source"));
        found.removeIf([](const QString& name) { return name.startsWith(QStringLiteral("release-key-")); });
        return found;
    }

    test::ReleaseKey m_key;
    test::BundleSpec m_spec;
    QString m_bundle;
};

mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode;
}

TEST_F(SignedUpdateArchiveTest, AGenuineArchiveBecomesOneVerifiedBundleWhateverTheUmask) {
    test::zipBundle(m_bundle, archivePath());
    // A strict umask must not take the bits off that the signed manifest lists, nor may the
    // user's option variables for the tools change what they print.
    const mode_t previous = ::umask(077);
    qputenv("ZIPINFO", "-1");
    qputenv("UNZIP", "-q");
    const auto result = extract(signedRequest());
    qunsetenv("ZIPINFO");
    qunsetenv("UNZIP");
    ::umask(previous);
    ASSERT_TRUE(result) << result.error().message.toStdString();

    const QStringList scratch = scratchFolders();
    ASSERT_EQ(scratch.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^quillmere-update-[0-9A-F]{8}$")).match(scratch.front()).hasMatch())
        << scratch.front().toStdString();
    const QString folder = QDir(temporaryDirectory()).filePath(scratch.front());
    EXPECT_EQ(modeOf(folder), mode_t(S_IFDIR | 0700));
    EXPECT_EQ(*result, QDir(folder).filePath(BundleInfo::bundleFolderName));
    EXPECT_EQ(modeOf(QDir(*result).filePath(BundleInfo::executablePath)), mode_t(S_IFREG | 0755));
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{BundleInfo::bundleFolderName});
}

TEST_F(SignedUpdateArchiveTest, ResourceForksBesideTheBundleAreAllowed) {
    const QString source = m_root.filePath(QStringLiteral("source"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/__MACOSX/quillmere")));
    QFile fork(source + QStringLiteral("/__MACOSX/quillmere/._Contents"));
    ASSERT_TRUE(fork.open(QIODevice::WriteOnly));
    fork.write("fork");
    fork.close();
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("/usr/bin/zip"),
              {QStringLiteral("-qry"), archivePath(), BundleInfo::bundleFolderName, QStringLiteral("__MACOSX")});
    ASSERT_TRUE(zip.waitForFinished(60'000));
    ASSERT_EQ(zip.exitCode(), 0);

    const auto result = extract(signedRequest());
    ASSERT_TRUE(result) << result.error().message.toStdString();
    EXPECT_EQ(QFileInfo(*result).fileName(), BundleInfo::bundleFolderName);
    EXPECT_EQ(scratchFolders().size(), 1);
}

TEST_F(SignedUpdateArchiveTest, ATamperedOrForeignBundleFailsItsSignature) {
    struct Case {
        const char* label;
        std::function<void()> tamper;
        bool foreignKey = false;
    };
    const QList<Case> cases{
        {"flipped byte in a policy file",
         [&] { rewrite(BundleInfo::controlPolicyPath, QByteArrayLiteral("version: 2\nrules: []\n")); }},
        {"extra file",
         [&] { QFile(at(QStringLiteral("Contents/share/quillmere/extra.yaml"))).open(QIODevice::WriteOnly); }},
        {"another key", [] {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::makeSignedBundle(m_bundle, m_spec, m_key);
        c.tamper();
        test::zipBundle(m_bundle, archivePath());
        Extraction::Request r = signedRequest();
        if (c.foreignKey) r.trust = test::trustFor(test::ReleaseKey::generate(m_root.path()));
        const auto result = extract(r);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(), ReleaseBundleVerifier::signatureMessage.toStdString());
        EXPECT_TRUE(scratchFolders().isEmpty());
        EXPECT_EQ(writtenOutside(), QStringList());
        QFile::remove(at(QStringLiteral("Contents/share/quillmere/extra.yaml")));
    }
}

// bsdtar drops the bit as it expands, so the bundle would verify and install: only the
// archive's own listing shows it.
TEST_F(SignedUpdateArchiveTest, ASetIdBitAddedAfterSigningIsRefusedForItsPermissions) {
    for (const int mode : {04755, 02755}) {
        SCOPED_TRACE(mode);
        test::makeSignedBundle(m_bundle, m_spec, m_key);
        ASSERT_EQ(::chmod(QFile::encodeName(at(BundleInfo::executablePath)).constData(), mode_t(mode)), 0);
        test::zipBundle(m_bundle, archivePath());
        const auto result = extract(signedRequest());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.toStdString(), kSpecialPermissions.toStdString());
        EXPECT_TRUE(scratchFolders().isEmpty());
        EXPECT_EQ(writtenOutside(), QStringList());
    }
}

TEST_F(SignedUpdateArchiveTest, ALinkInTheBundleIsAnUnsafePath) {
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), at(QStringLiteral("Contents/share/quillmere/passwd"))));
    test::zipBundle(m_bundle, archivePath());
    const auto result = extract(signedRequest());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.toStdString(), kUnsafePath.toStdString());
    EXPECT_TRUE(scratchFolders().isEmpty());
    EXPECT_EQ(writtenOutside(), QStringList());
}

TEST_F(SignedUpdateArchiveTest, TheSignedMetadataMustMatchTheRelease) {
    const std::string identity = "The update's bundle identity doesn't match — not installing it.";
    const std::string advertised = "The signed app does not match the version and build advertised by the update feed.";
    struct Case {
        const char* label;
        QString version;
        QString build;
        QString identifier;
        QString releaseVersion;
        QString expectedIdentifier;
        std::optional<std::string> error;
    };
    const QString id = BundleInfo::productionIdentifier;
    const QList<Case> cases{
        {"build with a trailing space", "1.5", "231 ", id, "1.5", id, advertised},
        {"release version with a trailing space", "1.5", "231", id, "1.5 ", id, advertised},
        {"an older build", "1.5", "230", id, "1.5", id, advertised},
        {"a longer version", "1.5.0", "231", id, "1.5", id, advertised},
        {"another identifier", "1.5", "231", "com.other.app", "1.5", id, identity},
        {"no identifier on either side", "1.5", "231", QString(), "1.5", QString(), identity},
        {"leading zeros", "1.5", "0231", id, "1.5", id, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test::BundleSpec spec = m_spec;
        spec.identifier = c.identifier;
        QDir(m_root.filePath(QStringLiteral("source"))).removeRecursively();
        test::makeSignedBundle(m_bundle, spec, m_key);
        rewrite(BundleInfo::infoPath, test::infoPlist(c.version, c.build, c.identifier));
        test::resignBundle(m_bundle, spec, m_key);
        test::zipBundle(m_bundle, archivePath());
        Extraction::Request r = signedRequest();
        r.release.version = c.releaseVersion;
        r.expectedIdentifier = c.expectedIdentifier;
        const auto result = extract(r);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message.toStdString(), *c.error);
            EXPECT_TRUE(scratchFolders().isEmpty());
        } else {
            ASSERT_TRUE(result) << result.error().message.toStdString();
            ASSERT_EQ(scratchFolders().size(), 1);
            QDir(QFileInfo(*result).absolutePath()).removeRecursively();
        }
    }
}

}  // namespace
}  // namespace qm
