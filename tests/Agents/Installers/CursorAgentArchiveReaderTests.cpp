#include "Agents/Installers/CursorAgentArchiveReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Agents/Installers/CursorAgentArchiveFixtures.h"

namespace qm::cursoragentarchivereadertests {
namespace {

namespace Verified = CursorAgentVerifiedInstaller;
namespace Fixtures = CursorAgentArchiveFixtures;
using CursorAgentArchivePolicy::ArchiveEntry;
using CursorAgentArchivePolicy::PolicyError;
using Case = Verified::InstallError::Case;
using Type = ArchiveEntry::EntryType;

const std::unexpected<Verified::Error> kUnsafe = Verified::fail(PolicyError::unsafeArchiveEntry);

QByteArray field(const QByteArray& text) {
    QByteArray header(512, '\0');
    header.replace(124, text.size(), text);
    return header;
}

TEST(CursorAgentTarReaderTest, NumericAndTextFieldsAreReadStrictly) {
    EXPECT_EQ(Verified::tarOctal(field("00000000017"), 124, 12), 15);
    EXPECT_EQ(Verified::tarOctal(field("   17 "), 124, 12), 15);
    EXPECT_EQ(Verified::tarOctal(field(QByteArray("  17\0", 5)), 124, 12), 15);
    EXPECT_EQ(Verified::tarOctal(field("777777777777"), 124, 12), 68719476735);
    for (const QByteArray& bad :
         {QByteArray("1 7"), QByteArray("18"), QByteArray("9"), QByteArray("\x80\0\0\0\0\0\0\0\0\0\0\x10", 12),
          QByteArray("1\xc3\xa9"), QByteArray()})
        EXPECT_EQ(Verified::tarOctal(field(bad), 124, 12), std::unexpected(PolicyError::unsafeArchiveEntry))
            << bad.toHex().constData();
    EXPECT_EQ(Verified::tarOctal(QByteArray(30, '7'), 0, 30), std::unexpected(PolicyError::unsafeArchiveEntry));

    QByteArray name(512, '\0');
    name.replace(0, 9, QByteArray("caf\xc3\xa9\0xyz", 9));
    EXPECT_EQ(Verified::tarString(name, 0, 100), QString::fromUtf8("caf\xc3\xa9"));
    name.replace(0, 2, "\xc3\x28");
    EXPECT_EQ(Verified::tarString(name, 0, 100), std::unexpected(PolicyError::unsafeArchiveEntry));
}

TEST(CursorAgentTarReaderTest, TheChecksumIsTheUnsignedByteSum) {
    QByteArray header = Fixtures::header({"dist-package/\xc3\xa9", '0', {}, {}}, 0);
    EXPECT_TRUE(Verified::tarChecksumIsValid(header));
    EXPECT_EQ(header.mid(154, 2), QByteArray("\0 ", 2));
    // Stored as the sum of the bytes read as signed values.
    qint64 signedSum = 0;
    for (qsizetype i = 0; i < 512; ++i) signedSum += (i >= 148 && i < 156) ? ' ' : static_cast<signed char>(header[i]);
    header.replace(148, 8, QByteArray::number(signedSum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    EXPECT_FALSE(Verified::tarChecksumIsValid(header));
}

class CursorAgentArchiveFileTest : public ::testing::Test {
protected:
    QString write(const QByteArray& bytes) {
        const QString path = m_folder.filePath("archive" + QString::number(m_count++) + ".tar");
        EXPECT_TRUE(Fixtures::writeFile(path, bytes));
        return path;
    }
    Verified::Expected<QList<ArchiveEntry>> parse(const QByteArray& bytes) { return Verified::parseTar(write(bytes)); }

    QTemporaryDir m_folder;
    int m_count = 0;
};

TEST_F(CursorAgentArchiveFileTest, EveryHeaderIsListedInArchiveOrder) {
    EXPECT_EQ(parse(QByteArray(1024, '\0')), QList<ArchiveEntry>{});
    const QByteArray archive = Fixtures::tar({{"dist-package/", '5', {}, {}},
                                              {"cursor-agent", '0', QByteArray(700, 'x'), "dist-package"},
                                              {"dist-package/link", '2', {}, {}},
                                              {"dist-package/hard", '1', {}, {}},
                                              {"dist-package/nul", '\0', "abc", {}},
                                              {"dist-package/seven", '7', {}, {}},
                                              {"././@PaxHeader", 'x', "20 path=dist-package\n", {}},
                                              {"././@LongLink", 'L', "dist-package/long\n", {}}});
    const QList<ArchiveEntry> expected{
        {"dist-package/", Type::directory, 0},        {"dist-package/cursor-agent", Type::regular, 700},
        {"dist-package/link", Type::symbolicLink, 0}, {"dist-package/hard", Type::hardLink, 0},
        {"dist-package/nul", Type::regular, 3},       {"dist-package/seven", Type::other, 0},
        {"././@PaxHeader", Type::other, 21},          {"././@LongLink", Type::other, 18}};
    EXPECT_EQ(parse(archive), expected);
    // Whatever follows the end blocks is never read.
    EXPECT_EQ(parse(archive + "trailing"), expected);
}

TEST_F(CursorAgentArchiveFileTest, AMalformedArchiveIsRefusedAsUnsafe) {
    const QByteArray good = Fixtures::tar({{"dist-package/cursor-agent", '0', "x", {}}});
    QByteArray base256 = good;
    base256.replace(124, 12, QByteArray("\x80\0\0\0\0\0\0\0\0\0\0\x01", 12));
    Fixtures::seal(base256);
    QByteArray badChecksum = good;
    badChecksum[0] = 'D';
    QByteArray gnuMagic = good;
    gnuMagic.replace(257, 8, QByteArray("ustar  \0", 8));
    Fixtures::seal(gnuMagic);
    QByteArray version = good;
    version.replace(263, 2, "01");
    Fixtures::seal(version);
    QByteArray pastEnd = Fixtures::header({"dist-package/cursor-agent", '0', {}, {}}, 4096) + QByteArray(1024, '\0');
    QByteArray nonUtf8 = good;
    nonUtf8.replace(20, 1, "\xff");
    Fixtures::seal(nonUtf8);
    QByteArray zeroThenData = QByteArray(512, '\0') + good.left(512);

    const struct {
        QByteArray bytes;
        const char* what;
    } cases[] = {
        {QByteArray(1023, '\0'), "under two blocks"},
        {zeroThenData, "one zero block then a header"},
        {good.left(good.size() - 512), "one end block"},
        {good.left(good.size() - 100), "short block"},
        {base256, "base-256 size"},
        {badChecksum, "bad checksum"},
        {gnuMagic, "GNU magic"},
        {version, "version 01"},
        {pastEnd, "member past the end"},
        {nonUtf8, "name not UTF-8"},
    };
    for (const auto& [bytes, what] : cases) EXPECT_EQ(parse(bytes), kUnsafe) << what;
    EXPECT_TRUE(
        std::holds_alternative<Verified::SystemError>(Verified::parseTar(m_folder.filePath("missing.tar")).error()));
}

TEST_F(CursorAgentArchiveFileTest, AtMost4096HeadersAreListed) {
    QList<Fixtures::Member> members;
    for (int i = 0; i < 4096; ++i) members.append({"dist-package/f" + QByteArray::number(i), '0', {}, {}});
    const auto listed = parse(Fixtures::tar(members));
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4096);
    members.append({"dist-package/one-more", '0', {}, {}});
    EXPECT_EQ(parse(Fixtures::tar(members)), Verified::fail(PolicyError::archiveTooLarge));
}

TEST_F(CursorAgentArchiveFileTest, GzipDecompressesIntoTheOutputWithinItsCaps) {
    const QByteArray tar = Fixtures::tar(Fixtures::packageMembers());
    const QString archive = m_folder.filePath("good.tar.gz");
    ASSERT_TRUE(Fixtures::writeFile(archive, Fixtures::gzip(tar)));
    const QString output = m_folder.filePath("good.tar");
    ASSERT_TRUE(Verified::boundedGunzip(archive, output, nullptr));
    QFile result(output);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), tar);
    // The output is a new file: an existing one is never written through.
    EXPECT_EQ(Verified::boundedGunzip(archive, output, nullptr), Verified::fail(Case::decompression));

