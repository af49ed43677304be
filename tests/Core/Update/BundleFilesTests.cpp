#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Update/BundleFiles.h"
#include "Support/TestSupport.h"

namespace qm::bundlefilestests {
namespace {

mode_t modeOf(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class BundleFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        source = root.path() + "/source";
        test::writeDatedFile(source + "/Contents/MacOS/Quillmere", "binary");
        test::writeDatedFile(source + "/Contents/Info.plist", "plist");
        test::writeDatedFile(source + "/Contents/share/quillmere/policy.yaml", "policy");
        setMode(source + "/Contents/MacOS/Quillmere", 04755);
        setMode(source + "/Contents/Info.plist", 0640);
        setMode(source + "/Contents/share/quillmere", 0555);
    }
    void TearDown() override {
        for (const QString& folder : {source + "/Contents/share/quillmere", copy() + "/Contents/share/quillmere"})
            (void)::chmod(QFile::encodeName(folder).constData(), 0755);  // so the temporary folder can go
    }
    QString copy() const { return root.path() + "/copy"; }

    QTemporaryDir root;
    QString source;
};

TEST_F(BundleFilesTest, CopiesFoldersAndFilesWithTheirModesButNoSetuid) {
    const auto copied = BundleFiles::copyTree(source, copy());
    ASSERT_TRUE(copied.has_value()) << qPrintable(describe(copied.error()));
    EXPECT_EQ(contentsOf(copy() + "/Contents/MacOS/Quillmere"), "binary");
    EXPECT_EQ(contentsOf(copy() + "/Contents/share/quillmere/policy.yaml"), "policy");
    EXPECT_EQ(modeOf(copy() + "/Contents/MacOS/Quillmere"), mode_t(S_IFREG | 0755));
    EXPECT_EQ(modeOf(copy() + "/Contents/Info.plist"), mode_t(S_IFREG | 0640));
    EXPECT_EQ(modeOf(copy() + "/Contents/share/quillmere"), mode_t(S_IFDIR | 0555));
    EXPECT_EQ(modeOf(copy()), modeOf(source));
}

TEST_F(BundleFilesTest, RefusesWhatIsNeitherAFileNorAFolder) {
    const struct {
        const char* what;
        std::function<void()> arrange;
        int code;
    } cases[] = {
        {"a link", [&] { ASSERT_TRUE(QFile::link(source + "/Contents/Info.plist", source + "/Contents/link")); },
         EINVAL},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(source + "/Contents/pipe").constData(), 0600), 0); },
         EINVAL},
        {"an existing destination", [&] { ASSERT_TRUE(QDir().mkpath(copy())); }, EEXIST},
    };
    for (const auto& refusal : cases) {
        SCOPED_TRACE(refusal.what);
        QFile::remove(source + "/Contents/link");
        QFile::remove(source + "/Contents/pipe");
        BundleFiles::removeTree(copy());
        refusal.arrange();
        const auto copied = BundleFiles::copyTree(source, copy());
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error().code, refusal.code);
    }
}

TEST_F(BundleFilesTest, RemovesEverythingButNeverWhatALinkPointsTo) {
    const QString outside = root.path() + "/outside";
    test::writeDatedFile(outside + "/keep", "keep");
    ASSERT_TRUE(QFile::link(outside, source + "/Contents/outside"));
    BundleFiles::removeTree(source);
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(contentsOf(outside + "/keep"), "keep");
}

TEST_F(BundleFilesTest, RemovesReadOnlyFoldersAsAnOrdinaryUser) {
    if (::geteuid() == 0) return test::rerunAsUnprivilegedUser();
    setMode(source + "/Contents/MacOS", 0500);
    BundleFiles::removeTree(source);
    EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(BundleFilesTest, MakesPrivateFoldersWhateverTheUmask) {
    const mode_t previous = ::umask(0277);
    const auto made = BundleFiles::makePrivateFolder(root.path() + "/private");
    ::umask(previous);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(modeOf(root.path() + "/private"), mode_t(S_IFDIR | 0700));
    const auto again = BundleFiles::makePrivateFolder(root.path() + "/private");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, EEXIST);
}

}  // namespace
}  // namespace qm::bundlefilestests
