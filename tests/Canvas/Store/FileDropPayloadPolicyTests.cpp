#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "Canvas/Store/DroppedImageFile.h"
#include "Canvas/Store/FileDropPayloadPolicy.h"

namespace qm::filedroppayloadpolicytests {
namespace {

class FileDropPayloadPolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        spaced = folder.filePath(QStringLiteral("My File (1).png"));
        plain = folder.filePath(QStringLiteral("notes.txt"));
        for (const QString& path : {spaced, plain}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }

    QTemporaryDir folder;
    QString spaced;
    QString plain;
};

TEST_F(FileDropPayloadPolicyTest, EachKindOfItemResolvesOnlyToAnExistingLocalFile) {
    const QUrl expected = QUrl::fromLocalFile(spaced);
    const QString encoded = QString::fromLatin1(expected.toEncoded());
    struct Case {
        const char* what;
        QVariant item;
        bool resolves;
    };
    const QList<Case> cases = {
        {"absolute path with spaces", spaced, true},
        {"percent-encoded file URL text", encoded, true},
        {"file URL value", expected, true},
        {"uri-list bytes with a line end", QVariant(expected.toEncoded() + "\r\n"), true},
        {"localhost host",
         QStringLiteral("file://localhost") + QString::fromLatin1(expected.toEncoded(QUrl::RemoveScheme)).mid(2), true},
        {"another host", QStringLiteral("file://example.org") + expected.path(), false},
        {"web address", QStringLiteral("https://example.org/a.png"), false},
        {"relative path", QStringLiteral("notes.txt"), false},
        {"missing file", folder.filePath(QStringLiteral("gone.png")), false},
        {"a number", QVariant(42), false},
        {"no item", QVariant(), false},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> url = FileDropPayloadPolicy::localFileURL(c.item);
        EXPECT_EQ(url.has_value(), c.resolves) << c.what;
        if (url && c.resolves) {
            EXPECT_EQ(*url, expected) << c.what;
        }
    }
}

TEST_F(FileDropPayloadPolicyTest, APayloadIsAllOrNothingAndEachPathCountsOnce) {
    const QString roundabout = folder.path() + QStringLiteral("/sub/../notes.txt");
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    const auto twice = FileDropPayloadPolicy::uniqueLocalFileURLs({plain, spaced, roundabout});
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(*twice, (QList<QUrl>{QUrl::fromLocalFile(plain), QUrl::fromLocalFile(spaced)}));

    EXPECT_FALSE(FileDropPayloadPolicy::uniqueLocalFileURLs({plain, folder.filePath(QStringLiteral("gone"))}));
    const auto none = FileDropPayloadPolicy::uniqueLocalFileURLs({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());
}

TEST_F(FileDropPayloadPolicyTest, DroppedImageDataNeverOverwritesAnEarlierDropOfTheSameMillisecond) {
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString captures = folder.filePath(QStringLiteral("Captures"));
    const auto first = DroppedImageFile::save(image, captures, 1700000000123);
    const auto second = DroppedImageFile::save(image, captures, 1700000000123);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->fileName(), QStringLiteral("dropped-1700000000123.png"));
    EXPECT_NE(first->toLocalFile(), second->toLocalFile());
    EXPECT_EQ(QImage(second->toLocalFile()).size(), QSize(4, 3));
    EXPECT_EQ(QFile(first->toLocalFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_FALSE(DroppedImageFile::save(QImage(), captures, 1));
}

}  // namespace
}  // namespace qm::filedroppayloadpolicytests
