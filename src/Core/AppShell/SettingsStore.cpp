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

// Stored key codes number the key positions of a US keyboard, kept as stored so
// that existing values stay valid. Linux has no service that translates those codes through
// the user's layout, so the names are what a US layout types with no modifier
// held, upper-cased. Keys that type nothing visible (function keys, arrows,
// delete) are left out and fall back to their number.
constexpr auto kKeyLabels = std::to_array<KeyLabel>({
    {0x00, u"A"},
    {0x01, u"S"},
    {0x02, u"D"},
    {0x03, u"F"},
    {0x04, u"H"},
    {0x05, u"G"},
    {0x06, u"Z"},
    {0x07, u"X"},
    {0x08, u"C"},
    {0x09, u"V"},
    {0x0B, u"B"},
    {0x0C, u"Q"},
    {0x0D, u"W"},
    {0x0E, u"E"},
    {0x0F, u"R"},
    {0x10, u"Y"},
    {0x11, u"T"},
    {0x12, u"1"},
    {0x13, u"2"},
    {0x14, u"3"},
    {0x15, u"4"},
    {0x16, u"6"},
    {0x17, u"5"},
    {0x18, u"="},
    {0x19, u"9"},
    {0x1A, u"7"},
    {0x1B, u"-"},
    {0x1C, u"8"},
    {0x1D, u"0"},
    {0x1E, u"]"},
    {0x1F, u"O"},
    {0x20, u"U"},
    {0x21, u"["},
    {0x22, u"I"},
    {0x23, u"P"},
    {0x25, u"L"},
    {0x26, u"J"},
    {0x27, u"'"},
    {0x28, u"K"},
    {0x29, u";"},
    {0x2A, u"\\"},
    {0x2B, u","},
    {0x2C, u"/"},
    {0x2D, u"N"},
    {0x2E, u"M"},
    {0x2F, u"."},
    {0x32, u"`"},
    // Keypad.
    {0x41, u"."},
    {0x43, u"*"},
    {0x45, u"+"},
    {0x4B, u"/"},
    {0x4E, u"-"},
    {0x51, u"="},
    {0x52, u"0"},
    {0x53, u"1"},
    {0x54, u"2"},
    {0x55, u"3"},
    {0x56, u"4"},
    {0x57, u"5"},
    {0x58, u"6"},
    {0x59, u"7"},
    {0x5B, u"8"},
    {0x5C, u"9"},
});

// Modifiers by the keys the hot key grab takes them as.
QString shortcutDisplay(quint32 keyCode, quint32 modifiers) {
    QString text;
    if (modifiers & SettingsStore::controlModifier) text += QStringLiteral("Ctrl+");
    if (modifiers & SettingsStore::altModifier) text += QStringLiteral("Alt+");
    if (modifiers & SettingsStore::shiftModifier) text += QStringLiteral("Shift+");
    if (modifiers & SettingsStore::superModifier) text += QStringLiteral("Super+");
    return text + SettingsStore::keyName(keyCode);
}

}  // namespace

