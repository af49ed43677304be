#include "App/AppDelegate.h"

#include <chrono>
#include <ctime>
#include <utility>

#include <QColor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include "App/AppServices.h"
#include "App/Canvas/CanvasCaptures.h"
#include "App/ProductLinks.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/DesktopLinks.h"
#include "App/Shell/GlobalShortcuts.h"
#include "App/Shell/LaunchPhase.h"
#include "App/Shell/LocalDataDeletion.h"
#include "App/Shell/OnDeviceLanguage.h"
#include "App/Shell/OnDeviceSpeech.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Browser/Engine/BrowserEngine.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Store/ManualTerminalAgentInstallCoordinator.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/LocalRecords.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Update/ApplicationRelocator.h"
#include "Core/Update/BundleInfo.h"
#include "Core/Update/InstallLocations.h"
#include "Core/Update/ReleaseTrust.h"
#include "Core/Update/UpdateCenter.h"
#include "Foundation/Runtime/Logging.h"
#include "Platform/AudioBackend.h"
#include "Platform/Linux/GnomeMotionPreference.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "Platform/Linux/QtClipboard.h"
#include "Platform/SystemPermissions.h"
#include "Remote/Service/RemoteControlService.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "UI/Browser/WebEngineEnvironment.h"
#include "UI/Browser/WebPagesModule.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Canvas/WorkspaceActions.h"
#include "UI/Hud/AttentionViewModel.h"
#include "UI/Hud/VoiceHudViewModel.h"
#include "UI/Settings/ApiKeySectionModel.h"
#include "UI/Settings/HotkeyRecorder.h"
#include "UI/Settings/OnboardingViewModel.h"
#include "UI/Settings/PermissionsViewModel.h"
#include "UI/Settings/ReliabilitySectionModel.h"
#include "UI/Settings/RemotePairingCodeProvider.h"
#include "UI/Settings/RemotePhoneSectionModel.h"
#include "UI/Settings/SettingsSheetModel.h"
#include "UI/Settings/UpdateStatusModel.h"
#include "UI/Settings/VoiceSectionModel.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/Env.h"
#include "UI/Window/QuickFilePicker.h"
#include "UI/Window/QuickFileSaver.h"
#include "UI/Window/QuickFolderPicker.h"
#include "UI/Window/RelocationOfferModel.h"
#include "UI/Window/RelocationOfferWindow.h"
#include "UI/Window/ReportSheetModel.h"
#include "UI/Window/RootViewModel.h"
#include "UI/Window/ToastListModel.h"
#include "UI/Window/WallpaperModel.h"
#include "UI/Window/WindowFrameAutosave.h"
#include "UI/Window/WindowSceneSetup.h"
#include "UI/Window/WorkspaceGalleryModel.h"
#include "Voice/Speech/Linux/PocketsphinxSpeechRecognizer.h"

QM_LOGGING_CATEGORY(lcDelegate, "delegate")

