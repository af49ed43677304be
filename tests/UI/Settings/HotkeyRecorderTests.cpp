#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickItem>
#include <QQuickWindow>
#include <QShortcut>
#include <QTest>

#include "Core/AppShell/AppState.h"
#include "Core/AppShell/SettingsStore.h"
#include "UI/Support/QmlHarness.h"

namespace qm::hotkeyrecordertests {
namespace {

struct Rebound {
    quint32 keyCode;
    quint32 modifiers;
    friend bool operator==(const Rebound&, const Rebound&) = default;
};

// Counts the key presses that reach one object.
class KeyPressCounter : public QObject {
public:
    explicit KeyPressCounter(QObject* watched) { watched->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

// The settings sheet open, scrolled to the hotkey section;
// the rebind stores what it accepts, as the application's shortcuts do.
class HotkeyRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.rebindHotkey = [this](quint32 keyCode, quint32 modifiers) {
            rebound.append({keyCode, modifiers});
            ui.settings->setHotkeyKeyCode(keyCode);
            ui.settings->setHotkeyModifiers(modifiers);
            return true;
        };
        ASSERT_NE(ui.load(QStringLiteral("SettingsView.qml")), nullptr);
        ui.state->setShowSettings(true);
        ui.settle();
        ASSERT_NE(field(), nullptr);
        scrollIntoView(field());
    }

    QQuickItem* field() const { return ui.find(QStringLiteral("settings.hotkey.record")); }

    QString fieldText() const {
        QQuickItem* text = ui.find(QStringLiteral("settings.hotkey.recordText"));
        return text ? text->property("text").toString() : QString();
    }

    QString hint() const {
        QQuickItem* text = ui.find(QStringLiteral("settings.hotkey.hint"));
        return text ? text->property("text").toString() : QString();
    }

    void scrollIntoView(QQuickItem* item) {
        QQuickItem* card = ui.find(QStringLiteral("settingsCard"));
        ASSERT_NE(card, nullptr);
        ui.reveal(item);
        ASSERT_TRUE(ui.sceneRect(card).contains(ui.sceneRect(item)));
    }

    void startRecording() {
        ui.click(field());
        ASSERT_TRUE(ui.hotkeyRecorder->recording());
        EXPECT_EQ(fieldText(), QStringLiteral("Press keys…"));
        EXPECT_EQ(hint(), QStringLiteral("Press the new combo (Esc to cancel)"));
        EXPECT_EQ(ui.hotkeyRecorder->accessibleName(), QStringLiteral("Cancel recording the voice shortcut"));
    }

    QmlHarness ui;
    QList<Rebound> rebound;
};

TEST_F(HotkeyRecorderTest, ShowsTheSavedShortcutUntilClicked) {
    EXPECT_EQ(fieldText(), QStringLiteral("Alt+Space"));
    EXPECT_EQ(hint(), QStringLiteral("Click to change"));
    EXPECT_FALSE(ui.hotkeyRecorder->recording());
    EXPECT_EQ(ui.hotkeyRecorder->accessibleName(), QStringLiteral("Change the voice shortcut"));
    const QVariantList rows = ui.settingsSheet->shortcutRows();
    ASSERT_EQ(rows.size(), 8);
    EXPECT_EQ(rows[0].toMap().value(QStringLiteral("keys")).toString(), QStringLiteral("Alt+Space"));
    EXPECT_EQ(rows[1].toMap().value(QStringLiteral("keys")).toString(), QStringLiteral("Alt+Shift+Space"));
    for (int i = 0; i < 8; ++i) {
        QQuickItem* row = ui.find(QStringLiteral("settings.hotkey.shortcut.%1").arg(i));
        ASSERT_NE(row, nullptr) << i;
        // The descriptions line up behind keycap boxes of one width.
        EXPECT_GE(row->childItems().first()->width(), 86) << i;
    }
}

TEST_F(HotkeyRecorderTest, ACombinationWithModifiersBecomesTheShortcut) {
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        Rebound expected;
        const char* display;
    } cases[] = {
        {"alt and super", Qt::Key_K, Qt::AltModifier | Qt::MetaModifier, {40, 2304}, "Alt+Super+K"},
        {"every modifier",
         Qt::Key_K,
         Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier,
         {40, 6912},
         "Ctrl+Alt+Shift+Super+K"},
        {"shift alone", Qt::Key_K, Qt::ShiftModifier, {40, 512}, "Shift+K"},
        {"a digit with ctrl", Qt::Key_1, Qt::ControlModifier, {0x12, 4096}, "Ctrl+1"},
        // The store names keys outside its label table by their code.
        {"a function key", Qt::Key_F5, Qt::MetaModifier, {0x60, 256}, "Super+Key 96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebound.clear();
        startRecording();
        ui.key(c.key, c.modifiers);
        EXPECT_EQ(rebound, QList<Rebound>{c.expected});
        EXPECT_FALSE(ui.hotkeyRecorder->recording());
        EXPECT_EQ(fieldText(), QString::fromUtf8(c.display));
        EXPECT_EQ(hint(), QStringLiteral("Click to change"));
    }
}

TEST_F(HotkeyRecorderTest, EscapeAPlainKeyOrASecondClickEndRecordingWithNoChange) {
    startRecording();
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.hotkeyRecorder->recording());
    // The press was the recorder's: the sheet, which closes on Escape, stays open.
    EXPECT_TRUE(ui.state->showSettings());