    const QString corrupt = m_folder.filePath("corrupt.tar.gz");
    ASSERT_TRUE(Fixtures::writeFile(corrupt, "not gzip at all"));
    EXPECT_EQ(Verified::boundedGunzip(corrupt, m_folder.filePath("corrupt.tar"), nullptr),
              Verified::fail(Case::decompression));

    const auto cancelled = std::make_shared<EffectCancellationToken>();
    cancelled->cancel();
    EXPECT_EQ(Verified::boundedGunzip(archive, m_folder.filePath("cancelled.tar"), cancelled),
              std::unexpected<Verified::Error>(Verified::Cancelled{}));
    EXPECT_FALSE(QFile::exists(m_folder.filePath("cancelled.tar")));
}

TEST_F(CursorAgentArchiveFileTest, AStreamInflatingPastTheCapIsStopped) {
    // gzip reads concatenated members as one stream: 1 MiB of zeros, 520 times.
    const QByteArray member = Fixtures::gzip(QByteArray(1'048'576, '\0'));
    QByteArray bomb;
    for (int i = 0; i < 520; ++i) bomb += member;
    const QString archive = m_folder.filePath("bomb.tar.gz");
    ASSERT_TRUE(Fixtures::writeFile(archive, bomb));
    const QString output = m_folder.filePath("bomb.tar");
    EXPECT_EQ(Verified::boundedGunzip(archive, output, nullptr), Verified::fail(PolicyError::archiveTooLarge));
    QFile::remove(output);
}

TEST_F(CursorAgentArchiveFileTest, AToolThatNeverFinishesIsStoppedByTheClockOrTheToken) {
    // gzip waits on a pipe that nobody writes to.
    const QString fifo = m_folder.filePath("stalled.gz");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const int holder = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(Verified::boundedGunzip(fifo, m_folder.filePath("slow.tar"), nullptr,
                                      {Verified::decompressedMaximumBytes, std::chrono::milliseconds(200)}),
              Verified::fail(Case::timedOut));

    const auto token = std::make_shared<EffectCancellationToken>();
    std::thread canceller([token] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        token->cancel();
    });
    EXPECT_EQ(Verified::boundedGunzip(fifo, m_folder.filePath("cancelled.tar"), token),
              std::unexpected<Verified::Error>(Verified::Cancelled{}));
    canceller.join();
    ::close(holder);
}

