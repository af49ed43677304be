#include "Core/AppShell/SettingsStore.h"

#include <array>
#include <limits>

#include "Platform/UserDefaults.h"

namespace qm {

namespace {

QString fixedLiveModel() { return QStringLiteral("gemini-3.1-flash-live-preview"); }

// The platform's Boolean reading: absent is false.
bool readBoolean(const UserDefaults& defaults, const QString& key) { return defaults.boolValue(key); }

// Only a stored Boolean counts; any other kind takes the default.
bool readStoredBool(const UserDefaults& defaults, const QString& key, bool fallback) {
    return defaults.stored<bool>(key).value_or(fallback);
}

// Only a stored integer counts (the text "49" does not). One outside 32 bits
// unsigned can only come from another program; it takes the default too.
quint32 readInteger(const UserDefaults& defaults, const QString& key, quint32 fallback) {
    const auto number = defaults.stored<qint64>(key);
    if (!number || *number < 0 || *number > qint64(std::numeric_limits<quint32>::max())) return fallback;
    return quint32(*number);
}

QString readString(const UserDefaults& defaults, const QString& key, const QString& fallback) {
    return defaults.string(key).value_or(fallback);
}

// Exactly "tui" gives tui; anything else, or nothing, gives terminal.
TerminalPresentationMode readPresentation(const UserDefaults& defaults, const QString& key) {
    const auto text = defaults.stored<QString>(key);
    if (text && terminalPresentationModeFromRawValue(*text) == TerminalPresentationMode::tui)
        return TerminalPresentationMode::tui;
    return TerminalPresentationMode::terminal;
}

template <typename T>
bool assign(T& member, const T& value) {
    if (member == value) return false;
    member = value;
    return true;
}

struct KeyLabel {
    quint32 keyCode;
    const char16_t* label;
};

// Stored key codes are Mac virtual key codes, kept as stored so that existing
// values stay valid. Linux has no service that translates those codes through
// the user's layout, so the names are what a US layout types with no modifier
// held, upper-cased. Keys that type nothing visible (function keys, arrows,
// delete) are left out and fall back to their number.
constexpr auto kKeyLabels = std::to_array<KeyLabel>({
    {0x00, u"A"}, {0x01, u"S"}, {0x02, u"D"}, {0x03, u"F"}, {0x04, u"H"}, {0x05, u"G"}, {0x06, u"Z"}, {0x07, u"X"},
    {0x08, u"C"}, {0x09, u"V"}, {0x0B, u"B"}, {0x0C, u"Q"}, {0x0D, u"W"}, {0x0E, u"E"}, {0x0F, u"R"}, {0x10, u"Y"},
    {0x11, u"T"}, {0x12, u"1"}, {0x13, u"2"}, {0x14, u"3"}, {0x15, u"4"}, {0x16, u"6"}, {0x17, u"5"}, {0x18, u"="},
    {0x19, u"9"}, {0x1A, u"7"}, {0x1B, u"-"}, {0x1C, u"8"}, {0x1D, u"0"}, {0x1E, u"]"}, {0x1F, u"O"}, {0x20, u"U"},
    {0x21, u"["}, {0x22, u"I"}, {0x23, u"P"}, {0x25, u"L"}, {0x26, u"J"}, {0x27, u"'"}, {0x28, u"K"}, {0x29, u";"},
    {0x2A, u"\\"}, {0x2B, u","}, {0x2C, u"/"}, {0x2D, u"N"}, {0x2E, u"M"}, {0x2F, u"."}, {0x32, u"`"},
    // Keypad.
    {0x41, u"."}, {0x43, u"*"}, {0x45, u"+"}, {0x4B, u"/"}, {0x4E, u"-"}, {0x51, u"="}, {0x52, u"0"}, {0x53, u"1"},
    {0x54, u"2"}, {0x55, u"3"}, {0x56, u"4"}, {0x57, u"5"}, {0x58, u"6"}, {0x59, u"7"}, {0x5B, u"8"}, {0x5C, u"9"},
});

QString shortcutDisplay(quint32 keyCode, quint32 modifiers) {
    QString text;
    if (modifiers & SettingsStore::controlModifier) text += u'\u2303';  // ⌃
    if (modifiers & SettingsStore::optionModifier) text += u'\u2325';   // ⌥
    if (modifiers & SettingsStore::shiftModifier) text += u'\u21E7';    // ⇧
    if (modifiers & SettingsStore::commandModifier) text += u'\u2318';  // ⌘
    return text + SettingsStore::keyName(keyCode);
}

}  // namespace

SettingsStore::SettingsStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      onboardingComplete_(readBoolean(defaults_, QStringLiteral("onboardingComplete"))),
      voiceName_(readString(defaults_, QStringLiteral("voiceName"), QStringLiteral("Charon"))),
      liveModel_(fixedLiveModel()),
      hotkeyKeyCode_(readInteger(defaults_, QStringLiteral("hotkeyKeyCode"), 49)),
      hotkeyModifiers_(readInteger(defaults_, QStringLiteral("hotkeyModifiers"), optionModifier)),
      wallpaperVideoPath_(readString(defaults_, QStringLiteral("wallpaperVideoPath"), QString())),
      showCaptions_(readStoredBool(defaults_, QStringLiteral("showCaptions"), true)),
      wakeActivationEnabled_(readBoolean(defaults_, QStringLiteral("wakeActivationEnabled"))),
      preferredRecognitionLocaleIdentifier_(readString(defaults_, QStringLiteral("preferredRecognitionLocaleIdentifier"), QString())),
      autoImportScreenshots_(readStoredBool(defaults_, QStringLiteral("autoImportScreenshots"), true)),
      screenshotHotkeyKeyCode_(readInteger(defaults_, QStringLiteral("screenshotHotkeyKeyCode"), 49)),
      screenshotHotkeyModifiers_(readInteger(defaults_, QStringLiteral("screenshotHotkeyModifiers"), optionModifier | shiftModifier)),
      announceAgentTaskCompletion_(readStoredBool(defaults_, QStringLiteral("announceAgentTaskCompletion"), true)),
      agentAttentionCardsEnabled_(readStoredBool(defaults_, QStringLiteral("agentAttentionCardsEnabled"), true)),
      notifyOnAgentFinished_(readStoredBool(defaults_, QStringLiteral("notifyOnAgentFinished"), true)),
      agentNotificationBannersEnabled_(readStoredBool(defaults_, QStringLiteral("agentNotificationBannersEnabled"), true)),
      agentNotificationSoundsEnabled_(readStoredBool(defaults_, QStringLiteral("agentNotificationSoundsEnabled"), false)),
      cognitionShadowEnabled_(readStoredBool(defaults_, QStringLiteral("cognitionShadowEnabled"), false)),
      cognitionPayloadExtraction_(readStoredBool(defaults_, QStringLiteral("cognitionPayloadExtraction"), true)),
      localComputerUsePlanner_(readStoredBool(defaults_, QStringLiteral("localComputerUsePlanner"), true)),
      pushToTalk_(readStoredBool(defaults_, QStringLiteral("pushToTalk"), false)),
      computerControlEnabled_(readStoredBool(defaults_, QStringLiteral("computerControlEnabled"), true)),
      defaultAgentPresentation_(readPresentation(defaults_, QStringLiteral("defaultAgentPresentation"))) {
    // The live model is not a user choice carried across runs: every start
    // resets it.
    defaults_.set(QStringLiteral("liveModel"), liveModel_);
}

void SettingsStore::setOnboardingComplete(bool value) {
    const bool changed = assign(onboardingComplete_, value);
    defaults_.set(QStringLiteral("onboardingComplete"), value);
    if (changed) Q_EMIT onboardingCompleteChanged();
}

void SettingsStore::setVoiceName(const QString& value) {
    const bool changed = assign(voiceName_, value);
    defaults_.set(QStringLiteral("voiceName"), value);
    if (changed) Q_EMIT voiceNameChanged();
}

void SettingsStore::setLiveModel(const QString& value) {
    const bool changed = assign(liveModel_, value);
    defaults_.set(QStringLiteral("liveModel"), value);
    if (changed) Q_EMIT liveModelChanged();
}

void SettingsStore::setHotkeyKeyCode(quint32 value) {
    const bool changed = assign(hotkeyKeyCode_, value);
    defaults_.set(QStringLiteral("hotkeyKeyCode"), qint64(value));
    if (changed) {
        Q_EMIT hotkeyKeyCodeChanged();
        Q_EMIT hotkeyDisplayChanged();
    }
}

void SettingsStore::setHotkeyModifiers(quint32 value) {
    const bool changed = assign(hotkeyModifiers_, value);
    defaults_.set(QStringLiteral("hotkeyModifiers"), qint64(value));
    if (changed) {
        Q_EMIT hotkeyModifiersChanged();
        Q_EMIT hotkeyDisplayChanged();
    }
}

void SettingsStore::setWallpaperVideoPath(const QString& value) {
    const bool changed = assign(wallpaperVideoPath_, value);
    defaults_.set(QStringLiteral("wallpaperVideoPath"), value);
    if (changed) Q_EMIT wallpaperVideoPathChanged();
}

void SettingsStore::setShowCaptions(bool value) {
    const bool changed = assign(showCaptions_, value);
    defaults_.set(QStringLiteral("showCaptions"), value);
    if (changed) Q_EMIT showCaptionsChanged();
}

void SettingsStore::setWakeActivationEnabled(bool value) {
    const bool changed = assign(wakeActivationEnabled_, value);
    defaults_.set(QStringLiteral("wakeActivationEnabled"), value);
    if (changed) Q_EMIT wakeActivationEnabledChanged();
    if (onWakeActivationEnabledSet) onWakeActivationEnabledSet(value);
}

void SettingsStore::setPreferredRecognitionLocaleIdentifier(const QString& value) {
    const bool changed = assign(preferredRecognitionLocaleIdentifier_, value);
    defaults_.set(QStringLiteral("preferredRecognitionLocaleIdentifier"), value);
    if (changed) Q_EMIT preferredRecognitionLocaleIdentifierChanged();
    if (onPreferredRecognitionLocaleIdentifierSet) onPreferredRecognitionLocaleIdentifierSet(value);
}

void SettingsStore::setAutoImportScreenshots(bool value) {
    const bool changed = assign(autoImportScreenshots_, value);
    defaults_.set(QStringLiteral("autoImportScreenshots"), value);
    if (changed) Q_EMIT autoImportScreenshotsChanged();
}

void SettingsStore::setScreenshotHotkeyKeyCode(quint32 value) {
    const bool changed = assign(screenshotHotkeyKeyCode_, value);
    defaults_.set(QStringLiteral("screenshotHotkeyKeyCode"), qint64(value));
    if (changed) {
        Q_EMIT screenshotHotkeyKeyCodeChanged();
        Q_EMIT screenshotHotkeyDisplayChanged();
    }
}

void SettingsStore::setScreenshotHotkeyModifiers(quint32 value) {
    const bool changed = assign(screenshotHotkeyModifiers_, value);
    defaults_.set(QStringLiteral("screenshotHotkeyModifiers"), qint64(value));
    if (changed) {
        Q_EMIT screenshotHotkeyModifiersChanged();
        Q_EMIT screenshotHotkeyDisplayChanged();
    }
}

void SettingsStore::setAnnounceAgentTaskCompletion(bool value) {
    const bool changed = assign(announceAgentTaskCompletion_, value);
    defaults_.set(QStringLiteral("announceAgentTaskCompletion"), value);
    if (changed) Q_EMIT announceAgentTaskCompletionChanged();
}

void SettingsStore::setAgentAttentionCardsEnabled(bool value) {
    const bool changed = assign(agentAttentionCardsEnabled_, value);
    defaults_.set(QStringLiteral("agentAttentionCardsEnabled"), value);
    if (changed) Q_EMIT agentAttentionCardsEnabledChanged();
}

void SettingsStore::setNotifyOnAgentFinished(bool value) {
    const bool changed = assign(notifyOnAgentFinished_, value);
    defaults_.set(QStringLiteral("notifyOnAgentFinished"), value);
    if (changed) Q_EMIT notifyOnAgentFinishedChanged();
}

void SettingsStore::setAgentNotificationBannersEnabled(bool value) {
    const bool changed = assign(agentNotificationBannersEnabled_, value);
    defaults_.set(QStringLiteral("agentNotificationBannersEnabled"), value);
    if (changed) Q_EMIT agentNotificationBannersEnabledChanged();
}

void SettingsStore::setAgentNotificationSoundsEnabled(bool value) {
    const bool changed = assign(agentNotificationSoundsEnabled_, value);
    defaults_.set(QStringLiteral("agentNotificationSoundsEnabled"), value);
    if (changed) Q_EMIT agentNotificationSoundsEnabledChanged();
}

void SettingsStore::setCognitionShadowEnabled(bool value) {
    const bool changed = assign(cognitionShadowEnabled_, value);
    defaults_.set(QStringLiteral("cognitionShadowEnabled"), value);
    if (changed) Q_EMIT cognitionShadowEnabledChanged();
}

void SettingsStore::setCognitionPayloadExtraction(bool value) {
    const bool changed = assign(cognitionPayloadExtraction_, value);
    defaults_.set(QStringLiteral("cognitionPayloadExtraction"), value);
    if (changed) Q_EMIT cognitionPayloadExtractionChanged();
}

void SettingsStore::setLocalComputerUsePlanner(bool value) {
    const bool changed = assign(localComputerUsePlanner_, value);
    defaults_.set(QStringLiteral("localComputerUsePlanner"), value);
    if (changed) Q_EMIT localComputerUsePlannerChanged();
}

void SettingsStore::setPushToTalk(bool value) {
    const bool changed = assign(pushToTalk_, value);
    defaults_.set(QStringLiteral("pushToTalk"), value);
    if (changed) Q_EMIT pushToTalkChanged();
}

void SettingsStore::setComputerControlEnabled(bool value) {
    const bool changed = assign(computerControlEnabled_, value);
    defaults_.set(QStringLiteral("computerControlEnabled"), value);
    if (changed) Q_EMIT computerControlEnabledChanged();
    if (!value && onComputerControlDisabled) onComputerControlDisabled();
}

void SettingsStore::setDefaultAgentPresentation(TerminalPresentationMode value) {
    const bool changed = assign(defaultAgentPresentation_, value);
    defaults_.set(QStringLiteral("defaultAgentPresentation"), rawValue(value));
    if (changed) Q_EMIT defaultAgentPresentationChanged();
}

QString SettingsStore::hotkeyDisplay() const { return shortcutDisplay(hotkeyKeyCode_, hotkeyModifiers_); }

QString SettingsStore::screenshotHotkeyDisplay() const {
    return shortcutDisplay(screenshotHotkeyKeyCode_, screenshotHotkeyModifiers_);
}

QString SettingsStore::keyName(quint32 keyCode) {
    switch (keyCode) {
    case 36: return QStringLiteral("\u21A9");  // ↩
    case 48: return QStringLiteral("\u21E5");  // ⇥
    case 49: return QStringLiteral("Space");
    case 53: return QStringLiteral("\u238B");  // ⎋
    default: break;
    }
    for (const KeyLabel& entry : kKeyLabels)
        if (entry.keyCode == keyCode) return QString::fromUtf16(entry.label);
    return QStringLiteral("Key ") + QString::number(keyCode);
}

}  // namespace qm
