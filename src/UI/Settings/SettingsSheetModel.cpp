#include "UI/Settings/SettingsSheetModel.h"

#include <chrono>

#include <QFileInfo>
#include <QVariantMap>

#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/AppShell/TerminalPresentationMode.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/Toast.h"
#include "Core/Stores/MakerService.h"
#include "Platform/UserDefaults.h"
#include "UI/Settings/ApiKeySectionModel.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/ReliabilitySectionModel.h"
#include "UI/Settings/RemotePhoneSectionModel.h"

namespace qm {

namespace {

constexpr std::chrono::seconds kSheetToastSeconds{6};
constexpr std::chrono::seconds kSheetErrorToastSeconds{9};

QVariantMap sheetShortcutRow(const QString& keys, const QString& description) {
    return {{QStringLiteral("keys"), keys}, {QStringLiteral("description"), description}};
}

}  // namespace

SettingsSheetModel::SettingsSheetModel(SettingsStore& settings, UserDefaults& defaults, ErrorCenter& errors,
                                       PermissionsManager& permissions, AgentAttentionNotifier* notifier,
                                       Sections sections, Actions actions, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_defaults(defaults),
      m_errors(errors),
      m_permissions(permissions),
      m_notifier(notifier),
      m_sections(sections),
      m_actions(std::move(actions)) {
    for (const auto signal :
         {&SettingsStore::hotkeyDisplayChanged, &SettingsStore::screenshotHotkeyDisplayChanged,
          &SettingsStore::pushToTalkChanged, &SettingsStore::autoImportScreenshotsChanged,
          &SettingsStore::defaultAgentPresentationChanged, &SettingsStore::agentAttentionCardsEnabledChanged,
          &SettingsStore::notifyOnAgentFinishedChanged, &SettingsStore::agentNotificationBannersEnabledChanged,
          &SettingsStore::agentNotificationSoundsEnabledChanged, &SettingsStore::announceAgentTaskCompletionChanged,
          &SettingsStore::computerControlEnabledChanged, &SettingsStore::wallpaperVideoPathChanged}) {
        connect(&m_settings, signal, this, &SettingsSheetModel::settingsChanged);
    }
    connect(&m_settings, &SettingsStore::agentNotificationBannersEnabledChanged, this,
            &SettingsSheetModel::notificationStateChanged);
    if (m_notifier) {
        connect(m_notifier.data(), &AgentAttentionNotifier::authorizationChanged, this,
                &SettingsSheetModel::notificationStateChanged);
    }
}

SettingsSheetModel::~SettingsSheetModel() = default;

void SettingsSheetModel::appear() {
    // An absent key means not sharing, as the analytics sender reads it.
    m_analyticsOptOut = m_defaults.contains(analyticsOptOutKey) ? m_defaults.boolValue(analyticsOptOutKey) : true;
    m_memoryNoteCount = m_actions.noteCount ? m_actions.noteCount() : 0;
    if (m_sections.apiKey) m_sections.apiKey->appear();
    if (m_sections.reliability) m_sections.reliability->collapse();
    if (m_sections.phone) m_sections.phone->appear();
    m_permissions.startPolling();
    if (m_notifier) m_notifier->refreshAuthorization();
    Q_EMIT sheetChanged();
}

void SettingsSheetModel::disappear() {
    m_permissions.stopPolling();
    if (m_sections.apiKey) m_sections.apiKey->disappear();
    if (m_sections.hotkey) m_sections.hotkey->stopRecording();
}

QString SettingsSheetModel::analyticsCaption() const {
    // Only a build given the maker's address has a service to count for.
    if (!MakerService::endpoint(&m_defaults, QStringLiteral("/api/events"), false))
        return QStringLiteral("This build has no analytics service: nothing is counted or sent, on or off.");
    return QStringLiteral(
        "Off by default. If enabled: counts only — feature names and session counts, keyed to a SHA-256 device "
        "pseudonym. Never your voice, transcripts, or content.");
}

void SettingsSheetModel::setAnalyticsSharing(bool share) {
    m_analyticsOptOut = !share;
    m_defaults.set(analyticsOptOutKey, !share);
    Q_EMIT sheetChanged();
}

QVariantList SettingsSheetModel::shortcutRows() const {
    return {
        // Whether another app hears these depends on the desktop letting Quillmere hold them.
        sheetShortcutRow(m_settings.hotkeyDisplay(),
                         QStringLiteral("Talk to Quillmere (where the desktop lets it hold the key)")),
        sheetShortcutRow(m_settings.screenshotHotkeyDisplay(),
                         QStringLiteral("Capture screenshot (where the desktop lets it hold the key)")),
        sheetShortcutRow(QStringLiteral("Ctrl+Shift+S"), QStringLiteral("Capture screenshot (inside Quillmere)")),
        sheetShortcutRow(QStringLiteral("Ctrl+Shift+T"), QStringLiteral("Tile all nodes side by side")),
        sheetShortcutRow(QStringLiteral("Ctrl+0"), QStringLiteral("Zoom to fit everything")),
        sheetShortcutRow(QStringLiteral("Ctrl+Shift+A"), QStringLiteral("Show agent updates")),
        sheetShortcutRow(QStringLiteral("Ctrl+,"), QStringLiteral("Open Settings")),
        sheetShortcutRow(QStringLiteral("Ctrl+Shift+C / Ctrl+Shift+V"), QStringLiteral("Copy / paste in terminals")),
    };
}

bool SettingsSheetModel::pushToTalk() const { return m_settings.pushToTalk(); }
void SettingsSheetModel::setPushToTalk(bool on) { m_settings.setPushToTalk(on); }
bool SettingsSheetModel::autoImportScreenshots() const { return m_settings.autoImportScreenshots(); }
void SettingsSheetModel::setAutoImportScreenshots(bool on) { m_settings.setAutoImportScreenshots(on); }
QString SettingsSheetModel::agentPresentation() const { return rawValue(m_settings.defaultAgentPresentation()); }

void SettingsSheetModel::setAgentPresentation(const QString& mode) {
    if (const auto parsed = terminalPresentationModeFromRawValue(mode)) m_settings.setDefaultAgentPresentation(*parsed);
}

bool SettingsSheetModel::attentionCards() const { return m_settings.agentAttentionCardsEnabled(); }
void SettingsSheetModel::setAttentionCards(bool on) { m_settings.setAgentAttentionCardsEnabled(on); }
bool SettingsSheetModel::notifyOnFinished() const { return m_settings.notifyOnAgentFinished(); }
void SettingsSheetModel::setNotifyOnFinished(bool on) { m_settings.setNotifyOnAgentFinished(on); }
bool SettingsSheetModel::notificationBanners() const { return m_settings.agentNotificationBannersEnabled(); }
void SettingsSheetModel::setNotificationBanners(bool on) { m_settings.setAgentNotificationBannersEnabled(on); }
bool SettingsSheetModel::notificationSounds() const { return m_settings.agentNotificationSoundsEnabled(); }

void SettingsSheetModel::setNotificationSounds(bool on) {
    m_settings.setAgentNotificationSoundsEnabled(on);
    if (on && m_notifier) m_notifier->requestSoundAuthorization();
}

bool SettingsSheetModel::announceCompletions() const { return m_settings.announceAgentTaskCompletion(); }
void SettingsSheetModel::setAnnounceCompletions(bool on) { m_settings.setAnnounceAgentTaskCompletion(on); }

bool SettingsSheetModel::bannersSwitchEnabled() const {
    return !m_notifier || m_notifier->authorization() != AgentAttentionNotifier::Authorization::denied;
}

bool SettingsSheetModel::soundsSwitchEnabled() const {
    return m_settings.agentNotificationBannersEnabled() && bannersSwitchEnabled();
}

bool SettingsSheetModel::computerControlEnabled() const { return m_settings.computerControlEnabled(); }
void SettingsSheetModel::setComputerControlEnabled(bool on) { m_settings.setComputerControlEnabled(on); }

QString SettingsSheetModel::noteStatus() const {
    if (m_memoryNoteCount == 0) return QStringLiteral("No notes yet");
    return QString::number(m_memoryNoteCount) + QStringLiteral(" note") +
           (m_memoryNoteCount == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" stored");
}

QString SettingsSheetModel::wallpaperFileName() const {
    const QString path = m_settings.wallpaperVideoPath();
    return path.isEmpty() ? QString() : QFileInfo(path).fileName();
}

QString SettingsSheetModel::aboutText() const {
    const QString version = m_actions.version.isEmpty() ? QStringLiteral("development") : m_actions.version;
    return QStringLiteral("Quillmere ") + version +
           QStringLiteral(
               " — voice-orchestrated computer canvas.\nQuillmere's own echo suppressor, fed with what it "
               "plays and with other applications' sound, keeps assistant and media output out of the "
               "conversation.");
}

namespace {

QCoro::Task<void> runLocalDataDeletion(QPointer<SettingsSheetModel> self, std::function<QCoro::Task<bool>()> deleteAll,
                                       std::function<void(SettingsSheetModel&, bool)> finish) {
    const bool deleted = co_await deleteAll();
    if (self) finish(*self, deleted);
}

QCoro::Task<void> runWallpaperChoice(QPointer<SettingsSheetModel> self,
                                     std::function<QCoro::Task<std::optional<QString>>()> choose,
                                     QPointer<SettingsStore> settings) {
    const std::optional<QString> path = co_await choose();
    if (!self || !settings || !path || path->isEmpty()) co_return;
    settings->setWallpaperVideoPath(*path);
}

}  // namespace

void SettingsSheetModel::confirmDelete() {
    if (m_deleting || !m_actions.deleteAllLocalData) return;
    m_deleting = true;
    Q_EMIT sheetChanged();
    runLocalDataDeletion(QPointer<SettingsSheetModel>(this), m_actions.deleteAllLocalData,
                         [](SettingsSheetModel& model, bool deleted) { model.finishDelete(deleted); });
}

void SettingsSheetModel::finishDelete(bool deleted) {
    m_deleting = false;
    // Read again rather than assumed gone: after a failure the notes may remain.
    m_memoryNoteCount = m_actions.noteCount ? m_actions.noteCount() : 0;
    if (m_sections.reliability) m_sections.reliability->collapse();
    if (deleted) {
        m_errors.post(Toast::make(ToastStyle::success, QStringLiteral("Conversation data deleted"),
                                  QStringLiteral("Local text activity, captions, notes, learned habits, and action "
                                                 "receipts were removed.")),
                      kSheetToastSeconds);
    } else {
        m_errors.post(Toast::make(ToastStyle::error, QStringLiteral("Some data could not be deleted"),
                                  QStringLiteral("Close other copies of Quillmere and try again.")),
                      kSheetErrorToastSeconds);
    }
    Q_EMIT sheetChanged();
}

void SettingsSheetModel::chooseWallpaper() {
    if (!m_actions.chooseWallpaper) return;
    runWallpaperChoice(QPointer<SettingsSheetModel>(this), m_actions.chooseWallpaper,
                       QPointer<SettingsStore>(&m_settings));
}

void SettingsSheetModel::useBuiltInWallpaper() { m_settings.setWallpaperVideoPath(QString()); }

}  // namespace qm
