#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <limits>
#include <thread>

#include "Platform/Linux/QSettingsUserDefaults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::userdefaultstests {
namespace {

struct Sample {
    const char* key;
    DefaultsValue value;
};

// Values whose kind a text-only store would lose or confuse.
std::vector<Sample> samples() {
    return {
        {"flagOn", true},
        {"flagOff", false},
        {"integer", qint64(49)},
        {"negative", qint64(-7)},
        {"wide", std::numeric_limits<qint64>::max()},
        {"real", 1.5},
        {"wholeReal", 2.0},
        {"numberText", QStringLiteral("49")},
        {"boolText", QStringLiteral("true")},
        {"taggedLookingText", QStringLiteral("int:49")},
        {"atText", QStringLiteral("@ByteArray(x)")},
        {"emptyText", QString()},
        {"awkwardText", QStringLiteral(" a, b; c = d\n\"Ünï\" \u2325 ")},
        {"data", QByteArray("\x00\x01\xff{\"n\":1}", 11)},
        {"dotted.key.name", QStringLiteral("x")},
    };
}

void writeAll(UserDefaults& defaults) {
    for (const auto& sample : samples()) defaults.setObject(QString::fromLatin1(sample.key), sample.value);
}

void expectAll(const UserDefaults& defaults) {
    for (const auto& sample : samples()) {
        SCOPED_TRACE(sample.key);
        const auto read = defaults.object(QString::fromLatin1(sample.key));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->index(), sample.value.index());
        EXPECT_TRUE(*read == sample.value);
    }
}

TEST(UserDefaultsTest, InMemoryKeepsKindsAndValues) {
    InMemoryUserDefaults defaults;
    writeAll(defaults);
    expectAll(defaults);
}

TEST(UserDefaultsTest, SettingsFileKeepsKindsAndValuesAcrossInstances) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("defaults.conf"));
    {
        QSettingsUserDefaults writer(path);
        writeAll(writer);
    }
    ASSERT_TRUE(QFile::exists(path));
    QSettingsUserDefaults reader(path);
    expectAll(reader);
}

TEST(UserDefaultsTest, OverwriteChangesKindAndRemoveMakesAbsent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    InMemoryUserDefaults memory;
    QSettingsUserDefaults file(dir.filePath(QStringLiteral("defaults.conf")));
    for (UserDefaults* defaults : std::initializer_list<UserDefaults*>{&memory, &file}) {
        const QString key = QStringLiteral("k");
        EXPECT_FALSE(defaults->contains(key));
        defaults->set(key, qint64(3));
        defaults->set(key, QStringLiteral("3"));
        EXPECT_EQ(defaults->stored<QString>(key), QStringLiteral("3"));
        EXPECT_EQ(defaults->stored<qint64>(key), std::nullopt);
        defaults->set(QStringLiteral("other"), true);
        defaults->removeObject(key);
        defaults->removeObject(key);
        defaults->removeObject(QString());
        EXPECT_FALSE(defaults->contains(key));
        EXPECT_EQ(defaults->stored<bool>(QStringLiteral("other")), true);
    }
    QSettingsUserDefaults reopened(file.fileName());
    EXPECT_FALSE(reopened.contains(QStringLiteral("k")));
    EXPECT_EQ(reopened.stored<bool>(QStringLiteral("other")), true);
}

TEST(UserDefaultsTest, HandWrittenValuesReadAsTheirText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("defaults.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[General]\n"
        "hotkeyKeyCode=49\n"
        "showCaptions=false\n"
        "badInteger=int:forty\n"
        "list=a, b\n");
    file.close();

    QSettingsUserDefaults defaults(path);
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("hotkeyKeyCode")), QStringLiteral("49"));
    EXPECT_EQ(defaults.stored<qint64>(QStringLiteral("hotkeyKeyCode")), std::nullopt);
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("showCaptions")), QStringLiteral("false"));
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("badInteger")), QStringLiteral("int:forty"));
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("list")), QStringLiteral("a, b"));
}

TEST(UserDefaultsTest, BooleanAndStringReadingsConvertLikeThePlatform) {
    struct Case {
        const char* name;
        std::optional<DefaultsValue> stored;
        bool boolValue;
        std::optional<QString> string;
    };
    const std::vector<Case> cases = {
        {"absent", std::nullopt, false, std::nullopt},
        {"true", true, true, QStringLiteral("1")},
        {"false", false, false, QStringLiteral("0")},
        {"zero", qint64(0), false, QStringLiteral("0")},
        {"two", qint64(2), true, QStringLiteral("2")},
        {"real", 0.5, true, QStringLiteral("0.5")},
        {"YES", QStringLiteral("YES"), true, QStringLiteral("YES")},
        {"True", QStringLiteral("True"), true, QStringLiteral("True")},
        {"1", QStringLiteral("1"), true, QStringLiteral("1")},
        {"0", QStringLiteral("0"), false, QStringLiteral("0")},
        {"no", QStringLiteral("no"), false, QStringLiteral("no")},
        {"empty", QString(), false, QString()},
        {"data", QByteArray("1"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryUserDefaults defaults;
        const QString key = QStringLiteral("key");
        if (c.stored) defaults.setObject(key, *c.stored);
        EXPECT_EQ(defaults.boolValue(key), c.boolValue);
        EXPECT_EQ(defaults.string(key), c.string);
    }
}

TEST(UserDefaultsTest, SettingsFileAcceptsWritesFromManyThreads) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettingsUserDefaults defaults(dir.filePath(QStringLiteral("defaults.conf")));
    constexpr int threads = 4;
    constexpr int writes = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&defaults, t] {
            for (int i = 0; i < writes; ++i)
                defaults.set(QStringLiteral("t%1.k%2").arg(t).arg(i), qint64(t * 1000 + i));
        });
    }
    for (auto& worker : workers) worker.join();

    QSettingsUserDefaults reopened(defaults.fileName());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < writes; ++i)
            EXPECT_EQ(reopened.stored<qint64>(QStringLiteral("t%1.k%2").arg(t).arg(i)), t * 1000 + i);
}

int modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

TEST(UserDefaultsTest, SettingsFolderAndFileArePrivateAfterEachWrite) {
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    // The user's file, under a configuration home of the test's own, with the
    // usual umask that would leave both readable by everyone.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome.path());
    const mode_t umaskBefore = ::umask(022);
    const auto restore = qScopeGuard([&] {
        ::umask(umaskBefore);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    });
    const QString folder = configHome.filePath(QStringLiteral("Quillmere"));
    const QString file = folder + QStringLiteral("/Quillmere.conf");

    QSettingsUserDefaults defaults;
    ASSERT_EQ(defaults.fileName(), file);
    defaults.set(QStringLiteral("modelName"), QStringLiteral("a model"));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);

    // Loose modes left by an earlier version are tightened by the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    defaults.removeObject(QStringLiteral("modelName"));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(file), 0600);

    // A file of the caller's choosing is private too.
    const QString chosen = configHome.filePath(QStringLiteral("chosen/defaults.conf"));
    QSettingsUserDefaults(chosen).set(QStringLiteral("k"), true);
    EXPECT_EQ(modeOf(QFileInfo(chosen).path()), 0700);
    EXPECT_EQ(modeOf(chosen), 0600);
}

TEST(UserDefaultsTest, UserFileLivesUnderTheApplicationsConfigFolder) {
    const QSettingsUserDefaults defaults;
    EXPECT_TRUE(defaults.fileName().endsWith(QStringLiteral("/Quillmere/Quillmere.conf")))
        << defaults.fileName().toStdString();
}

}  // namespace
}  // namespace qm::userdefaultstests
