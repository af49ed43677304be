#pragma once

#include <QObject>
#include <QString>

#include "Core/AppShell/TerminalPresentationMode.h"

namespace qm {

class UserDefaults;

// Every user preference of the application. Each property is kept in the
// user defaults under a key with exactly its name. Values are read once, at
// creation; from then on the in-memory values are the truth, and every
// assignment writes its value back at once, also when it did not change.
// Defaults live only here: none are registered with the user defaults.
// Main thread only.
class SettingsStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool onboardingComplete READ onboardingComplete WRITE setOnboardingComplete NOTIFY onboardingCompleteChanged)
    Q_PROPERTY(QString voiceName READ voiceName WRITE setVoiceName NOTIFY voiceNameChanged)
    Q_PROPERTY(QString liveModel READ liveModel WRITE setLiveModel NOTIFY liveModelChanged)
    Q_PROPERTY(quint32 hotkeyKeyCode READ hotkeyKeyCode WRITE setHotkeyKeyCode NOTIFY hotkeyKeyCodeChanged)
    Q_PROPERTY(quint32 hotkeyModifiers READ hotkeyModifiers WRITE setHotkeyModifiers NOTIFY hotkeyModifiersChanged)
    Q_PROPERTY(
        QString wallpaperVideoPath READ wallpaperVideoPath WRITE setWallpaperVideoPath NOTIFY wallpaperVideoPathChanged)
    Q_PROPERTY(bool showCaptions READ showCaptions WRITE setShowCaptions NOTIFY showCaptionsChanged)
    Q_PROPERTY(bool wakeActivationEnabled READ wakeActivationEnabled WRITE setWakeActivationEnabled NOTIFY
                   wakeActivationEnabledChanged)
    Q_PROPERTY(QString preferredRecognitionLocaleIdentifier READ preferredRecognitionLocaleIdentifier WRITE
                   setPreferredRecognitionLocaleIdentifier NOTIFY preferredRecognitionLocaleIdentifierChanged)
    Q_PROPERTY(bool autoImportScreenshots READ autoImportScreenshots WRITE setAutoImportScreenshots NOTIFY
                   autoImportScreenshotsChanged)
    Q_PROPERTY(quint32 screenshotHotkeyKeyCode READ screenshotHotkeyKeyCode WRITE setScreenshotHotkeyKeyCode NOTIFY
                   screenshotHotkeyKeyCodeChanged)
    Q_PROPERTY(quint32 screenshotHotkeyModifiers READ screenshotHotkeyModifiers WRITE setScreenshotHotkeyModifiers
                   NOTIFY screenshotHotkeyModifiersChanged)
    Q_PROPERTY(bool announceAgentTaskCompletion READ announceAgentTaskCompletion WRITE setAnnounceAgentTaskCompletion
                   NOTIFY announceAgentTaskCompletionChanged)
    Q_PROPERTY(bool agentAttentionCardsEnabled READ agentAttentionCardsEnabled WRITE setAgentAttentionCardsEnabled
                   NOTIFY agentAttentionCardsEnabledChanged)
    Q_PROPERTY(bool notifyOnAgentFinished READ notifyOnAgentFinished WRITE setNotifyOnAgentFinished NOTIFY
                   notifyOnAgentFinishedChanged)
    Q_PROPERTY(bool agentNotificationBannersEnabled READ agentNotificationBannersEnabled WRITE
                   setAgentNotificationBannersEnabled NOTIFY agentNotificationBannersEnabledChanged)
    Q_PROPERTY(bool agentNotificationSoundsEnabled READ agentNotificationSoundsEnabled WRITE
                   setAgentNotificationSoundsEnabled NOTIFY agentNotificationSoundsEnabledChanged)
    Q_PROPERTY(bool cognitionShadowEnabled READ cognitionShadowEnabled WRITE setCognitionShadowEnabled NOTIFY
                   cognitionShadowEnabledChanged)
    Q_PROPERTY(bool cognitionPayloadExtraction READ cognitionPayloadExtraction WRITE setCognitionPayloadExtraction
                   NOTIFY cognitionPayloadExtractionChanged)
    Q_PROPERTY(bool localComputerUsePlanner READ localComputerUsePlanner WRITE setLocalComputerUsePlanner NOTIFY
                   localComputerUsePlannerChanged)
    Q_PROPERTY(bool pushToTalk READ pushToTalk WRITE setPushToTalk NOTIFY pushToTalkChanged)
    Q_PROPERTY(bool computerControlEnabled READ computerControlEnabled WRITE setComputerControlEnabled NOTIFY
                   computerControlEnabledChanged)
    Q_PROPERTY(qm::TerminalPresentationMode defaultAgentPresentation READ defaultAgentPresentation WRITE
                   setDefaultAgentPresentation NOTIFY defaultAgentPresentationChanged)
    Q_PROPERTY(QString spotifyWebHost READ spotifyWebHost WRITE setSpotifyWebHost NOTIFY spotifyWebHostChanged)
    // The on-device speech model: "tiny", "base" or "small", and a folder holding one the user has.
    Q_PROPERTY(QString speechModel READ speechModel WRITE setSpeechModel NOTIFY speechModelChanged)
    Q_PROPERTY(
        QString speechModelFolder READ speechModelFolder WRITE setSpeechModelFolder NOTIFY speechModelFolderChanged)
    // A folder holding the on-device language model the user has ("" for the hub's).
    Q_PROPERTY(QString languageModelFolder READ languageModelFolder WRITE setLanguageModelFolder NOTIFY
                   languageModelFolderChanged)
    Q_PROPERTY(QString spotifyDesktopWebViewHost READ spotifyDesktopWebViewHost WRITE setSpotifyDesktopWebViewHost
                   NOTIFY spotifyDesktopWebViewHostChanged)
    Q_PROPERTY(QString hotkeyDisplay READ hotkeyDisplay NOTIFY hotkeyDisplayChanged)
    Q_PROPERTY(QString screenshotHotkeyDisplay READ screenshotHotkeyDisplay NOTIFY screenshotHotkeyDisplayChanged)