    startRecording();
    ui.key(Qt::Key_K);
    EXPECT_FALSE(ui.hotkeyRecorder->recording());

    startRecording();
    ui.click(field());
    EXPECT_FALSE(ui.hotkeyRecorder->recording());

    EXPECT_TRUE(rebound.isEmpty());
    EXPECT_EQ(fieldText(), QStringLiteral("Alt+Space"));
}

TEST_F(HotkeyRecorderTest, ModifiersPressedAloneKeepItWaiting) {
    startRecording();
    for (const int modifier : {Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta, Qt::Key_Control}) {
        QTest::keyPress(ui.window(), Qt::Key(modifier));
        QTest::keyRelease(ui.window(), Qt::Key(modifier));
    }
    ui.settle();
    EXPECT_TRUE(ui.hotkeyRecorder->recording());
    ui.key(Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(rebound, (QList<Rebound>{{40, 2048}}));
}

TEST_F(HotkeyRecorderTest, TheRecordedPressFiresNoWindowShortcut) {
    QShortcut tile(QKeySequence(QStringLiteral("Ctrl+Shift+T")), ui.window());
    int fired = 0;
    QObject::connect(&tile, &QShortcut::activated, [&] { ++fired; });
    ui.key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(fired, 1);

    startRecording();
    ui.key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(rebound, (QList<Rebound>{{0x11, 0x1200}}));
}

TEST_F(HotkeyRecorderTest, ClosingTheSheetStopsRecordingAndFreesTheKeys) {
    KeyPressCounter window(ui.window());
    startRecording();
    ui.state->setShowSettings(false);
    ui.settle();
    EXPECT_FALSE(ui.hotkeyRecorder->recording());

    ui.key(Qt::Key_K, Qt::AltModifier);
    EXPECT_TRUE(rebound.isEmpty());
    EXPECT_GT(window.count(), 0);
    EXPECT_EQ(ui.settings->hotkeyDisplay(), QStringLiteral("Alt+Space"));
}

TEST(HotkeyRecorderKeys, KeysAndModifiersBecomeStoredCodes) {
    EXPECT_EQ(HotkeyRecorder::modifierMask(Qt::MetaModifier | Qt::AltModifier), 0x900u);
    // Keypad and group switch do not select a different shortcut.
    EXPECT_EQ(HotkeyRecorder::modifierMask(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0u);

    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 nativeKeysym;
        std::optional<quint32> keyCode;
    } cases[] = {
        {"letter from the Qt key", Qt::Key_K, Qt::AltModifier, 0, 40},
        {"space", Qt::Key_Space, Qt::AltModifier, 0, 49},
        {"left arrow", Qt::Key_Left, Qt::MetaModifier, 0, 0x7B},
        {"keypad digit", Qt::Key_5, Qt::KeypadModifier, 0, 0x57},
        // With Shift the platform reports the shifted symbol of the key.
        {"upper-case keysym", Qt::Key_K, Qt::ShiftModifier, 0x4B, 40},
        {"shifted digit keysym", Qt::Key_Exclam, Qt::ShiftModifier, 0x21, 0x12},
        {"shifted digit from the Qt key", Qt::Key_Exclam, Qt::ShiftModifier, 0, 0x12},
        {"a key with no stored code", Qt::Key_Print, Qt::AltModifier, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, 0, c.nativeKeysym, 0);
        EXPECT_EQ(HotkeyRecorder::keyCode(event), c.keyCode);
    }
}

}  // namespace
}  // namespace qm::hotkeyrecordertests
