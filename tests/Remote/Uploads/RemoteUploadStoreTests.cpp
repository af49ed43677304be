#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "Foundation/Runtime/ManualClock.h"
#include "Remote/RemoteFileModes.h"
#include "Remote/Uploads/RemoteUploadStore.h"
#include "Support/TestSupport.h"

namespace qm::remoteuploadstoretests {
namespace {

using test::modeOf;

const QString kMissing = QStringLiteral("A piece of the file went missing. Send it again.");
const QString kInvalidPiece = QStringLiteral("That file piece isn't valid.");
const QString kInvalidId = QStringLiteral("That upload id isn't valid.");
const QString kOverLimit = QStringLiteral("That file is over the 100 MB limit.");

QString b64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

// Sets the entry's modification time without following a link.
void dateEntry(const QString& path, const QDateTime& when) {
    const qint64 ms = when.toMSecsSinceEpoch();
    const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1000000},
                               {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class RemoteUploadStoreTest : public ::testing::Test {
protected:
    QString root() const { return m_dir.path() + QStringLiteral("/support/RemoteUploads"); }
    RemoteUploadStore& store() {
        if (!m_store) m_store = std::make_unique<RemoteUploadStore>(root(), m_clock);
        return *m_store;
    }
    std::expected<std::optional<QString>, RemoteUploadError> piece(
        const QString& id, qint64 index, qint64 count, const QString& base64,
        std::optional<QString> name = QStringLiteral("a.txt"),
        std::optional<QString> mime = QStringLiteral("text/plain")) {
        return store().receive(id, name, mime, index, count, base64);
    }
    // The piece is taken and more are expected.
    void accept(const QString& id, qint64 index, qint64 count, const QByteArray& bytes) {
        const auto result = piece(id, index, count, b64(bytes));
        ASSERT_TRUE(result.has_value()) << qPrintable(result.error().message);
        EXPECT_FALSE(result->has_value());
    }
    void refuse(const QString& id, qint64 index, qint64 count, const QString& base64, const QString& message) {
        const auto result = piece(id, index, count, base64);
        ASSERT_FALSE(result.has_value()) << "index " << index << " of " << count;
        EXPECT_EQ(result.error().message, message);
    }
    QString complete(const QString& id, qint64 index, qint64 count, const QByteArray& bytes) {
        const auto result = piece(id, index, count, b64(bytes));
        EXPECT_TRUE(result.has_value() && result->has_value());
        return result && *result ? **result : QString();
    }

    QTemporaryDir m_dir;
    ManualClock m_clock{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<RemoteUploadStore> m_store;
    const QString m_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

TEST_F(RemoteUploadStoreTest, PiecesAssembleInOrderIntoAPrivateFile) {
    // Modes hold whatever the umask lets through.
    const mode_t saved = ::umask(0);
    const test::CategoryLog log("com.quillmere.app.remote-uploads");
    accept(m_id, 0, 3, "one ");
    accept(m_id, 1, 3, "two ");
    EXPECT_FALSE(store().finished(m_id));
    EXPECT_EQ(complete(m_id, 2, 3, "three"), m_id);
    ::umask(saved);

    const auto file = store().finished(m_id);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, root() + QLatin1Char('/') + m_id + QStringLiteral("/a.txt"));
    EXPECT_EQ(file->name, QStringLiteral("a.txt"));
    EXPECT_EQ(file->mimeType, QStringLiteral("text/plain"));
    EXPECT_EQ(contentOf(file->path), QByteArray("one two three"));
    EXPECT_EQ(modeOf(root()), 0700);
    EXPECT_EQ(modeOf(root() + QLatin1Char('/') + m_id), 0700);
    EXPECT_EQ(modeOf(file->path), 0600);
    // Neither the name nor the content is logged.
    for (const QString& message : log.messages())
        EXPECT_FALSE(message.contains(QStringLiteral("a.txt")) || message.contains(QStringLiteral("three")) ||
                     message.contains(m_id))
            << qPrintable(message);
}

TEST_F(RemoteUploadStoreTest, OnePieceCompletesAtOnceWithDefaultNameAndType) {
    const QString id = m_id.toLower();
    const auto result = piece(id, 0, 1, b64("x"), std::nullopt, std::nullopt);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ(**result, id);
    const auto file = store().finished(id);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->name, QStringLiteral("file"));
    EXPECT_EQ(file->mimeType, QStringLiteral("application/octet-stream"));
    EXPECT_EQ(contentOf(file->path), QByteArray("x"));
    // An empty upload is a file too.
    const QString empty = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_EQ(complete(empty, 0, 1, {}), empty);
    EXPECT_EQ(contentOf(store().finished(empty)->path), QByteArray());
}

TEST_F(RemoteUploadStoreTest, InvalidPiecesAreRefusedAndChangeNothing) {
    accept(m_id, 0, 3, "abc");
    struct Case {
        QString id;
        qint64 index;
        qint64 count;
        QString base64;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("not-a-uuid"), 0, 1, QStringLiteral("!!"), kInvalidId},
        {QStringLiteral("{") + m_id + QStringLiteral("}"), 1, 3, b64("d"), kInvalidId},
        {m_id + QStringLiteral("0"), 1, 3, b64("d"), kInvalidId},
        {QStringLiteral("00000000-0000-0000-0000-00000000000G"), 1, 3, b64("d"), kInvalidId},
        {m_id, 1, 0, b64("d"), kInvalidPiece},
        {m_id, 1, 1001, b64("d"), kInvalidPiece},
        {m_id, 3, 3, b64("d"), kInvalidPiece},
        {m_id, -1, 3, b64("d"), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("ZA"), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("ZA="), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("Z==="), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("ZA==ZA=="), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("ZA\n="), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("Z A="), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("-_-_"), kInvalidPiece},
        {m_id, 1, 3, QStringLiteral("ZÄ=="), kInvalidPiece},
        {m_id, 0, 3, QStringLiteral("ZA"), kInvalidPiece},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString() + " " + std::to_string(c.index) + "/" + std::to_string(c.count) + " " +
                     c.base64.toStdString());
        refuse(c.id, c.index, c.count, c.base64, c.message);
    }
    // The refused piece 0 did not start the upload over.
    accept(m_id, 1, 3, "d");
    EXPECT_EQ(complete(m_id, 2, 3, "e"), m_id);
    EXPECT_EQ(contentOf(store().finished(m_id)->path), QByteArray("abcde"));
}

TEST_F(RemoteUploadStoreTest, PiecesOutOfOrderAreMissingAndTheUploadWaitsForTheExpectedOne) {
    refuse(m_id, 1, 3, b64("b"), kMissing);  // no upload started
    accept(m_id, 0, 3, "a");
    refuse(m_id, 2, 3, b64("c"), kMissing);  // before piece 1
    accept(m_id, 1, 3, "b");
    refuse(m_id, 1, 3, b64("b"), kMissing);  // piece 1 again
    refuse(m_id, 2, 4, b64("c"), kMissing);  // the count changed
    EXPECT_EQ(complete(m_id, 2, 3, "c"), m_id);
    EXPECT_EQ(contentOf(store().finished(m_id)->path), QByteArray("abc"));
    refuse(m_id, 2, 3, b64("c"), kMissing);  // finished uploads take no more pieces
}

TEST_F(RemoteUploadStoreTest, APieceZeroStartsTheUploadOverWithAnEmptyFile) {
    accept(m_id, 0, 3, "old ");
    accept(m_id, 1, 3, "stale ");
    const auto restarted = piece(m_id, 0, 2, b64("new "), QStringLiteral("b.txt"), QStringLiteral("text/markdown"));
    ASSERT_TRUE(restarted && !*restarted);
    refuse(m_id, 2, 3, b64("x"), kMissing);
    const auto done = piece(m_id, 1, 2, b64("data"), QStringLiteral("ignored.txt"), std::nullopt);
    ASSERT_TRUE(done && *done);
    const auto file = store().finished(m_id);
    EXPECT_EQ(file->name, QStringLiteral("b.txt"));
    EXPECT_EQ(file->mimeType, QStringLiteral("text/markdown"));
    EXPECT_EQ(contentOf(file->path), QByteArray("new data"));
}

TEST_F(RemoteUploadStoreTest, AThousandPiecesAreAllowed) {
    accept(m_id, 0, 1000, "a");
    accept(m_id, 1, 1000, "b");
    refuse(m_id, 2, 1001, b64("c"), kInvalidPiece);
}

TEST_F(RemoteUploadStoreTest, TheTotalMayReachOneHundredMebibytesAndNotAByteMore) {
    // 25 pieces of 4 MiB: exactly 104,857,600 bytes.
    constexpr qint64 pieceBytes = 4 * 1024 * 1024;
    const QString full = b64(QByteArray(pieceBytes, 'q'));
    for (qint64 index = 0; index < 25; ++index) {
        const auto result = piece(m_id, index, 27, full);
        ASSERT_TRUE(result && !*result) << "piece " << index;
    }
    const QString path = root() + QLatin1Char('/') + m_id + QStringLiteral("/a.txt");
    EXPECT_EQ(QFileInfo(path).size(), RemoteUploadStore::maximumBytes);

    refuse(m_id, 25, 27, b64("!"), kOverLimit);
    // The upload is dropped; its file waits for a later sweep.
    refuse(m_id, 25, 27, QString(), kMissing);
    EXPECT_EQ(QFileInfo(path).size(), RemoteUploadStore::maximumBytes);
}

TEST_F(RemoteUploadStoreTest, NamesAreCleaned) {
    const QString letters300(300, u'x');
    const QString cjk200(200, QChar(0x4E2D));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("../a:b*.txt"), QStringLiteral("a_b_.txt")},
        {QStringLiteral("/Users/me/Documents/report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("folder/inner/"), QStringLiteral("inner")},
        {QStringLiteral(".hidden"), QStringLiteral("file.hidden")},
        {QStringLiteral(".."), QStringLiteral("file..")},
        {QStringLiteral("/"), QStringLiteral("file")},
        {QString(), QStringLiteral("file")},
        {QStringLiteral("   "), QStringLiteral("file")},
        {QStringLiteral("  two  words.txt  "), QStringLiteral("two  words.txt")},
        {QStringLiteral("tab\tnew\nline"), QStringLiteral("tab_new_line")},
        {QStringLiteral("a-b_c.d e"), QStringLiteral("a-b_c.d e")},
        {QString::fromUtf8("Привет мир.txt"), QString::fromUtf8("Привет мир.txt")},
        {QString::fromUtf8("café.png"), QString::fromUtf8("café.png")},
        {QString::fromUtf8("cafe\xCC\x81.png"), QString::fromUtf8("cafe\xCC\x81.png")},
        {emoji + QStringLiteral(".txt"), QStringLiteral("_.txt")},
        {letters300, QString(120, u'x')},
        // 85 characters of three bytes each: the longest name the file system takes.
        {cjk200, QString(85, QChar(0x4E2D))},
    };
    for (const auto& [name, cleaned] : cases) EXPECT_EQ(RemoteUploadStore::safeName(name), cleaned) << qPrintable(name);
}

TEST_F(RemoteUploadStoreTest, LeftoversOlderThanADayAreSweptAtStart) {
    const QString old = root() + QStringLiteral("/old");
    const QString recent = root() + QStringLiteral("/recent");
    const QString stray = root() + QStringLiteral("/stray");
    ASSERT_TRUE(QDir().mkpath(old) && QDir().mkpath(recent));
    QFile(old + QStringLiteral("/f")).open(QIODevice::WriteOnly);
    QFile(recent + QStringLiteral("/f")).open(QIODevice::WriteOnly);
    QFile(stray).open(QIODevice::WriteOnly);
    dateEntry(old, m_clock.now().addSecs(-25 * 3600));
    dateEntry(recent, m_clock.now().addSecs(-23 * 3600));
    dateEntry(stray, m_clock.now().addSecs(-86401));

    store();
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(stray));
    EXPECT_TRUE(QFileInfo::exists(recent + QStringLiteral("/f")));