public:
    // Bits of the stored modifier masks.
    static constexpr quint32 superModifier = 0x100;
    static constexpr quint32 shiftModifier = 0x200;
    static constexpr quint32 altModifier = 0x800;
    static constexpr quint32 controlModifier = 0x1000;

    // Reads every setting, then stores the fixed live model under "liveModel".
    explicit SettingsStore(UserDefaults& defaults, QObject* parent = nullptr);

    bool onboardingComplete() const { return m_onboardingComplete; }
    QString voiceName() const { return m_voiceName; }
    QString liveModel() const { return m_liveModel; }
    quint32 hotkeyKeyCode() const { return m_hotkeyKeyCode; }
    quint32 hotkeyModifiers() const { return m_hotkeyModifiers; }
    QString wallpaperVideoPath() const { return m_wallpaperVideoPath; }
    bool showCaptions() const { return m_showCaptions; }
    bool wakeActivationEnabled() const { return m_wakeActivationEnabled; }
    QString preferredRecognitionLocaleIdentifier() const { return m_preferredRecognitionLocaleIdentifier; }
    bool autoImportScreenshots() const { return m_autoImportScreenshots; }
    quint32 screenshotHotkeyKeyCode() const { return m_screenshotHotkeyKeyCode; }
    quint32 screenshotHotkeyModifiers() const { return m_screenshotHotkeyModifiers; }
    bool announceAgentTaskCompletion() const { return m_announceAgentTaskCompletion; }
    bool agentAttentionCardsEnabled() const { return m_agentAttentionCardsEnabled; }
    bool notifyOnAgentFinished() const { return m_notifyOnAgentFinished; }
    bool agentNotificationBannersEnabled() const { return m_agentNotificationBannersEnabled; }
    bool agentNotificationSoundsEnabled() const { return m_agentNotificationSoundsEnabled; }
    bool cognitionShadowEnabled() const { return m_cognitionShadowEnabled; }
    bool cognitionPayloadExtraction() const { return m_cognitionPayloadExtraction; }
    bool localComputerUsePlanner() const { return m_localComputerUsePlanner; }
    bool pushToTalk() const { return m_pushToTalk; }
    bool computerControlEnabled() const { return m_computerControlEnabled; }
    TerminalPresentationMode defaultAgentPresentation() const { return m_defaultAgentPresentation; }
    // The hosts whose links name Spotify resources: the web player's and the desktop client's web view's.
    QString spotifyWebHost() const { return m_spotifyWebHost; }
    QString speechModel() const { return m_speechModel; }
    QString speechModelFolder() const { return m_speechModelFolder; }
    QString languageModelFolder() const { return m_languageModelFolder; }
    QString spotifyDesktopWebViewHost() const { return m_spotifyDesktopWebViewHost; }

    void setOnboardingComplete(bool value);
    void setVoiceName(const QString& value);
    void setLiveModel(const QString& value);
    void setHotkeyKeyCode(quint32 value);
    void setHotkeyModifiers(quint32 value);
    void setWallpaperVideoPath(const QString& value);
    void setShowCaptions(bool value);
    void setWakeActivationEnabled(bool value);
    void setPreferredRecognitionLocaleIdentifier(const QString& value);
    void setAutoImportScreenshots(bool value);
    void setScreenshotHotkeyKeyCode(quint32 value);
    void setScreenshotHotkeyModifiers(quint32 value);
    void setAnnounceAgentTaskCompletion(bool value);
    void setAgentAttentionCardsEnabled(bool value);
    void setNotifyOnAgentFinished(bool value);
    void setAgentNotificationBannersEnabled(bool value);
    void setAgentNotificationSoundsEnabled(bool value);
    void setCognitionShadowEnabled(bool value);
    void setCognitionPayloadExtraction(bool value);
    void setLocalComputerUsePlanner(bool value);
    void setPushToTalk(bool value);
    void setComputerControlEnabled(bool value);
    void setDefaultAgentPresentation(TerminalPresentationMode value);
    void setSpotifyWebHost(const QString& value);
    void setSpeechModel(const QString& value);
    void setSpeechModelFolder(const QString& value);
    void setLanguageModelFolder(const QString& value);
    void setSpotifyDesktopWebViewHost(const QString& value);

    // The shortcuts as modifier names and the key's name joined by "+" ("Alt+Space").
    QString hotkeyDisplay() const;
    // The keys shown for the voice shortcut instead of the saved ones while the desktop runs a
    // shortcut of its own for voice (GNOME on Wayland); empty for the saved ones. This run only.
    void setDesktopHotkeyDisplay(const QString& value);
    // Whether a key answers for voice this run: the saved shortcut was taken, or the desktop
    // holds its own. While none does, nothing may promise one. This run only; true until told.
    bool voiceShortcutHeld() const { return m_voiceShortcutHeld; }
    void setVoiceShortcutHeld(bool value);
    QString screenshotHotkeyDisplay() const;

    // The display name of one stored key code.
    static QString keyName(quint32 keyCode);
    // The display form of any stored combination, as `hotkeyDisplay` shows the voice one.
    static QString displayOf(quint32 keyCode, quint32 modifiers);

