#pragma once

#include <functional>
#include <optional>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace qm {

class AgentAttentionNotifier;
class ApiKeySectionModel;
class ErrorCenter;
class HotkeyRecorder;
class PermissionsManager;
class ReliabilitySectionModel;
class RemotePhoneSectionModel;
class SettingsStore;
class UpdateStatusModel;
class UserDefaults;
class VoiceSectionModel;

// The settings sheet: what its sections share and the sections that need no model of
// their own: the usage-analytics switch, the polling while the sheet is open, the
// shortcut list, agent panels, agent notifications, computer use, memory with the
// deletion of local conversations, the wallpaper and the about text. `appear()` starts
// every state afresh each time the sheet opens; `disappear()` stops what it started.
// Main thread only.
class SettingsSheetModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_MOC_INCLUDE("UI/Settings/ApiKeySectionModel.h")
    Q_MOC_INCLUDE("UI/Settings/HotkeyRecorder.h")
    Q_MOC_INCLUDE("UI/Settings/ReliabilitySectionModel.h")
    Q_MOC_INCLUDE("UI/Settings/RemotePhoneSectionModel.h")
    Q_MOC_INCLUDE("UI/Settings/UpdateStatusModel.h")
    Q_MOC_INCLUDE("UI/Settings/VoiceSectionModel.h")
    Q_PROPERTY(qm::VoiceSectionModel* voice READ voice CONSTANT)
    Q_PROPERTY(qm::HotkeyRecorder* hotkey READ hotkey CONSTANT)
    Q_PROPERTY(qm::ApiKeySectionModel* apiKey READ apiKey CONSTANT)
    Q_PROPERTY(qm::ReliabilitySectionModel* reliability READ reliability CONSTANT)
    Q_PROPERTY(qm::RemotePhoneSectionModel* phone READ phone CONSTANT)
    Q_PROPERTY(qm::UpdateStatusModel* updates READ updates CONSTANT)
    Q_PROPERTY(bool analyticsSharing READ analyticsSharing WRITE setAnalyticsSharing NOTIFY sheetChanged)
    // What the analytics switch does in this build: the caption under it.
    Q_PROPERTY(QString analyticsCaption READ analyticsCaption NOTIFY sheetChanged)
    // Each row: "keys" and "description".
    Q_PROPERTY(QVariantList shortcutRows READ shortcutRows NOTIFY settingsChanged)
    Q_PROPERTY(bool pushToTalk READ pushToTalk WRITE setPushToTalk NOTIFY settingsChanged)
    Q_PROPERTY(
        bool autoImportScreenshots READ autoImportScreenshots WRITE setAutoImportScreenshots NOTIFY settingsChanged)
    // "terminal" or "tui".
    Q_PROPERTY(QString agentPresentation READ agentPresentation WRITE setAgentPresentation NOTIFY settingsChanged)
    Q_PROPERTY(bool attentionCards READ attentionCards WRITE setAttentionCards NOTIFY settingsChanged)
    Q_PROPERTY(bool notifyOnFinished READ notifyOnFinished WRITE setNotifyOnFinished NOTIFY settingsChanged)
    Q_PROPERTY(bool notificationBanners READ notificationBanners WRITE setNotificationBanners NOTIFY settingsChanged)
    // Storing true also asks for sound with alerts.
    Q_PROPERTY(bool notificationSounds READ notificationSounds WRITE setNotificationSounds NOTIFY settingsChanged)
    Q_PROPERTY(bool announceCompletions READ announceCompletions WRITE setAnnounceCompletions NOTIFY settingsChanged)
    Q_PROPERTY(bool bannersSwitchEnabled READ bannersSwitchEnabled NOTIFY notificationStateChanged)
    Q_PROPERTY(bool soundsSwitchEnabled READ soundsSwitchEnabled NOTIFY notificationStateChanged)
    Q_PROPERTY(
        bool computerControlEnabled READ computerControlEnabled WRITE setComputerControlEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString noteStatus READ noteStatus NOTIFY sheetChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY sheetChanged)
    // The chosen wallpaper's file name; empty for the built-in one.
    Q_PROPERTY(QString wallpaperFileName READ wallpaperFileName NOTIFY settingsChanged)
    Q_PROPERTY(QString aboutText READ aboutText CONSTANT)

