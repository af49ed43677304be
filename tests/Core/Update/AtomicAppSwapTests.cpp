#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Update/AtomicAppSwap.h"
#include "Support/TestSupport.h"

namespace qm::atomicappswaptests {
namespace {

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class AtomicAppSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        test::writeDatedFile(first() + "/Info.plist", "first");
        test::writeDatedFile(second() + "/Info.plist", "second");
        test::writeDatedFile(second() + "/MacOS/Quillmere", "second binary");
    }

    QString first() const { return root.path() + "/a/quillmere/Contents"; }
    QString second() const { return root.path() + "/b/quillmere/Contents"; }

    QTemporaryDir root;
};

TEST_F(AtomicAppSwapTest, ExchangingTwiceRestoresTheEarlierArrangement) {
    ASSERT_TRUE(AtomicAppSwap::exchange(first(), second()));
    EXPECT_EQ(contentsOf(first() + "/Info.plist"), "second");
    EXPECT_EQ(contentsOf(first() + "/MacOS/Quillmere"), "second binary");
    EXPECT_EQ(contentsOf(second() + "/Info.plist"), "first");
    EXPECT_FALSE(QFile::exists(second() + "/MacOS"));

    ASSERT_TRUE(AtomicAppSwap::exchange(first(), second()));
    EXPECT_EQ(contentsOf(first() + "/Info.plist"), "first");
    EXPECT_FALSE(QFile::exists(first() + "/MacOS"));
    EXPECT_EQ(contentsOf(second() + "/MacOS/Quillmere"), "second binary");
}

TEST_F(AtomicAppSwapTest, RefusalsChangeNothing) {
    ASSERT_TRUE(QFile::link(root.path() + "/b", root.path() + "/linked"));
    const QString missing = root.path() + "/a/quillmere/Nothing";
    const struct {
        const char* what;
        QString one;
        QString other;
    } cases[] = {
        {"a missing item", first(), missing},
        {"a missing item first", missing, second()},
        {"a link in the parent chain", first(), root.path() + "/linked/quillmere/Contents"},
        {"no last component", first(), QStringLiteral("/")},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        EXPECT_FALSE(AtomicAppSwap::exchange(refusal.one, refusal.other));
        EXPECT_EQ(contentsOf(first() + "/Info.plist"), "first");
        EXPECT_EQ(contentsOf(second() + "/Info.plist"), "second");
        EXPECT_FALSE(QFile::exists(missing));
    }
}

TEST_F(AtomicAppSwapTest, TwoFileSystemsAreRefusedAndBothStayIntact) {
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0) GTEST_SKIP() << "needs /dev/shm";
    ASSERT_EQ(::stat(QFile::encodeName(root.path()).constData(), &here), 0);
    if (shm.st_dev == here.st_dev) GTEST_SKIP() << "the temporary folder lies in /dev/shm itself";

    QTemporaryDir inMemory(QStringLiteral("/dev/shm/quillmere-swap-XXXXXX"));
    ASSERT_TRUE(inMemory.isValid());
    const QString elsewhere = inMemory.path() + "/quillmere/Contents";
    test::writeDatedFile(elsewhere + "/Info.plist", "in memory");

    EXPECT_FALSE(AtomicAppSwap::exchange(elsewhere, first()));
    EXPECT_EQ(contentsOf(elsewhere + "/Info.plist"), "in memory");
    EXPECT_EQ(contentsOf(first() + "/Info.plist"), "first");
}

}  // namespace
}  // namespace qm::atomicappswaptests
