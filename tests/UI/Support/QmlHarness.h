#pragma once

#include <functional>
#include <memory>

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Platform/PowerManagement.h"
#include "PlatformFakes/InMemoryClipboard.h"
#include "Remote/Bridge/RemoteBridgeServices.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Settings/ApiKeySectionModel.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/OnboardingViewModel.h"
#include "UI/Settings/SettingsSheetModel.h"
#include "UI/Settings/UpdateStatusModel.h"
#include "UI/Settings/VoiceSectionModel.h"

class QQmlEngine;
class QQmlComponent;
class QQuickItem;
class QQuickWindow;

namespace qm {

class AgentAttentionNotifier;
class AgentAttentionCenter;
class AttentionViewModel;
class TerminalTaskRegistry;
class AgentChatManager;
class AppState;
class CanvasStore;
class CanvasToolbarModel;
class CanvasViewModel;
class Env;
class ErrorCenter;
class InMemorySecretStore;
class InMemoryUserDefaults;
class PermissionsManager;
class PermissionsViewModel;
class ProviderLimitCenter;
class RecordingDesktopNotifications;
class ReliabilitySectionModel;
class RemoteControlService;
class RemotePhoneSectionModel;
class ReportSheetModel;
class RequestMetricsStore;
class ScriptedFilePicker;
class ReportCenter;
class RootViewModel;
class SettingsStore;
class SimulatedSystemPermissions;
class TerminalItemRegistry;
class TerminalManager;
class ToastListModel;
class UpdatePublication;
class UsageStore;
class UserDefaults;
class WallpaperModel;
class ScriptedFolderPicker;
class WorkspaceGalleryModel;
class WorkspaceStore;

// The items named `objectName` in the tree from `root` (itself included), depth first.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName);
// The first of them, or null.
QQuickItem* itemNamed(QQuickItem* root, const QString& objectName);

// Real stores in a temporary folder with a manual clock, their view models, and a
// fresh QML engine with its own window for each test. Views are loaded from the
// application's QML module by file name and found by objectName; input goes through
// real mouse, key and wheel events on the window. Animations end at once unless the
// test asks for full motion (and steps Qt's animation clock itself).
class QmlHarness {
public:
    enum class Motion { reduced, full };

    explicit QmlHarness(Motion motion = Motion::reduced);
    ~QmlHarness();

    // Loads qrc:/Quillmere/UI/<file> as the window's content, sized to the window.
    QQuickItem* load(const QString& file, QSize size = QSize(1600, 1000));
    // Loads QML text as if it were a file of the module, so the module's views are in scope.
    QQuickItem* loadInline(const QByteArray& qml, QSize size = QSize(400, 300));
    QQuickItem* root() const { return m_root; }
    QQuickWindow* window() const { return m_window.get(); }

    // Lets bindings, polish and layout settle.
    void settle();
    // Advances the manual clock 100 ms at a time and settles until `done` holds, for
    // at most 30 s of real time (real processes, such as a card's shell, keep their own).
    bool runUntil(const std::function<bool()>& done);
    QQuickItem* find(const QString& objectName) const;
    QList<QQuickItem*> findAll(const QString& objectName) const;
    // The item's rectangle in window coordinates.
    QRectF sceneRect(const QQuickItem* item) const;

    // Scrolls the nearest flickable holding `item` until the item is in view.
    void reveal(const QQuickItem* item);
    void click(const QQuickItem* item, Qt::KeyboardModifiers modifiers = {});
    void clickAt(QPointF windowPoint, Qt::KeyboardModifiers modifiers = {});
    void doubleClickAt(QPointF windowPoint);
    void key(int key, Qt::KeyboardModifiers modifiers = {});
    // Presses at `from`, moves to `to` in steps and releases there.
    void drag(QPointF from, QPointF to);
    // One wheel event at a window point; `angleDelta` in eighths of a degree.
    void wheel(QPointF windowPoint, QPoint angleDelta, Qt::KeyboardModifiers modifiers = {});
    QImage grab();
    // Saves `area` of the window as <name>.png in the folder QM_UI_SCREENSHOT_DIR
    // names, for a person to look at; does nothing when it is not set.
    void saveScreenshotIfAsked(const QString& name, QRect area);

