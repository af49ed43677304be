#pragma once

#include <functional>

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
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete WRITE setOnboardingComplete NOTIFY onboardingCompleteChanged)
    Q_PROPERTY(QString voiceName READ voiceName WRITE setVoiceName NOTIFY voiceNameChanged)
    Q_PROPERTY(QString liveModel READ liveModel WRITE setLiveModel NOTIFY liveModelChanged)
    Q_PROPERTY(quint32 hotkeyKeyCode READ hotkeyKeyCode WRITE setHotkeyKeyCode NOTIFY hotkeyKeyCodeChanged)
    Q_PROPERTY(quint32 hotkeyModifiers READ hotkeyModifiers WRITE setHotkeyModifiers NOTIFY hotkeyModifiersChanged)
    Q_PROPERTY(QString wallpaperVideoPath READ wallpaperVideoPath WRITE setWallpaperVideoPath NOTIFY wallpaperVideoPathChanged)
    Q_PROPERTY(bool showCaptions READ showCaptions WRITE setShowCaptions NOTIFY showCaptionsChanged)
    Q_PROPERTY(bool wakeActivationEnabled READ wakeActivationEnabled WRITE setWakeActivationEnabled NOTIFY wakeActivationEnabledChanged)
    Q_PROPERTY(QString preferredRecognitionLocaleIdentifier READ preferredRecognitionLocaleIdentifier WRITE setPreferredRecognitionLocaleIdentifier NOTIFY preferredRecognitionLocaleIdentifierChanged)
    Q_PROPERTY(bool autoImportScreenshots READ autoImportScreenshots WRITE setAutoImportScreenshots NOTIFY autoImportScreenshotsChanged)
    Q_PROPERTY(quint32 screenshotHotkeyKeyCode READ screenshotHotkeyKeyCode WRITE setScreenshotHotkeyKeyCode NOTIFY screenshotHotkeyKeyCodeChanged)
    Q_PROPERTY(quint32 screenshotHotkeyModifiers READ screenshotHotkeyModifiers WRITE setScreenshotHotkeyModifiers NOTIFY screenshotHotkeyModifiersChanged)
    Q_PROPERTY(bool announceAgentTaskCompletion READ announceAgentTaskCompletion WRITE setAnnounceAgentTaskCompletion NOTIFY announceAgentTaskCompletionChanged)
    Q_PROPERTY(bool agentAttentionCardsEnabled READ agentAttentionCardsEnabled WRITE setAgentAttentionCardsEnabled NOTIFY agentAttentionCardsEnabledChanged)
    Q_PROPERTY(bool notifyOnAgentFinished READ notifyOnAgentFinished WRITE setNotifyOnAgentFinished NOTIFY notifyOnAgentFinishedChanged)
    Q_PROPERTY(bool agentNotificationBannersEnabled READ agentNotificationBannersEnabled WRITE setAgentNotificationBannersEnabled NOTIFY agentNotificationBannersEnabledChanged)
    Q_PROPERTY(bool agentNotificationSoundsEnabled READ agentNotificationSoundsEnabled WRITE setAgentNotificationSoundsEnabled NOTIFY agentNotificationSoundsEnabledChanged)
    Q_PROPERTY(bool cognitionShadowEnabled READ cognitionShadowEnabled WRITE setCognitionShadowEnabled NOTIFY cognitionShadowEnabledChanged)
    Q_PROPERTY(bool cognitionPayloadExtraction READ cognitionPayloadExtraction WRITE setCognitionPayloadExtraction NOTIFY cognitionPayloadExtractionChanged)
    Q_PROPERTY(bool localComputerUsePlanner READ localComputerUsePlanner WRITE setLocalComputerUsePlanner NOTIFY localComputerUsePlannerChanged)
    Q_PROPERTY(bool pushToTalk READ pushToTalk WRITE setPushToTalk NOTIFY pushToTalkChanged)
    Q_PROPERTY(bool computerControlEnabled READ computerControlEnabled WRITE setComputerControlEnabled NOTIFY computerControlEnabledChanged)
    Q_PROPERTY(qm::TerminalPresentationMode defaultAgentPresentation READ defaultAgentPresentation WRITE setDefaultAgentPresentation NOTIFY defaultAgentPresentationChanged)
    Q_PROPERTY(QString hotkeyDisplay READ hotkeyDisplay NOTIFY hotkeyDisplayChanged)
    Q_PROPERTY(QString screenshotHotkeyDisplay READ screenshotHotkeyDisplay NOTIFY screenshotHotkeyDisplayChanged)

