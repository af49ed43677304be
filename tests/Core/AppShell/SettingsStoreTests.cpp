#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QVariant>

#include "Core/AppShell/SettingsStore.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "PlatformFakes/InMemoryUserDefaults.h"

namespace qm::settingsstoretests {
namespace {

const QString kLiveModel = QStringLiteral("gemini-3.1-flash-live-preview");

struct Setting {
    const char* name;
    QVariant defaultValue;
    QVariant otherValue;        // a value that differs from the default
    DefaultsValue otherStored;  // how that value is kept in the user defaults
};

// Every setting but the presentation mode, whose enum is checked on its own.
std::vector<Setting> settings() {
    const auto u = [](quint32 n) { return QVariant::fromValue<quint32>(n); };
    const auto s = [](const char* text) { return QVariant(QString::fromUtf8(text)); };
    const auto stored = [](const char* text) { return DefaultsValue(QString::fromUtf8(text)); };
    return {
        {"onboardingComplete", false, true, true},
        {"voiceName", s("Charon"), s("Kore"), stored("Kore")},
        {"hotkeyKeyCode", u(49), u(36), qint64(36)},
        {"hotkeyModifiers", u(2048), u(4352), qint64(4352)},
        {"wallpaperVideoPath", s(""), s("/home/u/wall.mp4"), stored("/home/u/wall.mp4")},
        {"showCaptions", true, false, false},
        {"wakeActivationEnabled", false, true, true},
        {"preferredRecognitionLocaleIdentifier", s(""), s("de-DE"), stored("de-DE")},
        {"autoImportScreenshots", true, false, false},
        {"screenshotHotkeyKeyCode", u(49), u(0), qint64(0)},
        {"screenshotHotkeyModifiers", u(2560), u(4294967295u), qint64(4294967295LL)},
        {"announceAgentTaskCompletion", true, false, false},
        {"agentAttentionCardsEnabled", true, false, false},
        {"notifyOnAgentFinished", true, false, false},
        {"agentNotificationBannersEnabled", true, false, false},
        {"agentNotificationSoundsEnabled", false, true, true},
        {"cognitionShadowEnabled", false, true, true},
        {"cognitionPayloadExtraction", true, false, false},
        {"localComputerUsePlanner", true, false, false},
        {"pushToTalk", false, true, true},
        {"computerControlEnabled", true, false, false},
        {"spotifyWebHost", s("open.spotify.com"), s("play.example.test"), stored("play.example.test")},
        {"spotifyDesktopWebViewHost", s("xpui.app.spotify.com"), s("xpui.example.test"), stored("xpui.example.test")},
    };
}

TEST(SettingsStoreTest, EmptyDefaultsGiveEveryDefaultAndStoreTheLiveModel) {
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    for (const auto& setting : settings()) {
        SCOPED_TRACE(setting.name);
        EXPECT_EQ(store.property(setting.name), setting.defaultValue);
    }
    EXPECT_EQ(store.defaultAgentPresentation(), TerminalPresentationMode::terminal);
    EXPECT_EQ(store.liveModel(), kLiveModel);
    EXPECT_EQ(store.hotkeyDisplay(), QStringLiteral("Alt+Space"));
    EXPECT_EQ(store.screenshotHotkeyDisplay(), QStringLiteral("Alt+Shift+Space"));

    // Only the live model is written at start; no default is registered.
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("liveModel")), kLiveModel);
    for (const auto& setting : settings())
        EXPECT_FALSE(defaults.contains(QString::fromLatin1(setting.name))) << setting.name;
}

TEST(SettingsStoreTest, EverySettingIsWrittenUnderItsNameAndReadBackNextStart) {
    InMemoryUserDefaults defaults;
    {
        SettingsStore store(defaults);
        for (const auto& setting : settings())
            ASSERT_TRUE(store.setProperty(setting.name, setting.otherValue)) << setting.name;
        store.setDefaultAgentPresentation(TerminalPresentationMode::tui);
        store.setLiveModel(QStringLiteral("another-live-model"));
    }
    for (const auto& setting : settings()) {
        SCOPED_TRACE(setting.name);
        const auto kept = defaults.object(QString::fromLatin1(setting.name));
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(*kept == setting.otherStored);
    }
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("defaultAgentPresentation")), QStringLiteral("tui"));
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("liveModel")), QStringLiteral("another-live-model"));

    SettingsStore next(defaults);
    for (const auto& setting : settings()) EXPECT_EQ(next.property(setting.name), setting.otherValue) << setting.name;
    EXPECT_EQ(next.defaultAgentPresentation(), TerminalPresentationMode::tui);
    // The live model does not survive a restart.
    EXPECT_EQ(next.liveModel(), kLiveModel);
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("liveModel")), kLiveModel);
}

