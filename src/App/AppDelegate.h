#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include "UI/Window/IncubationPacer.h"
#include "UI/Window/MenuCommands.h"

class QQmlApplicationEngine;

namespace qm {

class ApiKeySectionModel;
class AppServices;
class Clipboard;
class CanvasToolbarModel;
class CanvasViewModel;
class Env;
class HotkeyRecorder;
class OnboardingViewModel;
class PermissionsViewModel;
class QuickFilePicker;
class QuickFileSaver;
class QuickFolderPicker;
class RelocationOfferModel;
class RelocationOfferWindow;
class ReliabilitySectionModel;
class RemotePhoneSectionModel;
class ReportSheetModel;
class RootViewModel;
class SettingsSheetModel;
class TerminalItemRegistry;
class ToastListModel;
class UpdateStatusModel;
class VoiceHudViewModel;
class AttentionViewModel;
class UserDefaults;
class VoiceSectionModel;
class GnomeMotionPreference;
class WallpaperModel;
class WorkspaceGalleryModel;
class WindowFrameAutosave;

// Finishes the launch once (services booted, then the main window with its menu)
// and forwards termination to the services. The menu's commands and the
// window-wide shortcuts land here.
class AppDelegate : public MenuCommands {
    Q_OBJECT
public:
    using ServicesProvider = std::function<AppServices&()>;

    static constexpr QSize mainWindowSize{1440, 900};
    static constexpr QSize mainWindowMinimumSize{980, 640};
    static inline const QString frameAutosaveName = QStringLiteral("QuillmereMain");
    // When the services the first frame does not need start at the latest, drawn or not.
    static constexpr std::chrono::milliseconds latestServicesStart{2000};
    static inline const QString mainWindowSource = QStringLiteral("qrc:/Quillmere/UI/Main.qml");

    // The shortcuts handled ahead of the menu while the application is ready.
    enum class MonitoredShortcut { captureScreenshot, tileNodes, toggleAgentUpdates, zoomToFit };

    // `defaults` keeps the window frame; without one the user's own file is used.
    explicit AppDelegate(ServicesProvider services, std::shared_ptr<UserDefaults> defaults = nullptr,
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Closing the main window quits the application.
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // Shuts the services down if they were booted; a second call does nothing, so
    // the signal fallback and the normal quit path never run shutdown twice.
    void applicationWillTerminate();
    void bringToFront();
    // The desktop's own voice shortcut (a GNOME custom shortcut running the voice command):
    // the toggle a tap of the voice shortcut makes, once the services are up.
    void toggleVoiceFromDesktopShortcut();
    // The desktop's voice shortcut started this process: voice starts once the services are
    // up, as it would have in a running one.
    void toggleVoiceOnceStarted();

    bool didBootstrapServices() const { return m_didBootstrapServices; }
    QQuickWindow* window() const { return m_window.data(); }

    // Which monitored shortcut a key press is: Shift-Ctrl with S, T or A, or Ctrl
    // with 0, exactly; other modifiers held make it no shortcut of ours.
    static std::optional<MonitoredShortcut> monitoredShortcut(Qt::KeyboardModifiers modifiers, int key);

    void openSettings() override;
    void captureScreenshot() override;
    void zoomToFit() override;
    void tileNodes() override;
    void toggleAgentUpdates() override;
    void reportIssue() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The move offer of a bundle started outside both install folders; the launch goes
    // on once it is answered, or the application quits for the moved copy.
    void offerRelocation();
    void finishRelocationOffer(bool relaunchElsewhere);
    void finishMainLaunch();
    void installShortcutMonitor();
    void prepareQmlEngine();
    void openMainWindow();
    // The update center as the toolbar, the gallery and the settings show it; after the
    // toolbar's and the gallery's models, before the settings sheet's.
    void makeUpdateStatus();
    // The settings sheet's models over the services; before the engine's env.
    void makeSettingsModels();
    QCoro::Task<std::optional<QString>> chooseWallpaper();
    void startServicesAfterFirstFrame();
    void perform(MonitoredShortcut shortcut);

    ServicesProvider m_services;
    std::shared_ptr<UserDefaults> m_defaults;
    // Declared in this order so that the window goes before the models it shows.
    std::unique_ptr<RootViewModel> m_rootModel;
    std::unique_ptr<ToastListModel> m_toasts;
    std::unique_ptr<CanvasViewModel> m_canvasModel;
    // Before the models that show it, so that it goes after them.
    std::unique_ptr<UpdateStatusModel> m_updateStatus;
    std::unique_ptr<CanvasToolbarModel> m_toolbarModel;
    std::unique_ptr<PermissionsViewModel> m_permissionsModel;
    std::unique_ptr<OnboardingViewModel> m_onboardingModel;
    std::unique_ptr<VoiceHudViewModel> m_hudModel;
    std::unique_ptr<VoiceSectionModel> m_voiceSection;
    std::unique_ptr<HotkeyRecorder> m_hotkeyRecorder;
    std::unique_ptr<ApiKeySectionModel> m_apiKeySection;
    std::unique_ptr<ReliabilitySectionModel> m_reliabilitySection;
    std::unique_ptr<Clipboard> m_phoneClipboard;
    std::unique_ptr<RemotePhoneSectionModel> m_phoneSection;
    std::unique_ptr<SettingsSheetModel> m_settingsSheet;
    std::unique_ptr<ReportSheetModel> m_reportSheet;
    std::unique_ptr<AttentionViewModel> m_attentionModel;
    std::unique_ptr<GnomeMotionPreference> m_motionPreference;
    std::unique_ptr<WallpaperModel> m_wallpaperModel;
    std::unique_ptr<WorkspaceGalleryModel> m_galleryModel;
    std::unique_ptr<Env> m_env;
    std::unique_ptr<TerminalItemRegistry> m_terminalItems;
    std::unique_ptr<QuickFolderPicker> m_folderPicker;
    std::unique_ptr<QuickFilePicker> m_filePicker;
    std::unique_ptr<QuickFileSaver> m_fileSaver;
    // Paces the engine's asynchronous building; outlives the engine.
    IncubationPacer m_incubationPacer;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<RelocationOfferModel> m_relocationOffer;
    // Goes before the model it shows.
    QPointer<RelocationOfferWindow> m_relocationWindow;
    std::unique_ptr<WindowFrameAutosave> m_frameAutosave;
    QPointer<QQuickWindow> m_window;
    bool m_didBootstrapServices = false;
    bool m_didFinishMainLaunch = false;
    bool m_didShutDownServices = false;
    bool m_didStartServicesAfterFirstFrame = false;
    bool m_togglesVoiceOnceStarted = false;
};

}  // namespace qm