    // The injected clock decides, not the system's: two hours on, the next store sweeps it.
    m_clock.setNow(m_clock.now().addSecs(2 * 3600));
    RemoteUploadStore later(root(), m_clock);
    EXPECT_FALSE(QFileInfo::exists(recent));
}

TEST_F(RemoteUploadStoreTest, ALinkedUploadsFolderIsRefusedAndNeverSwept) {
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere + QStringLiteral("/old")));
    dateEntry(elsewhere + QStringLiteral("/old"), m_clock.now().addSecs(-30 * 3600));
    ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/support")));
    ASSERT_TRUE(QFile::link(elsewhere, root()));

    const auto result = piece(m_id, 0, 1, b64("secret"));
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/old")));
    EXPECT_FALSE(QFileInfo::exists(elsewhere + QLatin1Char('/') + m_id));
    EXPECT_FALSE(store().finished(m_id));
}

TEST_F(RemoteUploadStoreTest, ALinkedUploadFolderOrFileIsNeverFollowed) {
    store();
    const QString elsewhere = m_dir.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, root() + QLatin1Char('/') + m_id));
    EXPECT_FALSE(piece(m_id, 0, 1, b64("secret")).has_value());
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // A link put in the file's place between pieces: the piece fails, the target is untouched.
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    accept(other, 0, 2, "a");
    const QString path = root() + QLatin1Char('/') + other + QStringLiteral("/a.txt");
    const QString target = elsewhere + QStringLiteral("/target");
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_FALSE(piece(other, 1, 2, b64("b")).has_value());
    EXPECT_EQ(contentOf(target), QByteArray());
}

TEST_F(RemoteUploadStoreTest, AFifoInTheFilesPlaceFailsRatherThanHangs) {
    accept(m_id, 0, 2, "a");
    const QString path = root() + QLatin1Char('/') + m_id + QStringLiteral("/a.txt");
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(piece(m_id, 1, 2, b64("b")).has_value());
}

TEST_F(RemoteUploadStoreTest, WhatAFailedAppendLeftIsCutOffBeforeTheNextPiece) {
    accept(m_id, 0, 2, "kept");
    const QString path = root() + QLatin1Char('/') + m_id + QStringLiteral("/a.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("half a piece");
    }
    EXPECT_EQ(complete(m_id, 1, 2, "+next"), m_id);
    EXPECT_EQ(contentOf(path), QByteArray("kept+next"));
}

}  // namespace
}  // namespace qm::remoteuploadstoretests