SettingsStore::SettingsStore(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_onboardingComplete(readBoolean(m_defaults, QStringLiteral("onboardingComplete"))),
      m_voiceName(readString(m_defaults, QStringLiteral("voiceName"), QStringLiteral("Charon"))),
      m_liveModel(fixedLiveModel()),
      m_hotkeyKeyCode(readInteger(m_defaults, QStringLiteral("hotkeyKeyCode"), 49)),
      m_hotkeyModifiers(readInteger(m_defaults, QStringLiteral("hotkeyModifiers"), altModifier)),
      m_wallpaperVideoPath(readString(m_defaults, QStringLiteral("wallpaperVideoPath"), QString())),
      m_showCaptions(readStoredBool(m_defaults, QStringLiteral("showCaptions"), true)),
      m_wakeActivationEnabled(readBoolean(m_defaults, QStringLiteral("wakeActivationEnabled"))),
      m_preferredRecognitionLocaleIdentifier(
          readString(m_defaults, QStringLiteral("preferredRecognitionLocaleIdentifier"), QString())),
      m_autoImportScreenshots(readStoredBool(m_defaults, QStringLiteral("autoImportScreenshots"), true)),
      m_screenshotHotkeyKeyCode(readInteger(m_defaults, QStringLiteral("screenshotHotkeyKeyCode"), 49)),
      m_screenshotHotkeyModifiers(
          readInteger(m_defaults, QStringLiteral("screenshotHotkeyModifiers"), altModifier | shiftModifier)),
      m_announceAgentTaskCompletion(readStoredBool(m_defaults, QStringLiteral("announceAgentTaskCompletion"), true)),
      m_agentAttentionCardsEnabled(readStoredBool(m_defaults, QStringLiteral("agentAttentionCardsEnabled"), true)),
      m_notifyOnAgentFinished(readStoredBool(m_defaults, QStringLiteral("notifyOnAgentFinished"), true)),
      m_agentNotificationBannersEnabled(
          readStoredBool(m_defaults, QStringLiteral("agentNotificationBannersEnabled"), true)),
      m_agentNotificationSoundsEnabled(
          readStoredBool(m_defaults, QStringLiteral("agentNotificationSoundsEnabled"), false)),
      m_cognitionShadowEnabled(readStoredBool(m_defaults, QStringLiteral("cognitionShadowEnabled"), false)),
      m_cognitionPayloadExtraction(readStoredBool(m_defaults, QStringLiteral("cognitionPayloadExtraction"), true)),
      m_localComputerUsePlanner(readStoredBool(m_defaults, QStringLiteral("localComputerUsePlanner"), true)),
      m_pushToTalk(readStoredBool(m_defaults, QStringLiteral("pushToTalk"), false)),
      m_computerControlEnabled(readStoredBool(m_defaults, QStringLiteral("computerControlEnabled"), true)),
      m_defaultAgentPresentation(readPresentation(m_defaults, QStringLiteral("defaultAgentPresentation"))),
      m_spotifyWebHost(readString(m_defaults, QStringLiteral("spotifyWebHost"), QStringLiteral("open.spotify.com"))),
      m_speechModel(readString(m_defaults, QStringLiteral("speechModel"), QStringLiteral("base"))),
      m_speechModelFolder(readString(m_defaults, QStringLiteral("speechModelFolder"), QString())),
      m_languageModelFolder(readString(m_defaults, QStringLiteral("languageModelFolder"), QString())),
      m_spotifyDesktopWebViewHost(
          readString(m_defaults, QStringLiteral("spotifyDesktopWebViewHost"), QStringLiteral("xpui.app.spotify.com"))) {
    // The live model is not a user choice carried across runs: every start
    // resets it.
    m_defaults.set(QStringLiteral("liveModel"), m_liveModel);
}

void SettingsStore::setOnboardingComplete(bool value) {
    const bool changed = assign(m_onboardingComplete, value);
    m_defaults.set(QStringLiteral("onboardingComplete"), value);
    if (changed) Q_EMIT onboardingCompleteChanged();
}

void SettingsStore::setVoiceName(const QString& value) {
    const bool changed = assign(m_voiceName, value);
    m_defaults.set(QStringLiteral("voiceName"), value);
    if (changed) Q_EMIT voiceNameChanged();
}

void SettingsStore::setLiveModel(const QString& value) {
    const bool changed = assign(m_liveModel, value);
    m_defaults.set(QStringLiteral("liveModel"), value);
    if (changed) Q_EMIT liveModelChanged();
}

void SettingsStore::setHotkeyKeyCode(quint32 value) {
    const bool changed = assign(m_hotkeyKeyCode, value);
    m_defaults.set(QStringLiteral("hotkeyKeyCode"), qint64(value));
    if (changed) {
        Q_EMIT hotkeyKeyCodeChanged();
        Q_EMIT hotkeyDisplayChanged();
    }
}

void SettingsStore::setHotkeyModifiers(quint32 value) {
    const bool changed = assign(m_hotkeyModifiers, value);
    m_defaults.set(QStringLiteral("hotkeyModifiers"), qint64(value));
    if (changed) {
        Q_EMIT hotkeyModifiersChanged();
        Q_EMIT hotkeyDisplayChanged();
    }
}

void SettingsStore::setWallpaperVideoPath(const QString& value) {
    const bool changed = assign(m_wallpaperVideoPath, value);
    m_defaults.set(QStringLiteral("wallpaperVideoPath"), value);
    if (changed) Q_EMIT wallpaperVideoPathChanged();
}

void SettingsStore::setShowCaptions(bool value) {
    const bool changed = assign(m_showCaptions, value);
    m_defaults.set(QStringLiteral("showCaptions"), value);
    if (changed) Q_EMIT showCaptionsChanged();
}

void SettingsStore::setWakeActivationEnabled(bool value) {
    const bool changed = assign(m_wakeActivationEnabled, value);
    m_defaults.set(QStringLiteral("wakeActivationEnabled"), value);
    if (changed) Q_EMIT wakeActivationEnabledChanged();
    Q_EMIT wakeActivationEnabledSet(value);
}

void SettingsStore::setPreferredRecognitionLocaleIdentifier(const QString& value) {
    const bool changed = assign(m_preferredRecognitionLocaleIdentifier, value);
    m_defaults.set(QStringLiteral("preferredRecognitionLocaleIdentifier"), value);
    if (changed) Q_EMIT preferredRecognitionLocaleIdentifierChanged();
    Q_EMIT preferredRecognitionLocaleIdentifierSet(value);
}

void SettingsStore::setAutoImportScreenshots(bool value) {
    const bool changed = assign(m_autoImportScreenshots, value);
    m_defaults.set(QStringLiteral("autoImportScreenshots"), value);
    if (changed) Q_EMIT autoImportScreenshotsChanged();
}

void SettingsStore::setScreenshotHotkeyKeyCode(quint32 value) {
    const bool changed = assign(m_screenshotHotkeyKeyCode, value);
    m_defaults.set(QStringLiteral("screenshotHotkeyKeyCode"), qint64(value));
    if (changed) {
        Q_EMIT screenshotHotkeyKeyCodeChanged();
        Q_EMIT screenshotHotkeyDisplayChanged();
    }
}

void SettingsStore::setScreenshotHotkeyModifiers(quint32 value) {
    const bool changed = assign(m_screenshotHotkeyModifiers, value);
    m_defaults.set(QStringLiteral("screenshotHotkeyModifiers"), qint64(value));
    if (changed) {
        Q_EMIT screenshotHotkeyModifiersChanged();
        Q_EMIT screenshotHotkeyDisplayChanged();
    }
}

void SettingsStore::setAnnounceAgentTaskCompletion(bool value) {
    const bool changed = assign(m_announceAgentTaskCompletion, value);
    m_defaults.set(QStringLiteral("announceAgentTaskCompletion"), value);
    if (changed) Q_EMIT announceAgentTaskCompletionChanged();
}

void SettingsStore::setAgentAttentionCardsEnabled(bool value) {
    const bool changed = assign(m_agentAttentionCardsEnabled, value);
    m_defaults.set(QStringLiteral("agentAttentionCardsEnabled"), value);
    if (changed) Q_EMIT agentAttentionCardsEnabledChanged();
}

void SettingsStore::setNotifyOnAgentFinished(bool value) {
    const bool changed = assign(m_notifyOnAgentFinished, value);
    m_defaults.set(QStringLiteral("notifyOnAgentFinished"), value);
    if (changed) Q_EMIT notifyOnAgentFinishedChanged();
}

void SettingsStore::setAgentNotificationBannersEnabled(bool value) {
    const bool changed = assign(m_agentNotificationBannersEnabled, value);
    m_defaults.set(QStringLiteral("agentNotificationBannersEnabled"), value);
    if (changed) Q_EMIT agentNotificationBannersEnabledChanged();
}

void SettingsStore::setAgentNotificationSoundsEnabled(bool value) {
    const bool changed = assign(m_agentNotificationSoundsEnabled, value);
    m_defaults.set(QStringLiteral("agentNotificationSoundsEnabled"), value);
    if (changed) Q_EMIT agentNotificationSoundsEnabledChanged();
}

void SettingsStore::setCognitionShadowEnabled(bool value) {
    const bool changed = assign(m_cognitionShadowEnabled, value);
    m_defaults.set(QStringLiteral("cognitionShadowEnabled"), value);
    if (changed) Q_EMIT cognitionShadowEnabledChanged();
}

void SettingsStore::setCognitionPayloadExtraction(bool value) {
    const bool changed = assign(m_cognitionPayloadExtraction, value);
    m_defaults.set(QStringLiteral("cognitionPayloadExtraction"), value);
    if (changed) Q_EMIT cognitionPayloadExtractionChanged();
}

void SettingsStore::setLocalComputerUsePlanner(bool value) {
    const bool changed = assign(m_localComputerUsePlanner, value);
    m_defaults.set(QStringLiteral("localComputerUsePlanner"), value);
    if (changed) Q_EMIT localComputerUsePlannerChanged();
}

void SettingsStore::setPushToTalk(bool value) {
    const bool changed = assign(m_pushToTalk, value);
    m_defaults.set(QStringLiteral("pushToTalk"), value);
    if (changed) Q_EMIT pushToTalkChanged();
}

void SettingsStore::setComputerControlEnabled(bool value) {
    const bool changed = assign(m_computerControlEnabled, value);
    m_defaults.set(QStringLiteral("computerControlEnabled"), value);
    if (changed) Q_EMIT computerControlEnabledChanged();
    if (!value) Q_EMIT computerControlDisabled();
}

void SettingsStore::setDefaultAgentPresentation(TerminalPresentationMode value) {
    const bool changed = assign(m_defaultAgentPresentation, value);
    m_defaults.set(QStringLiteral("defaultAgentPresentation"), rawValue(value));
    if (changed) Q_EMIT defaultAgentPresentationChanged();
}

void SettingsStore::setSpeechModel(const QString& value) {
    const bool changed = assign(m_speechModel, value);
    m_defaults.set(QStringLiteral("speechModel"), value);
    if (changed) Q_EMIT speechModelChanged();
}

void SettingsStore::setLanguageModelFolder(const QString& value) {
    const bool changed = assign(m_languageModelFolder, value);
    m_defaults.set(QStringLiteral("languageModelFolder"), value);
    if (changed) Q_EMIT languageModelFolderChanged();
}

void SettingsStore::setSpeechModelFolder(const QString& value) {
    const bool changed = assign(m_speechModelFolder, value);
    m_defaults.set(QStringLiteral("speechModelFolder"), value);
    if (changed) Q_EMIT speechModelFolderChanged();
}

void SettingsStore::setSpotifyWebHost(const QString& value) {
    const bool changed = assign(m_spotifyWebHost, value);
    m_defaults.set(QStringLiteral("spotifyWebHost"), value);
    if (changed) Q_EMIT spotifyWebHostChanged();
}

void SettingsStore::setSpotifyDesktopWebViewHost(const QString& value) {
    const bool changed = assign(m_spotifyDesktopWebViewHost, value);
    m_defaults.set(QStringLiteral("spotifyDesktopWebViewHost"), value);
    if (changed) Q_EMIT spotifyDesktopWebViewHostChanged();
}

QString SettingsStore::hotkeyDisplay() const {
    return m_desktopHotkeyDisplay.isEmpty() ? shortcutDisplay(m_hotkeyKeyCode, m_hotkeyModifiers)
                                            : m_desktopHotkeyDisplay;
}

void SettingsStore::setDesktopHotkeyDisplay(const QString& value) {
    if (assign(m_desktopHotkeyDisplay, value)) Q_EMIT hotkeyDisplayChanged();
}

void SettingsStore::setVoiceShortcutHeld(bool value) {
    if (assign(m_voiceShortcutHeld, value)) Q_EMIT hotkeyDisplayChanged();
}

QString SettingsStore::screenshotHotkeyDisplay() const {
    return shortcutDisplay(m_screenshotHotkeyKeyCode, m_screenshotHotkeyModifiers);
}

QString SettingsStore::displayOf(quint32 keyCode, quint32 modifiers) { return shortcutDisplay(keyCode, modifiers); }

QString SettingsStore::keyName(quint32 keyCode) {
    switch (keyCode) {
    case 36: return QStringLiteral("Enter");
    case 48: return QStringLiteral("Tab");
    case 49: return QStringLiteral("Space");
    case 53: return QStringLiteral("Esc");
    default: break;
    }
    for (const KeyLabel& entry : kKeyLabels)
        if (entry.keyCode == keyCode) return QString::fromUtf16(entry.label);
    return QStringLiteral("Key ") + QString::number(keyCode);
}

}  // namespace qm