TEST(SettingsStoreTest, StoredValuesOfTheWrongKindOrRangeTakeTheDefault) {
    struct Case {
        const char* key;
        std::optional<DefaultsValue> stored;
        QVariant expected;
    };
    const auto u = [](quint32 n) { return QVariant::fromValue<quint32>(n); };
    const std::vector<Case> cases = {
        // Integers: only a stored integer within 32 bits unsigned counts.
        {"hotkeyKeyCode", QStringLiteral("12"), u(49)},
        {"hotkeyKeyCode", qint64(12), u(12)},
        {"hotkeyKeyCode", 12.0, u(49)},
        {"hotkeyModifiers", true, u(2048)},
        {"hotkeyModifiers", qint64(-1), u(2048)},
        {"hotkeyModifiers", qint64(4294967296LL), u(2048)},
        {"screenshotHotkeyModifiers", qint64(4294967295LL), u(4294967295u)},
        // Stored Booleans: only a Boolean counts.
        {"showCaptions", false, false},
        {"showCaptions", std::nullopt, true},
        {"showCaptions", QStringLiteral("false"), true},
        {"showCaptions", qint64(0), true},
        {"agentNotificationSoundsEnabled", QStringLiteral("YES"), false},
        // The Boolean reading converts numbers and texts.
        {"onboardingComplete", QStringLiteral("YES"), true},
        {"onboardingComplete", qint64(1), true},
        {"onboardingComplete", QStringLiteral("no"), false},
        {"wakeActivationEnabled", QStringLiteral("true"), true},
        // Strings: the string reading, else the default.
        {"voiceName", QString(), QString()},
        {"voiceName", qint64(5), QStringLiteral("5")},
        {"voiceName", QByteArray("Kore"), QStringLiteral("Charon")},
        {"preferredRecognitionLocaleIdentifier", QStringLiteral("fr-FR"), QStringLiteral("fr-FR")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " case " + std::to_string(&c - cases.data()));
        InMemoryUserDefaults defaults;
        if (c.stored) defaults.setObject(QString::fromLatin1(c.key), *c.stored);
        SettingsStore store(defaults);
        EXPECT_EQ(store.property(c.key), c.expected);
    }
}

TEST(SettingsStoreTest, OnlyTheExactTextTuiGivesTui) {
    struct Case {
        std::optional<DefaultsValue> stored;
        TerminalPresentationMode expected;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("tui"), TerminalPresentationMode::tui},
        {QStringLiteral("TUI"), TerminalPresentationMode::terminal},
        {QStringLiteral(" tui"), TerminalPresentationMode::terminal},
        {QStringLiteral("chat"), TerminalPresentationMode::terminal},
        {QStringLiteral("terminal"), TerminalPresentationMode::terminal},
        {qint64(1), TerminalPresentationMode::terminal},
        {std::nullopt, TerminalPresentationMode::terminal},
    };
    for (const auto& c : cases) {
        InMemoryUserDefaults defaults;
        if (c.stored) defaults.setObject(QStringLiteral("defaultAgentPresentation"), *c.stored);
        EXPECT_EQ(SettingsStore(defaults).defaultAgentPresentation(), c.expected) << &c - cases.data();
    }
}

TEST(SettingsStoreTest, AStoredLiveModelIsReplacedAtStart) {
    InMemoryUserDefaults defaults;
    defaults.set(QStringLiteral("liveModel"), QStringLiteral("gemini-older-live"));
    SettingsStore store(defaults);
    EXPECT_EQ(store.liveModel(), kLiveModel);
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("liveModel")), kLiveModel);
}

TEST(SettingsStoreTest, EveryAssignmentWritesButOnlyAChangeNotifies) {
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    int nameChanges = 0;
    int displayChanges = 0;
    QObject::connect(&store, &SettingsStore::voiceNameChanged, [&] { ++nameChanges; });
    QObject::connect(&store, &SettingsStore::hotkeyDisplayChanged, [&] { ++displayChanges; });

    // Another process changed the key; the store neither notices nor keeps it.
    defaults.set(QStringLiteral("voiceName"), QStringLiteral("Puck"));
    EXPECT_EQ(store.voiceName(), QStringLiteral("Charon"));
    store.setVoiceName(QStringLiteral("Charon"));
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("voiceName")), QStringLiteral("Charon"));
    EXPECT_EQ(nameChanges, 0);

    store.setVoiceName(QStringLiteral("Kore"));
    EXPECT_EQ(nameChanges, 1);

    store.setHotkeyModifiers(2048);
    EXPECT_EQ(displayChanges, 0);
    store.setHotkeyModifiers(0x1100);
    store.setHotkeyKeyCode(0);
    EXPECT_EQ(displayChanges, 2);
    EXPECT_EQ(store.hotkeyDisplay(), QStringLiteral("Ctrl+Super+A"));
}