TEST_F(CursorAgentArchiveFileTest, AJudgedArchiveIsExtractedBelowItsTopDirectoryAndWalked) {
    const QString tar = write(Fixtures::tar(Fixtures::packageMembers()));
    const auto entries = Verified::parseTar(tar);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(CursorAgentArchivePolicy::validateArchiveEntries(*entries));
    const QString extracted = m_folder.filePath("extracted");
    ASSERT_TRUE(QDir().mkpath(extracted));
    ASSERT_TRUE(Verified::extractTar(tar, extracted, nullptr));
    EXPECT_TRUE(QFileInfo(extracted + "/cursor-agent").isExecutable());
    EXPECT_TRUE(QFileInfo(extracted + "/node").isFile());
    EXPECT_TRUE(Verified::validateExtractedTree(extracted));

    const QString other = m_folder.filePath("other");
    ASSERT_TRUE(QDir().mkpath(other));
    EXPECT_EQ(Verified::extractTar(write("not a tar file"), other, nullptr), Verified::fail(Case::extraction));
}

TEST_F(CursorAgentArchiveFileTest, TheExtractedTreeHoldsOnlyDirectoriesAndFiles) {
    const QString root = m_folder.filePath("root");
    ASSERT_TRUE(QDir().mkpath(root + "/lib/deep"));
    ASSERT_TRUE(Fixtures::writeFile(root + "/lib/deep/file", "x"));
    EXPECT_TRUE(Verified::validateExtractedTree(root));
    ASSERT_TRUE(QFile::link("file", root + "/lib/deep/inside"));
    EXPECT_EQ(Verified::validateExtractedTree(root), Verified::fail(Case::packageLayout, root + "/lib/deep/inside"));
    ASSERT_TRUE(QFile::remove(root + "/lib/deep/inside"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    EXPECT_EQ(Verified::validateExtractedTree(root), Verified::fail(Case::packageLayout, root + "/pipe"));
    ASSERT_TRUE(QFile::remove(root + "/pipe"));
    for (int i = 0; i < 4095; ++i) ASSERT_TRUE(Fixtures::writeFile(root + "/f" + QString::number(i), {}));
    EXPECT_FALSE(Verified::validateExtractedTree(root));
    EXPECT_EQ(Verified::validateExtractedTree(m_folder.filePath("missing")),
              Verified::fail(Case::packageLayout, m_folder.filePath("missing")));
}

}  // namespace
}  // namespace qm::cursoragentarchivereadertests