public:
    static inline const QString analyticsOptOutKey = QStringLiteral("analyticsOptOut");

    struct Sections {
        VoiceSectionModel* voice = nullptr;
        HotkeyRecorder* hotkey = nullptr;
        ApiKeySectionModel* apiKey = nullptr;
        ReliabilitySectionModel* reliability = nullptr;
        RemotePhoneSectionModel* phone = nullptr;
        UpdateStatusModel* updates = nullptr;
    };

    struct Actions {
        // True only when every store was cleared.
        std::function<QCoro::Task<bool>()> deleteAllLocalData;
        // The saved notes of the memory store now.
        std::function<int()> noteCount;
        // A video or image file the user picked; nothing when they cancelled.
        std::function<QCoro::Task<std::optional<QString>>()> chooseWallpaper;
        // The application's version; empty reads as "development".
        QString version;
    };

    SettingsSheetModel(SettingsStore& settings, UserDefaults& defaults, ErrorCenter& errors,
                       PermissionsManager& permissions, AgentAttentionNotifier* notifier, Sections sections,
                       Actions actions, QObject* parent = nullptr);
    ~SettingsSheetModel() override;

    VoiceSectionModel* voice() const { return m_sections.voice; }
    HotkeyRecorder* hotkey() const { return m_sections.hotkey; }
    ApiKeySectionModel* apiKey() const { return m_sections.apiKey; }
    ReliabilitySectionModel* reliability() const { return m_sections.reliability; }
    RemotePhoneSectionModel* phone() const { return m_sections.phone; }
    UpdateStatusModel* updates() const { return m_sections.updates; }

    bool analyticsSharing() const { return !m_analyticsOptOut; }
    void setAnalyticsSharing(bool share);
    QString analyticsCaption() const;
    QVariantList shortcutRows() const;
    bool pushToTalk() const;
    void setPushToTalk(bool on);
    bool autoImportScreenshots() const;
    void setAutoImportScreenshots(bool on);
    QString agentPresentation() const;
    void setAgentPresentation(const QString& mode);
    bool attentionCards() const;
    void setAttentionCards(bool on);
    bool notifyOnFinished() const;
    void setNotifyOnFinished(bool on);
    bool notificationBanners() const;
    void setNotificationBanners(bool on);
    bool notificationSounds() const;
    void setNotificationSounds(bool on);
    bool announceCompletions() const;
    void setAnnounceCompletions(bool on);
    bool bannersSwitchEnabled() const;
    bool soundsSwitchEnabled() const;
    bool computerControlEnabled() const;
    void setComputerControlEnabled(bool on);
    QString noteStatus() const;
    bool deleting() const { return m_deleting; }
    QString wallpaperFileName() const;
    QString aboutText() const;

    // The sheet came on screen: every state starts from its first value and the
    // permissions are polled.
    Q_INVOKABLE void appear();
    // The sheet left the screen: polling, the key check and recording stop.
    Q_INVOKABLE void disappear();
    // The deletion dialog's destructive button.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void chooseWallpaper();
    Q_INVOKABLE void useBuiltInWallpaper();

Q_SIGNALS:
    void sheetChanged();
    void settingsChanged();
    void notificationStateChanged();

private:
    void finishDelete(bool deleted);

    SettingsStore& m_settings;
    UserDefaults& m_defaults;
    ErrorCenter& m_errors;
    PermissionsManager& m_permissions;
    QPointer<AgentAttentionNotifier> m_notifier;
    Sections m_sections;
    Actions m_actions;

    bool m_analyticsOptOut = true;
    int m_memoryNoteCount = 0;
    bool m_deleting = false;
};

}  // namespace qm