namespace qm {

namespace {

qint64 bootMilliseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// When this program began to run: static initialisation, before main and after
// the libraries are loaded. Not the process's start time in /proc: a launcher that
// execs the program (scripts/run builds it first) began that process long before.
const qint64 programStartMilliseconds = bootMilliseconds();

// Milliseconds since this program began to run; -1 when the clock cannot tell.
qint64 millisecondsSinceProgramStart() {
    const qint64 now = bootMilliseconds();
    if (now < 0 || programStartMilliseconds < 0) return -1;
    return now - programStartMilliseconds;
}

}  // namespace

AppDelegate::AppDelegate(ServicesProvider services, std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : MenuCommands(parent),
      m_services(std::move(services)),
      m_defaults(defaults ? std::move(defaults) : std::make_shared<QSettingsUserDefaults>()) {}

AppDelegate::~AppDelegate() {
    // Before the offer's model, which its view still reads.
    delete m_relocationWindow.data();
    // Pages live in the QML engine that goes with this object: no card makes one after it.
    BrowserEngine::installFactory({});
}

namespace {

// The running copy as the move sees it.
ApplicationRelocator::Services relocationServices() {
    const BundleInfo& bundle = BundleInfo::running();
    return ApplicationRelocator::Services{.locations = InstallLocations::forCurrentUser(),
                                          .runningBundle = bundle.bundlePath,
                                          .runningIdentifier = bundle.identifier,
                                          .trust = builtInReleaseConfiguration().trust,
                                          .processId = QCoreApplication::applicationPid()};
}

}  // namespace

void AppDelegate::applicationDidFinishLaunching() {
    // A build tree is no bundle: it is never offered the move.
    if (ApplicationRelocator::shouldOfferRelocation(relocationServices())) {
        offerRelocation();
        return;
    }
    finishMainLaunch();
}

void AppDelegate::offerRelocation() {
    if (m_relocationOffer) return;
    const ApplicationRelocator::Services relocation = relocationServices();
    const InstallLocations& locations = relocation.locations;
    const QString folder =
        locations.displayPath(QFileInfo(ApplicationRelocator::preferredDestination(locations)).path());
    RelocationOfferModel::Actions actions;
    actions.install = [relocation] { return ApplicationRelocator::installCurrentApplication(relocation); };
    actions.scheduleRelaunch = [relocation](const QString& destination) {
        return ApplicationRelocator::scheduleRelaunch(relocation, destination);
    };
    m_relocationOffer = std::make_unique<RelocationOfferModel>(folder, locations.placesText(), std::move(actions));
    connect(m_relocationOffer.get(), &RelocationOfferModel::finished, this,
            [this](RelocationOfferModel::Outcome outcome) {
                finishRelocationOffer(outcome == RelocationOfferModel::Outcome::relaunchThere);
            });
    m_relocationWindow = new RelocationOfferWindow(*m_relocationOffer, this);
    // The offer is the only window until it is answered: closing it must not quit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    if (!m_relocationWindow->show()) finishRelocationOffer(false);
}

void AppDelegate::finishRelocationOffer(bool relaunchElsewhere) {
    if (m_relocationWindow) {
        m_relocationWindow->hide();
        // Its view is still handling the click that answered it.
        m_relocationWindow->deleteLater();
    }
    if (relaunchElsewhere) {
        // Nothing has started yet; the helper reopens the moved copy once this process is gone.
        QCoreApplication::quit();
        return;
    }
    finishMainLaunch();
}

void AppDelegate::finishMainLaunch() {
    if (m_didFinishMainLaunch) return;
    m_didFinishMainLaunch = true;
    // Before the canvas restores: its browser cards take their pages from this engine.
    prepareQmlEngine();
    m_services().bootstrapForFirstFrame();
    m_didBootstrapServices = true;
    installShortcutMonitor();
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    openMainWindow();
    // A window that is never drawn (hidden at once, nothing to show it on) must not
    // keep the rest of the services off for good.
    QTimer::singleShot(latestServicesStart, this, &AppDelegate::startServicesAfterFirstFrame);
}

void AppDelegate::startServicesAfterFirstFrame() {
    if (!m_didBootstrapServices || m_didShutDownServices || m_didStartServicesAfterFirstFrame) return;
    m_didStartServicesAfterFirstFrame = true;
    m_services().startAfterFirstFrame();
    if (std::exchange(m_togglesVoiceOnceStarted, false)) toggleVoiceFromDesktopShortcut();
}

void AppDelegate::toggleVoiceOnceStarted() {
    if (m_didStartServicesAfterFirstFrame) {
        toggleVoiceFromDesktopShortcut();
        return;
    }
    m_togglesVoiceOnceStarted = true;
}

void AppDelegate::installShortcutMonitor() {
    // Application-wide, so it sees key presses before the menu's shortcuts do.
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
}

namespace {

// The toolbar's workspace commands: an error sentence, or the restore's warnings.
QCoro::Task<std::expected<QStringList, QString>> switchWorkspace(CanvasStore& canvas, QUuid id) {
    const auto switched = co_await canvas.switchWorkspace(id);
    if (!switched) co_return std::unexpected(describe(switched.error()));
    if (!switched->switched)
        co_return std::unexpected(QStringLiteral("Another workspace is still opening. Try again in a moment."));
    co_return switched->warnings;
}

QCoro::Task<std::expected<QStringList, QString>> deleteWorkspace(CanvasStore& canvas, QUuid id) {
    const auto deleted = co_await canvas.deleteWorkspace(id);
    if (!deleted) co_return std::unexpected(describe(deleted.error()));
    co_return *deleted;
}

QCoro::Task<std::optional<QString>> noFolderChosen() { co_return std::nullopt; }

// The views start these and never wait for them: the center reports through its
// publication. Each runs on after the press, for as long as the center lives.
QCoro::Task<void> runVisibleUpdateCheck(QPointer<UpdateCenter> center) {
    if (!center) co_return;
    auto checking = center->check(UpdateCenter::CheckMode::visible);
    co_await checking;
}

QCoro::Task<void> runUpdateInstall(QPointer<UpdateCenter> center) {
    if (!center) co_return;
    auto installing = center->downloadAndInstall();
    co_await installing;
}

// Videos (MPEG-4, QuickTime and the other common containers) and any image the
// wallpaper can show.
const QStringList kWallpaperNameFilters = {
    QStringLiteral("Videos and images (*.mp4 *.m4v *.mov *.webm *.mkv *.avi *.png *.jpg *.jpeg *.heic *.gif *.tiff "
                   "*.webp *.bmp)"),
    QStringLiteral("Videos (*.mp4 *.m4v *.mov *.webm *.mkv *.avi)"),
    QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.gif *.tiff *.webp *.bmp)"),
};

// Where the pickers open: the folder of the workspace shown now.
std::function<QString()> activeWorkspaceFolder(WorkspaceStore& workspaces) {
    return [store = QPointer<WorkspaceStore>(&workspaces)] {
        if (!store) return QString();
        const auto active = store->activeWorkspace();
        return active ? active->folderPath : QString();
    };
}

}  // namespace

void AppDelegate::prepareQmlEngine() {
    if (m_engine) return;
    m_engine = std::make_unique<QQmlApplicationEngine>();
    // Before the window exists, which would otherwise give the engine its own controller.
    m_engine->setIncubationController(&m_incubationPacer);
    // Browser cards made from here on show their pages in this engine, where pages can run:
    // as root Chromium would end the whole application at the first page.
    if (const std::optional<QString> reason = WebEngineEnvironment::pagesUnavailableReason()) {
        BrowserEngine::installUnavailable(*reason);
    } else {
        BrowserEngine::installFactory(WebPagesModule::factory(*m_engine));
    }
}

void AppDelegate::openMainWindow() {
    AppServices& services = m_services();
    prepareQmlEngine();
    m_folderPicker = std::make_unique<QuickFolderPicker>(*m_engine, activeWorkspaceFolder(services.workspaces()));
    services.setWorkspaceFolderChooser(
        [delegate = QPointer<AppDelegate>(this)]() -> QCoro::Task<std::optional<QString>> {
            if (!delegate || !delegate->m_folderPicker) return noFolderChosen();
            return delegate->m_folderPicker->chooseFolder();
        });
    m_rootModel = std::make_unique<RootViewModel>(services.state(), services.errors(), &services.workspaces(),
                                                  &services.settings(), &services.reports());
    m_toasts = std::make_unique<ToastListModel>(services.errors());
    m_filePicker = std::make_unique<QuickFilePicker>(*m_engine, activeWorkspaceFolder(services.workspaces()));
    m_canvasModel = std::make_unique<CanvasViewModel>(services.canvas(), m_filePicker.get());
    m_canvasModel->setConversationCatalog(&services.conversationCatalog());
    m_fileSaver = std::make_unique<QuickFileSaver>(*m_engine);
    m_canvasModel->setFileSaver(m_fileSaver.get());
    CanvasToolbarModel::Actions toolbarActions;
    toolbarActions.switchWorkspace = [this](QUuid id) { return switchWorkspace(m_services().canvas(), id); };
    toolbarActions.deleteWorkspace = [this](QUuid id) { return deleteWorkspace(m_services().canvas(), id); };
    toolbarActions.openAgent = [this](AgentKind agent) {
        ManualTerminalAgentInstallCoordinator::open(agent, std::nullopt, std::nullopt, m_services().canvas(),
                                                    m_services().errors());
    };
    toolbarActions.captureScreen = [this] { m_services().captures().captureScreenshotToCanvas(); };
    toolbarActions.captureCanvas = [this] { m_services().captures().captureCanvasSnapshot(); };
    toolbarActions.revealFolder = [this](const QString& folder) {
        DesktopLinks::open(QUrl::fromLocalFile(folder), m_services().errors());
    };
    m_toolbarModel =
        std::make_unique<CanvasToolbarModel>(services.canvas(), services.errors(), &services.state(),
                                             &services.reports(), m_folderPicker.get(), std::move(toolbarActions));
    m_galleryModel = std::make_unique<WorkspaceGalleryModel>(
        services.canvas(), services.errors(), m_folderPicker.get(),
        WorkspaceActions::Operations{
            .switchWorkspace = [this](QUuid id) { return switchWorkspace(m_services().canvas(), id); },
            .deleteWorkspace = [this](QUuid id) { return deleteWorkspace(m_services().canvas(), id); },
            .revealFolder =
                [this](const QString& folder) {
                    DesktopLinks::open(QUrl::fromLocalFile(folder), m_services().errors());
                }});
    makeUpdateStatus();
    m_permissionsModel = std::make_unique<PermissionsViewModel>(
        services.permissions(), &services.attentionNotifier(),
        [this](const QUrl& address) {
            // The desktop has no per-application notification page to open: the
            // address goes where the permission panes go, which says so.
            m_services().systemPermissions().openSettings(address.toString());
            return false;
        },
        QGuiApplication::desktopFileName());
    OnboardingViewModel::Actions onboardingActions;
    onboardingActions.checkKey = [this](QString key, QString voice, std::stop_token stop) {
        return m_services().apiKeys().checkApiKey(std::move(key), std::move(voice), std::move(stop));
    };
    onboardingActions.updateAPIKey = [this](const QString& key) { return m_services().apiKeys().updateAPIKey(key); };
    onboardingActions.keepUncheckedKey = [this](const QString& key) {
        return m_services().apiKeys().keepUncheckedKey(key);
    };
    onboardingActions.cachedAPIKey = [this] { return m_services().apiKeys().cachedAPIKey(); };
    onboardingActions.completeOnboarding = [this] { m_services().launchPhase().completeOnboarding(); };
    onboardingActions.outputRouteIsEchoFree = [this] {
        const auto route = m_services().audioBackend().route();
        return route && route->outputIsHeadphones;
    };
    onboardingActions.openUrl = [this](const QUrl& url) { DesktopLinks::open(url, m_services().errors()); };
    m_onboardingModel = std::make_unique<OnboardingViewModel>(
        services.settings(), services.permissions(), std::move(onboardingActions), ProductLinks::geminiAPIKeyGuide);
    // The pill takes the voice session (made on first use) when it is created.
    m_hudModel = std::make_unique<VoiceHudViewModel>(services.state(), services.clock(), &services.settings(),
                                                     &services.workspaces(), &services.providerLimits());
    m_hudModel->observe(services.voice());
    makeSettingsModels();
    m_reportSheet = std::make_unique<ReportSheetModel>(services.reports(), services.errors(), m_filePicker.get(),
                                                       QCoreApplication::applicationVersion());
    m_attentionModel = std::make_unique<AttentionViewModel>(services.agentAttention(), &services.attentionNotifier(),
                                                            &services.workspaces(), services.clock(), [this] {
                                                                if (m_permissionsModel)
                                                                    m_permissionsModel->openNotificationSettings();
                                                            });
    m_wallpaperModel = std::make_unique<WallpaperModel>(services.settings(), services.clock(), m_canvasModel.get());
    m_motionPreference = std::make_unique<GnomeMotionPreference>();
    m_wallpaperModel->setReducedMotion(m_motionPreference->reduced());
    connect(m_motionPreference.get(), &GnomeMotionPreference::reducedChanged, m_wallpaperModel.get(),
            [preference = m_motionPreference.get(), wallpaper = m_wallpaperModel.get()] {
                wallpaper->setReducedMotion(preference->reduced());
            });
    m_env = std::make_unique<Env>(services.clock(), Env::Models{.root = m_rootModel.get(),
                                                                .toasts = m_toasts.get(),
                                                                .canvas = m_canvasModel.get(),
                                                                .toolbar = m_toolbarModel.get(),
                                                                .onboarding = m_onboardingModel.get(),
                                                                .permissions = m_permissionsModel.get(),
                                                                .hud = m_hudModel.get(),
                                                                .settings = m_settingsSheet.get(),
                                                                .attention = m_attentionModel.get(),
                                                                .report = m_reportSheet.get(),
                                                                .wallpaper = m_wallpaperModel.get(),
                                                                .gallery = m_galleryModel.get()});
    Env::install(*m_engine, *m_env);
    m_terminalItems = std::make_unique<TerminalItemRegistry>(services.terminals());
    TerminalItemRegistry::install(*m_engine, *m_terminalItems);
    m_canvasModel->setTerminalItemProvider(
        [registry = QPointer<TerminalItemRegistry>(m_terminalItems.get())](TerminalSession& session) -> QQuickItem* {
            return registry ? registry->itemFor(session.id) : nullptr;
        });
    m_engine->setInitialProperties({
        {QStringLiteral("commands"), QVariant::fromValue<QObject*>(this)},
    });
    m_engine->load(QUrl(mainWindowSource));
    const QList<QObject*> roots = m_engine->rootObjects();
    m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_window) {
        qCCritical(lcDelegate, "event=main_window_failed");
        startServicesAfterFirstFrame();
        return;
    }