TEST(SettingsStoreTest, EffectsOnOtherServicesRunAfterTheWrite) {
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    std::vector<std::string> effects;
    QObject::connect(&store, &SettingsStore::wakeActivationEnabledSet, [&](bool enabled) {
        EXPECT_EQ(defaults.stored<bool>(QStringLiteral("wakeActivationEnabled")), enabled);
        effects.push_back(enabled ? "wake on" : "wake off");
    });
    QObject::connect(&store, &SettingsStore::preferredRecognitionLocaleIdentifierSet, [&](const QString& identifier) {
        EXPECT_EQ(defaults.stored<QString>(QStringLiteral("preferredRecognitionLocaleIdentifier")), identifier);
        effects.push_back("locale " + identifier.toStdString());
    });
    QObject::connect(&store, &SettingsStore::computerControlDisabled, [&] {
        EXPECT_EQ(defaults.stored<bool>(QStringLiteral("computerControlEnabled")), false);
        effects.push_back("stop driver");
    });

    store.setComputerControlEnabled(true);
    store.setComputerControlEnabled(false);
    store.setComputerControlEnabled(false);
    store.setWakeActivationEnabled(false);  // unchanged, still applied
    store.setWakeActivationEnabled(true);
    store.setPreferredRecognitionLocaleIdentifier(QStringLiteral("ja-JP"));
    store.setShowCaptions(false);
    EXPECT_EQ(effects, (std::vector<std::string>{"stop driver", "stop driver", "wake off", "wake on", "locale ja-JP"}));
}

TEST(SettingsStoreTest, ShortcutDisplayNamesModifiersInFixedOrderThenTheKey) {
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        QString expected;
    };
    const std::vector<Case> cases = {
        {49, 0x1100, QStringLiteral("Ctrl+Super+Space")},
        {49, 0x1B00, QStringLiteral("Ctrl+Alt+Shift+Super+Space")},
        {49, 0x400, QStringLiteral("Space")},
        {49, 0, QStringLiteral("Space")},
        {36, 0x100, QStringLiteral("Super+Enter")},
        {48, 0x1000, QStringLiteral("Ctrl+Tab")},
        {53, 0x200, QStringLiteral("Shift+Esc")},
        {122, 0x800, QStringLiteral("Alt+Key 122")},
    };
    InMemoryUserDefaults defaults;
    SettingsStore store(defaults);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        store.setHotkeyKeyCode(c.keyCode);
        store.setHotkeyModifiers(c.modifiers);
        store.setScreenshotHotkeyKeyCode(c.keyCode);
        store.setScreenshotHotkeyModifiers(c.modifiers);
        EXPECT_EQ(store.hotkeyDisplay(), c.expected);
        EXPECT_EQ(store.screenshotHotkeyDisplay(), c.expected);
    }
}

TEST(SettingsStoreTest, KeyNamesComeFromTheFixedTableElseTheNumber) {
    const std::vector<std::pair<quint32, QString>> cases = {
        {36, QStringLiteral("Enter")},
        {48, QStringLiteral("Tab")},
        {49, QStringLiteral("Space")},
        {53, QStringLiteral("Esc")},
        {0, QStringLiteral("A")},
        {0x2E, QStringLiteral("M")},
        {0x12, QStringLiteral("1")},
        {0x1D, QStringLiteral("0")},
        {0x2A, QStringLiteral("\\")},
        {0x32, QStringLiteral("`")},
        {0x5C, QStringLiteral("9")},
        {0x33, QStringLiteral("Key 51")},
        {122, QStringLiteral("Key 122")},
        {65535, QStringLiteral("Key 65535")},
        {65536 + 0, QStringLiteral("Key 65536")},
        {4294967295u, QStringLiteral("Key 4294967295")},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(SettingsStore::keyName(code), name) << code;
}

TEST(SettingsStoreTest, SettingsSurviveARestartInTheSettingsFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("defaults.conf"));
    {
        QSettingsUserDefaults defaults(path);
        SettingsStore store(defaults);
        store.setHotkeyKeyCode(0x2D);
        store.setHotkeyModifiers(0x100);
        store.setShowCaptions(false);
        store.setVoiceName(QStringLiteral("49"));
        store.setDefaultAgentPresentation(TerminalPresentationMode::tui);
    }
    QSettingsUserDefaults defaults(path);
    SettingsStore store(defaults);
    EXPECT_EQ(store.hotkeyDisplay(), QStringLiteral("Super+N"));
    EXPECT_FALSE(store.showCaptions());
    EXPECT_EQ(store.voiceName(), QStringLiteral("49"));
    EXPECT_EQ(store.defaultAgentPresentation(), TerminalPresentationMode::tui);
    EXPECT_EQ(defaults.stored<QString>(QStringLiteral("liveModel")), kLiveModel);
}

}  // namespace
}  // namespace qm::settingsstoretests
