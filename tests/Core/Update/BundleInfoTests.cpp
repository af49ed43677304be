#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Core/Stores/MakerService.h"
#include "Core/Update/BundleInfo.h"
#include "Support/UpdateBundleFixture.h"

namespace qm::bundleinfotests {
namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QByteArray plist(const QByteArray& members) {
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>") + members +
           QByteArrayLiteral("</dict></plist>\n");
}

class BundleInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        key = test::ReleaseKey::generate(scratch.path());
        bundle = scratch.filePath(QStringLiteral("quillmere"));
        test::makeSignedBundle(bundle, {}, key);
    }

    QTemporaryDir scratch;
    test::ReleaseKey key;
    QString bundle;
};

TEST_F(BundleInfoTest, ABuildTreeIsNoBundle) {
    for (const QString& executable :
         {QCoreApplication::applicationFilePath(), QString(), bundle + u'/' + BundleInfo::daemonPath,
          QStringLiteral("/Contents/MacOS/Quillmere")}) {
        const BundleInfo info = BundleInfo::forExecutable(executable);
        EXPECT_FALSE(info.bundlePath.has_value()) << executable.toStdString();
        EXPECT_EQ(info.version, QStringLiteral("dev"));
        EXPECT_EQ(info.build, 0);
    }
    EXPECT_FALSE(BundleInfo::running().bundlePath.has_value());
    EXPECT_EQ(MakerService::appVersion(), QStringLiteral("dev"));
}

TEST_F(BundleInfoTest, ABundleReportsItsInfoPlist) {
    const BundleInfo info = BundleInfo::forExecutable(bundle + QStringLiteral("/Contents/MacOS/../MacOS/./Quillmere"));
    EXPECT_EQ(info.bundlePath, bundle);
    EXPECT_EQ(info.identifier, QStringLiteral("com.quillmere.app"));
    EXPECT_EQ(info.version, QStringLiteral("1.5"));
    EXPECT_EQ(info.build, 231);
}

TEST_F(BundleInfoTest, ABuildThatIsNoDecimalStringReadsAsZero) {
    const QString executable = bundle + u'/' + BundleInfo::executablePath;
    writeBytes(bundle + u'/' + BundleInfo::infoPath, plist("<key>CFBundleShortVersionString</key><string>1.5</string>"
                                                           "<key>CFBundleVersion</key><integer>231</integer>"));
    EXPECT_EQ(BundleInfo::forExecutable(executable).build, 0);
    EXPECT_FALSE(BundleInfo::forExecutable(executable).identifier.has_value());
    writeBytes(bundle + u'/' + BundleInfo::infoPath, test::infoPlist(QStringLiteral("1.5"), QStringLiteral("23a"), {}));
    EXPECT_EQ(BundleInfo::forExecutable(executable).build, 0);
}

TEST_F(BundleInfoTest, TheInfoPlistReaderKeepsTopLevelStringsAlone) {
    struct Case {
        const char* name;
        QByteArray xml;
        std::optional<QHash<QString, QString>> expected;
    };
    const QHash<QString, QString> justA{{"A", "a"}};
    const Case cases[] = {
        {"strings", plist("<key>A</key><string>a</string><key>B</key><string/>"),
         QHash<QString, QString>{{"A", "a"}, {"B", ""}}},
        {"escaped text", plist("<key>A</key><string>x &amp; y</string>"), QHash<QString, QString>{{"A", "x & y"}}},
        {"other value types left out",
         plist("<key>N</key><integer>1</integer><key>T</key><true/><key>A</key><string>a</string>"
               "<key>D</key><date>2026-01-01T00:00:00Z</date>"),
         justA},
        {"nested containers skipped",
         plist("<key>D</key><dict><key>A</key><string>inner</string></dict>"
               "<key>L</key><array><string>x</string></array><key>A</key><string>a</string>"),
         justA},
        {"a DOCTYPE naming a remote DTD",
         QByteArrayLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://192.0.2.1/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
                           "<key>A</key><string>a</string></dict></plist>"),
         justA},
        {"a key given twice", plist("<key>A</key><string>a</string><key>A</key><string>b</string>"), std::nullopt},
        {"a key without a value", plist("<key>A</key>"), std::nullopt},
        {"a value without a key", plist("<string>a</string>"), std::nullopt},
        {"a top-level array", QByteArrayLiteral("<plist><array><string>a</string></array></plist>"), std::nullopt},
        {"another root", QByteArrayLiteral("<dict><key>A</key><string>a</string></dict>"), std::nullopt},
        {"a second dictionary", QByteArrayLiteral("<plist><dict/><dict/></plist>"), std::nullopt},
        {"broken XML", QByteArrayLiteral("<plist><dict><key>A</key><string>a</dict></plist>"), std::nullopt},
        {"trailing garbage", plist("<key>A</key><string>a</string>") + "<plist/>", std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(parseInfoDictionary(item.xml), item.expected);
        const QString path = scratch.filePath(QStringLiteral("Info.plist"));
        writeBytes(path, item.xml);
        EXPECT_EQ(readInfoDictionary(path), item.expected);
    }
}

TEST_F(BundleInfoTest, TheInfoPlistReaderRefusesLinksAndHugeFiles) {
    const QString real = scratch.filePath(QStringLiteral("real.plist"));
    writeBytes(real, plist("<key>A</key><string>a</string>"));
    ASSERT_TRUE(readInfoDictionary(real).has_value());
    const QString alias = scratch.filePath(QStringLiteral("alias.plist"));
    ASSERT_TRUE(QFile::link(real, alias));
    EXPECT_FALSE(readInfoDictionary(alias).has_value());
    EXPECT_FALSE(readInfoDictionary(scratch.path()).has_value());
    EXPECT_FALSE(readInfoDictionary(scratch.filePath(QStringLiteral("missing.plist"))).has_value());

    const QByteArray padding(maximumInfoDictionaryBytes, ' ');
    const QString huge = scratch.filePath(QStringLiteral("huge.plist"));
    writeBytes(huge, plist("<key>A</key><string>a</string>") + padding);
    EXPECT_FALSE(readInfoDictionary(huge).has_value());
}

}  // namespace
}  // namespace qm::bundleinfotests