    QTemporaryDir home;
    ManualClock clock;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ErrorCenter> errors;
    // The user defaults of this test alone: a temporary settings file.
    std::unique_ptr<UserDefaults> userDefaults;
    std::unique_ptr<SettingsStore> settings;
    // Where reports go: a test that sends one points the defaults at its fake service
    // and keeps an installation token here.
    std::shared_ptr<InMemoryUserDefaults> reportDefaults;
    std::shared_ptr<InMemorySecretStore> reportSecrets;
    std::unique_ptr<ReportCenter> reports;
    // The update center's publication as the test sets it, shown as Quillmere 1.4 (build
    // 230) runs: a check and an install go to what the test fills in here; opening the
    // settings shows the sheet, as in the application.
    std::unique_ptr<UpdatePublication> updatePublication;
    UpdateStatusModel::Commands updateCommands;
    std::unique_ptr<UpdateStatusModel> updateStatus;
    std::unique_ptr<TerminalManager> terminals;
    std::unique_ptr<WorkspaceStore> workspaces;
    std::unique_ptr<AgentChatManager> chats;
    std::unique_ptr<CanvasStore> canvas;
    std::unique_ptr<RootViewModel> rootModel;
    std::unique_ptr<ToastListModel> toasts;
    std::unique_ptr<CanvasViewModel> canvasModel;
    // The sessions' terminal items, as the application hands them to card hosts.
    std::unique_ptr<TerminalItemRegistry> terminalItems;
    std::unique_ptr<CanvasToolbarModel> toolbar;
    // The desktop's permissions and notifications as the test sets them.
    std::shared_ptr<SimulatedSystemPermissions> systemPermissions;
    std::shared_ptr<InMemoryUserDefaults> permissionDefaults;
    std::unique_ptr<PermissionsManager> permissions;
    std::shared_ptr<RecordingDesktopNotifications> notifications;
    std::unique_ptr<AgentAttentionNotifier> notifier;
    std::unique_ptr<PermissionsViewModel> permissionsModel;
    QList<QUrl> openedSettingsAddresses;
    // What the toolbar's Add menu does with an agent; none does nothing.
    std::function<void(AgentKind)> openAgent;
    // How often the views asked for a capture of the canvas with its drawings.
    int canvasCaptures = 0;
    // What a capture of the screen the views ask for does; none does nothing.
    std::function<void()> screenCapture;
    // What onboarding does; the test fills in what it needs before loading a view.
    OnboardingViewModel::Actions onboardingActions;
    std::unique_ptr<OnboardingViewModel> onboarding;
    std::unique_ptr<ProviderLimitCenter> limits;
    // The pill over a voice session the test scripts through `hudVoice`.
    VoiceHudViewModel::Voice hudVoice;
    // Where the pill copies to; the system clipboard unless a test replaces it.
    VoiceHudViewModel::PasteboardWriter hudPasteboard = VoiceHudViewModel::writeSystemPasteboard;
    std::unique_ptr<VoiceHudViewModel> hud;
    // The settings sheet over real usage and request stores in the temporary folder;
    // what it asks of the rest of the application goes to what the test fills in here.
    std::unique_ptr<UsageStore> usage;
    std::unique_ptr<RequestMetricsStore> requestMetrics;
    VoiceSectionModel::Voice settingsVoice;
    QStringList recognitionLocales{QStringLiteral("en-US")};
    std::unique_ptr<VoiceSectionModel> voiceSection;
    HotkeyRecorder::Rebind rebindHotkey;
    std::unique_ptr<HotkeyRecorder> hotkeyRecorder;
    ApiKeySectionModel::Actions apiKeyActions;
    std::unique_ptr<ApiKeySectionModel> apiKeySection;
    std::unique_ptr<ReliabilitySectionModel> reliabilitySection;
    // Phone remote control over a keyring in memory, listening on loopback only (any free
    // port) and reaching no relay; a test that switches it on fills in what its bridge
    // works with. The section copies to `phoneClipboard`.
    std::shared_ptr<InMemorySecretStore> remoteSecrets;
    NullPowerManagement remotePower;
    std::function<RemoteBridgeServices()> remoteBridgeServices;
    std::unique_ptr<RemoteControlService> remoteControl;
    InMemoryClipboard phoneClipboard;
    std::unique_ptr<RemotePhoneSectionModel> phoneSection;
    SettingsSheetModel::Actions settingsActions;
    std::unique_ptr<SettingsSheetModel> settingsSheet;
    // The report sheet's files: the test queues the user's choices.
    std::unique_ptr<ScriptedFilePicker> reportFiles;
    std::unique_ptr<ReportSheetModel> reportSheet;
    // A real attention center over the terminals, fed by their task registry.
    std::unique_ptr<TerminalTaskRegistry> taskRegistry;
    std::unique_ptr<AgentAttentionCenter> attentionCenter;
    std::unique_ptr<AttentionViewModel> attention;
    // The background over the settings' wallpaper path and the canvas's hold.
    std::unique_ptr<WallpaperModel> wallpaper;
    // The gallery over the real stores: its folder panel answers what the test queues,
    // switches and deletes are the canvas store's own, reveals are noted here.
    std::unique_ptr<ScriptedFolderPicker> galleryFolders;
    QStringList revealedFolders;
    std::unique_ptr<WorkspaceGalleryModel> gallery;
    std::unique_ptr<Env> env;

private:
    QQuickItem* show(QQmlComponent& component, const QString& name, QSize size);

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
};

}  // namespace qm