    m_incubationPacer.follow(*m_window);
    m_window->resize(mainWindowSize);
    m_window->setMinimumSize(mainWindowMinimumSize);
    if (const QScreen* screen = m_window->screen()) {
        // Centred, and no larger than a small screen: its edges must stay reachable.
        const QRect available = screen->availableGeometry();
        const QRect centred(available.center() - QPoint(mainWindowSize.width() / 2, mainWindowSize.height() / 2),
                            mainWindowSize);
        m_window->setGeometry(WindowFrameAutosave::fittedFrame(centred, available));
    }
    m_frameAutosave = std::make_unique<WindowFrameAutosave>(*m_window, m_defaults, services.clock(), frameAutosaveName);
    m_frameAutosave->restore();
    m_window->setTitle(QStringLiteral("Quillmere"));
    m_window->setColor(QColor::fromRgbF(0.03f, 0.07f, 0.1f, 1.0f));
    WindowSceneSetup::prepare(*m_window);

    // Runs on the render thread; logging is thread-safe.
    connect(
        m_window.data(), &QQuickWindow::frameSwapped, m_window.data(),
        [] {
            qCInfo(lcDelegate, "event=main_window_shown since_process_start_ms=%lld",
                   static_cast<long long>(millisecondsSinceProgramStart()));
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    // What the first frame does not need waits until it is on screen.
    connect(m_window.data(), &QQuickWindow::frameSwapped, this, &AppDelegate::startServicesAfterFirstFrame,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));

    m_window->show();
    bringToFront();
}

QCoro::Task<std::optional<QString>> AppDelegate::chooseWallpaper() {
    if (!m_filePicker) co_return std::nullopt;
    const QStringList chosen = co_await m_filePicker->chooseFiles(
        FilePickerRequest{.title = QStringLiteral("Choose wallpaper"),
                          .message = QStringLiteral("Pick a video or image to use as your wallpaper"),
                          .acceptLabel = QStringLiteral("Choose"),
                          .nameFilters = kWallpaperNameFilters,
                          .selection = FilePickerSelection::one},
        m_window);
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

void AppDelegate::makeUpdateStatus() {
    UpdateCenter& updates = m_services().updates();
    UpdateStatusModel::Commands commands;
    commands.check = [center = QPointer<UpdateCenter>(&updates)] { runVisibleUpdateCheck(center); };
    commands.install = [center = QPointer<UpdateCenter>(&updates)] { runUpdateInstall(center); };
    commands.openSettings = [this] { m_services().state().setShowSettings(true); };
    m_updateStatus = std::make_unique<UpdateStatusModel>(updates.publication(), updates.currentVersion(),
                                                         updates.currentBuild(), std::move(commands));
    m_toolbarModel->setUpdates(m_updateStatus.get());
    m_galleryModel->setUpdates(m_updateStatus.get());
}

void AppDelegate::makeSettingsModels() {
    AppServices& services = m_services();
    m_voiceSection = std::make_unique<VoiceSectionModel>(services.settings(), services.errors(),
                                                         PocketsphinxSpeechRecognizer::supportedLocaleIdentifiers());
    m_voiceSection->observe(services.voice());
    m_voiceSection->observe(services.onDeviceSpeech().models());
    m_voiceSection->observe(services.onDeviceLanguage().models());
    m_hotkeyRecorder =
        std::make_unique<HotkeyRecorder>(services.settings(), [this](quint32 keyCode, quint32 modifiers) {
            return m_services().shortcuts().rebindHotkey(keyCode, modifiers);
        });
    ApiKeySectionModel::Actions keyActions;
    keyActions.checkKey = [this](QString key, QString voice, std::stop_token stop) {
        return m_services().apiKeys().checkApiKey(std::move(key), std::move(voice), std::move(stop));
    };
    keyActions.updateAPIKey = [this](const QString& key) { return m_services().apiKeys().updateAPIKey(key); };
    keyActions.retryAfterBillingUpdate = [this] { return m_services().apiKeys().retryGeminiAfterBillingUpdate(); };
    keyActions.cachedAPIKey = [this] { return m_services().apiKeys().cachedAPIKey(); };
    m_apiKeySection =
        std::make_unique<ApiKeySectionModel>(services.settings(), services.errors(), &services.providerLimits(),
                                             services.clock(), std::move(keyActions), &services.state());
    m_reliabilitySection = std::make_unique<ReliabilitySectionModel>(services.records().requestMetrics(),
                                                                     services.records().usage(), services.errors());
    m_phoneClipboard = std::make_unique<QtClipboard>();
    // Remote control is made on first use, after the window's first frame: the section
    // asks for it only when the sheet opens.
    m_phoneSection = std::make_unique<RemotePhoneSectionModel>(
        [this]() -> RemoteControlService& { return m_services().remoteControl(); }, *m_phoneClipboard,
        services.clock());
    // The engine owns the provider and may outlive the section: it asks through a guard.
    m_engine->addImageProvider(
        QLatin1String(RemotePairingCodeProvider::providerId),
        new RemotePairingCodeProvider([section = QPointer<RemotePhoneSectionModel>(m_phoneSection.get())](
                                          quint64 generation) -> std::optional<QString> {
            return section ? section->linkFor(generation) : std::nullopt;
        }));
    SettingsSheetModel::Actions sheetActions;
    sheetActions.deleteAllLocalData = [this] {
        return m_services().localDataDeletion().deleteAllLocalConversationAndLearnedData();
    };
    sheetActions.noteCount = [this] { return int(m_services().records().memory().notes().size()); };
    sheetActions.chooseWallpaper = [this] { return chooseWallpaper(); };
    // The version the update check compares, so About and Updates name the same one ("dev" in a build tree).
    sheetActions.version = m_updateStatus ? m_updateStatus->currentVersion() : QCoreApplication::applicationVersion();
    m_settingsSheet =
        std::make_unique<SettingsSheetModel>(services.settings(), services.defaults(), services.errors(),
                                             services.permissions(), &services.attentionNotifier(),
                                             SettingsSheetModel::Sections{.voice = m_voiceSection.get(),
                                                                          .hotkey = m_hotkeyRecorder.get(),
                                                                          .apiKey = m_apiKeySection.get(),
                                                                          .reliability = m_reliabilitySection.get(),
                                                                          .phone = m_phoneSection.get(),
                                                                          .updates = m_updateStatus.get()},
                                             std::move(sheetActions));
}

void AppDelegate::bringToFront() {
    if (!m_window) return;
    if (m_window->visibility() == QWindow::Minimized) m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

void AppDelegate::toggleVoiceFromDesktopShortcut() {
    if (!m_didBootstrapServices || m_didShutDownServices) return;
    m_services().shortcuts().toggleFromDesktopShortcut();
}

void AppDelegate::applicationWillTerminate() {
    if (m_frameAutosave) m_frameAutosave->save();
    // A sheet still open stops its polling and key check now, while their waits can
    // still end before the process does.
    if (m_settingsSheet) m_settingsSheet->disappear();
    if (!m_didBootstrapServices || m_didShutDownServices) return;
    m_didShutDownServices = true;
    m_services().shutdown();
}

std::optional<AppDelegate::MonitoredShortcut> AppDelegate::monitoredShortcut(Qt::KeyboardModifiers modifiers, int key) {
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == (Qt::ShiftModifier | Qt::ControlModifier)) {
        switch (key) {
        case Qt::Key_S: return MonitoredShortcut::captureScreenshot;
        case Qt::Key_T: return MonitoredShortcut::tileNodes;
        case Qt::Key_A: return MonitoredShortcut::toggleAgentUpdates;
        default: return std::nullopt;
        }
    }
    if (held == Qt::ControlModifier && key == Qt::Key_0) return MonitoredShortcut::zoomToFit;
    return std::nullopt;
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Close && watched == m_window.data()) {
        // Before the window hides: a hidden window has no frame worth keeping.
        if (m_frameAutosave) m_frameAutosave->save();
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    if (!m_didBootstrapServices || m_services().state().phase() != AppPhase::ready) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<MonitoredShortcut> shortcut = monitoredShortcut(key->modifiers(), key->key());
    if (!shortcut) return false;
    if (type == QEvent::ShortcutOverride) {
        // Claiming the override keeps the menu's shortcut from firing as well;
        // the key press that follows comes back here.
        event->accept();
        return true;
    }
    perform(*shortcut);
    return true;
}

void AppDelegate::perform(MonitoredShortcut shortcut) {
    switch (shortcut) {
    case MonitoredShortcut::captureScreenshot: captureScreenshot(); return;
    case MonitoredShortcut::tileNodes: tileNodes(); return;
    case MonitoredShortcut::toggleAgentUpdates: toggleAgentUpdates(); return;
    case MonitoredShortcut::zoomToFit: zoomToFit(); return;
    }
}

void AppDelegate::openSettings() { m_services().state().setShowSettings(true); }

void AppDelegate::captureScreenshot() { m_services().captures().captureScreenshotToCanvas(); }

void AppDelegate::zoomToFit() { m_services().canvas().camera().zoomToFit(); }

void AppDelegate::tileNodes() {
    m_services().canvas().tiler().tileNodes(CanvasTiler::Animation::animated, CanvasTiler::Saving::save);
}

void AppDelegate::toggleAgentUpdates() {
    AgentAttentionCenter& attention = m_services().agentAttention();
    attention.setInboxPresented(!attention.isInboxPresented());
}

void AppDelegate::reportIssue() { m_services().reports().present(ReportKind::bug, QString()); }

}  // namespace qm