Q_SIGNALS:
    void onboardingCompleteChanged();
    void voiceNameChanged();
    void liveModelChanged();
    void hotkeyKeyCodeChanged();
    void hotkeyModifiersChanged();
    void wallpaperVideoPathChanged();
    void showCaptionsChanged();
    void wakeActivationEnabledChanged();
    void preferredRecognitionLocaleIdentifierChanged();
    void autoImportScreenshotsChanged();
    void screenshotHotkeyKeyCodeChanged();
    void screenshotHotkeyModifiersChanged();
    void announceAgentTaskCompletionChanged();
    void agentAttentionCardsEnabledChanged();
    void notifyOnAgentFinishedChanged();
    void agentNotificationBannersEnabledChanged();
    void agentNotificationSoundsEnabledChanged();
    void cognitionShadowEnabledChanged();
    void cognitionPayloadExtractionChanged();
    void localComputerUsePlannerChanged();
    void pushToTalkChanged();
    void computerControlEnabledChanged();
    void defaultAgentPresentationChanged();
    void spotifyWebHostChanged();
    void speechModelChanged();
    void speechModelFolderChanged();
    void languageModelFolderChanged();
    void spotifyDesktopWebViewHostChanged();
    void hotkeyDisplayChanged();
    void screenshotHotkeyDisplayChanged();
    // For effects on other services: each goes out after the new value is written,
    // on every assignment, changed or not.
    void wakeActivationEnabledSet(bool enabled);
    void preferredRecognitionLocaleIdentifierSet(const QString& identifier);
    // Only when the setting is assigned false; assigning true tells nothing more.
    void computerControlDisabled();

private:
    UserDefaults& m_defaults;
    bool m_onboardingComplete;
    QString m_voiceName;
    QString m_liveModel;
    quint32 m_hotkeyKeyCode;
    quint32 m_hotkeyModifiers;
    QString m_desktopHotkeyDisplay;
    bool m_voiceShortcutHeld = true;
    QString m_wallpaperVideoPath;
    bool m_showCaptions;
    bool m_wakeActivationEnabled;
    QString m_preferredRecognitionLocaleIdentifier;
    bool m_autoImportScreenshots;
    quint32 m_screenshotHotkeyKeyCode;
    quint32 m_screenshotHotkeyModifiers;
    bool m_announceAgentTaskCompletion;
    bool m_agentAttentionCardsEnabled;
    bool m_notifyOnAgentFinished;
    bool m_agentNotificationBannersEnabled;
    bool m_agentNotificationSoundsEnabled;
    bool m_cognitionShadowEnabled;
    bool m_cognitionPayloadExtraction;
    bool m_localComputerUsePlanner;
    bool m_pushToTalk;
    bool m_computerControlEnabled;
    TerminalPresentationMode m_defaultAgentPresentation;
    QString m_spotifyWebHost;
    QString m_speechModel;
    QString m_speechModelFolder;
    QString m_languageModelFolder;
    QString m_spotifyDesktopWebViewHost;
};

}  // namespace qm