public:
    // Bits of the stored modifier masks.
    static constexpr quint32 commandModifier = 0x100;
    static constexpr quint32 shiftModifier = 0x200;
    static constexpr quint32 optionModifier = 0x800;
    static constexpr quint32 controlModifier = 0x1000;

    // Reads every setting, then stores the fixed live model under "liveModel".
    explicit SettingsStore(UserDefaults& defaults, QObject* parent = nullptr);

    bool onboardingComplete() const { return onboardingComplete_; }
    QString voiceName() const { return voiceName_; }
    QString liveModel() const { return liveModel_; }
    quint32 hotkeyKeyCode() const { return hotkeyKeyCode_; }
    quint32 hotkeyModifiers() const { return hotkeyModifiers_; }
    QString wallpaperVideoPath() const { return wallpaperVideoPath_; }
    bool showCaptions() const { return showCaptions_; }
    bool wakeActivationEnabled() const { return wakeActivationEnabled_; }
    QString preferredRecognitionLocaleIdentifier() const { return preferredRecognitionLocaleIdentifier_; }
    bool autoImportScreenshots() const { return autoImportScreenshots_; }
    quint32 screenshotHotkeyKeyCode() const { return screenshotHotkeyKeyCode_; }
    quint32 screenshotHotkeyModifiers() const { return screenshotHotkeyModifiers_; }
    bool announceAgentTaskCompletion() const { return announceAgentTaskCompletion_; }
    bool agentAttentionCardsEnabled() const { return agentAttentionCardsEnabled_; }
    bool notifyOnAgentFinished() const { return notifyOnAgentFinished_; }
    bool agentNotificationBannersEnabled() const { return agentNotificationBannersEnabled_; }
    bool agentNotificationSoundsEnabled() const { return agentNotificationSoundsEnabled_; }
    bool cognitionShadowEnabled() const { return cognitionShadowEnabled_; }
    bool cognitionPayloadExtraction() const { return cognitionPayloadExtraction_; }
    bool localComputerUsePlanner() const { return localComputerUsePlanner_; }
    bool pushToTalk() const { return pushToTalk_; }
    bool computerControlEnabled() const { return computerControlEnabled_; }
    TerminalPresentationMode defaultAgentPresentation() const { return defaultAgentPresentation_; }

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

    // The shortcuts as modifier symbols followed by the key's name.
    QString hotkeyDisplay() const;
    QString screenshotHotkeyDisplay() const;

    // The display name of one stored key code.
    static QString keyName(quint32 keyCode);

    // Effects on other services, set by the container; each runs after the
    // new value is written, on every assignment.
    std::function<void(bool enabled)> onWakeActivationEnabledSet;
    std::function<void(const QString& identifier)> onPreferredRecognitionLocaleIdentifierSet;
    // Only when the setting is assigned false; assigning true does nothing more.
    std::function<void()> onComputerControlDisabled;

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
    void hotkeyDisplayChanged();
    void screenshotHotkeyDisplayChanged();

private:
    UserDefaults& defaults_;
    bool onboardingComplete_;
    QString voiceName_;
    QString liveModel_;
    quint32 hotkeyKeyCode_;
    quint32 hotkeyModifiers_;
    QString wallpaperVideoPath_;
    bool showCaptions_;
    bool wakeActivationEnabled_;
    QString preferredRecognitionLocaleIdentifier_;
    bool autoImportScreenshots_;
    quint32 screenshotHotkeyKeyCode_;
    quint32 screenshotHotkeyModifiers_;
    bool announceAgentTaskCompletion_;
    bool agentAttentionCardsEnabled_;
    bool notifyOnAgentFinished_;
    bool agentNotificationBannersEnabled_;
    bool agentNotificationSoundsEnabled_;
    bool cognitionShadowEnabled_;
    bool cognitionPayloadExtraction_;
    bool localComputerUsePlanner_;
    bool pushToTalk_;
    bool computerControlEnabled_;
    TerminalPresentationMode defaultAgentPresentation_;
};

}  // namespace qm
