#include "UI/Support/QmlHarness.h"

#include <algorithm>

#include <QDir>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include "Agents/Chat/Session/AgentChatManager.h"
#include "Canvas/Attention/AgentAttentionCenter.h"
#include "Canvas/Attention/AgentAttentionNotifier.h"
#include "Canvas/Store/CanvasStore.h"
#include "Canvas/Workspaces/WorkspaceStore.h"
#include "Canvas/Workspaces/WorkspaceStoreError.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ReportCenter.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Core/Stores/UsageStore.h"
#include "Core/Update/UpdatePublication.h"
#include "Platform/Linux/QSettingsUserDefaults.h"
#include "PlatformFakes/InMemorySecretStore.h"
#include "PlatformFakes/InMemoryUserDefaults.h"
#include "PlatformFakes/RecordingDesktopNotifications.h"
#include "PlatformFakes/ScriptedFilePicker.h"
#include "PlatformFakes/ScriptedFolderPicker.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Remote/Service/RemoteControlService.h"
#include "Support/IsolatedTerminals.h"
#include "Support/TestSupport.h"
#include "Terminal/Sessions/TerminalManager.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"
#include "UI/Canvas/CanvasToolbarModel.h"
#include "UI/Canvas/CanvasViewModel.h"
#include "UI/Hud/AttentionViewModel.h"
#include "UI/Settings/PermissionsViewModel.h"
#include "UI/Settings/ReliabilitySectionModel.h"
#include "UI/Settings/RemotePairingCodeProvider.h"
#include "UI/Settings/RemotePhoneSectionModel.h"
#include "UI/Terminal/TerminalItem.h"
#include "UI/Terminal/TerminalItemRegistry.h"
#include "UI/Window/Env.h"
#include "UI/Window/ReportSheetModel.h"
#include "UI/Window/RootViewModel.h"
#include "UI/Window/ToastListModel.h"
#include "UI/Window/WallpaperModel.h"
#include "UI/Window/WorkspaceGalleryModel.h"

namespace qm {

namespace {

bool flag(const std::function<bool()>& read) { return read && read(); }

// The toolbar's workspace switch as the application wires it.
QCoro::Task<std::expected<QStringList, QString>> switchWorkspace(CanvasStore& canvas, QUuid id) {
    const auto switched = co_await canvas.switchWorkspace(id);
    if (!switched) co_return std::unexpected(describe(switched.error()));
    if (!switched->switched) co_return std::unexpected(QStringLiteral("Another workspace is still opening."));
    co_return switched->warnings;
}

QCoro::Task<std::expected<QStringList, QString>> deleteWorkspace(CanvasStore& canvas, QUuid id) {
    const auto deleted = co_await canvas.deleteWorkspace(id);
    if (!deleted) co_return std::unexpected(describe(deleted.error()));
    co_return *deleted;
}

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (!item) return;
    if (item->objectName() == name) found.append(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, found);
}

}  // namespace

QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& objectName) {
    QList<QQuickItem*> found;
    collect(root, objectName, found);
    return found;
}

QQuickItem* itemNamed(QQuickItem* root, const QString& objectName) {
    const QList<QQuickItem*> found = itemsNamed(root, objectName);
    return found.isEmpty() ? nullptr : found.first();
}

QmlHarness::QmlHarness(Motion motion)
    : state(std::make_unique<AppState>()),
      errors(std::make_unique<ErrorCenter>(clock)),
      userDefaults(std::make_unique<QSettingsUserDefaults>(home.filePath(QStringLiteral("defaults.ini")))),
      settings(std::make_unique<SettingsStore>(*userDefaults)),
      reportDefaults(std::make_shared<InMemoryUserDefaults>()),
      reportSecrets(std::make_shared<InMemorySecretStore>()),
      reports(std::make_unique<ReportCenter>(Analytics::Services{reportDefaults, reportSecrets, true},
                                             home.filePath(QStringLiteral("Reports")))),
      updatePublication(std::make_unique<UpdatePublication>()),
      updateStatus(std::make_unique<UpdateStatusModel>(
          *updatePublication, QStringLiteral("1.4"), 230,
          UpdateStatusModel::Commands{.check =
                                          [this] {
                                              if (updateCommands.check) updateCommands.check();
                                          },
                                      .install =
                                          [this] {
                                              if (updateCommands.install) updateCommands.install();
                                          },
                                      .openSettings = [this] { state->setShowSettings(true); }})),
      terminals(std::make_unique<TerminalManager>(clock)),
      workspaces(std::make_unique<WorkspaceStore>(home.filePath(QStringLiteral("support")), home.path(), clock)),
      chats(std::make_unique<AgentChatManager>()),
      canvas(std::make_unique<CanvasStore>(*terminals, *workspaces, *chats, clock)),
      rootModel(std::make_unique<RootViewModel>(*state, *errors, workspaces.get(), settings.get(), reports.get())),
      toasts(std::make_unique<ToastListModel>(*errors)),
      canvasModel(std::make_unique<CanvasViewModel>(*canvas)),
      terminalItems(std::make_unique<TerminalItemRegistry>(*terminals)),
      toolbar(std::make_unique<CanvasToolbarModel>(
          *canvas, *errors, state.get(), reports.get(), nullptr,
          CanvasToolbarModel::Actions{
              .switchWorkspace = [this](QUuid id) { return qm::switchWorkspace(*this->canvas, id); },
              .openAgent =
                  [this](AgentKind agent) {
                      if (openAgent) openAgent(agent);
                  },
              .captureScreen =
                  [this] {
                      if (screenCapture) screenCapture();
                  },
              .captureCanvas = [this] { ++canvasCaptures; }})),
      systemPermissions(std::make_shared<SimulatedSystemPermissions>()),
      permissionDefaults(std::make_shared<InMemoryUserDefaults>()),
      permissions(std::make_unique<PermissionsManager>(*systemPermissions, *permissionDefaults, clock)),
      notifications(std::make_shared<RecordingDesktopNotifications>()),
      notifier(std::make_unique<AgentAttentionNotifier>(notifications, permissionDefaults, clock)),
      permissionsModel(std::make_unique<PermissionsViewModel>(
          *permissions, notifier.get(),
          [this](const QUrl& address) {
              openedSettingsAddresses.append(address);
              return false;
          },
          QStringLiteral("com.quillmere.app"))),
      onboarding(std::make_unique<OnboardingViewModel>(
          *settings, *permissions,
          OnboardingViewModel::Actions{
              .checkKey = [this](QString key, QString voice,
                                 std::stop_token stop) -> QCoro::Task<OnboardingViewModel::KeyCheckResult> {
                  if (!onboardingActions.checkKey)
                      co_return std::unexpected(GeminiValidationError{GeminiValidationError::Kind::network, {}});
                  auto checking = onboardingActions.checkKey(std::move(key), std::move(voice), std::move(stop));
                  co_return co_await checking;
              },
              .updateAPIKey =
                  [this](const QString& key) {
                      return onboardingActions.updateAPIKey && onboardingActions.updateAPIKey(key);
                  },
              .keepUncheckedKey =
                  [this](const QString& key) {
                      return onboardingActions.keepUncheckedKey && onboardingActions.keepUncheckedKey(key);
                  },
              .cachedAPIKey =
                  [this] { return onboardingActions.cachedAPIKey ? onboardingActions.cachedAPIKey() : std::nullopt; },
              .completeOnboarding =
                  [this] {
                      if (onboardingActions.completeOnboarding) onboardingActions.completeOnboarding();
                  },
              .outputRouteIsEchoFree =
                  [this] {
                      return onboardingActions.outputRouteIsEchoFree && onboardingActions.outputRouteIsEchoFree();
                  },
              .openUrl =
                  [this](const QUrl& url) {
                      if (onboardingActions.openUrl) onboardingActions.openUrl(url);
                  }},
          QUrl(QStringLiteral("https://example.test/api-key")))),
      limits(std::make_unique<ProviderLimitCenter>(clock)),
      hud(std::make_unique<VoiceHudViewModel>(
          *state, clock, settings.get(), workspaces.get(), limits.get(),
          VoiceHudViewModel::Voice{
              .isActive = [this] { return flag(hudVoice.isActive); },
              .isTextOnlySession = [this] { return flag(hudVoice.isTextOnlySession); },
              .usingLocalCaptions = [this] { return flag(hudVoice.usingLocalCaptions); },
              .voiceBargeInAvailable = [this] { return flag(hudVoice.voiceBargeInAvailable); },
              .transcriberActive = [this] { return flag(hudVoice.transcriberActive); },
              .pendingTypedConfirmation = [this]() -> std::optional<TypedConfirmationPresentation> {
                  if (!hudVoice.pendingTypedConfirmation) return std::nullopt;
                  return hudVoice.pendingTypedConfirmation();
              },
              .armVisibleTypedConfirmation =
                  [this](const QUuid& id) {
                      if (hudVoice.armVisibleTypedConfirmation) hudVoice.armVisibleTypedConfirmation(id);
                  },
              .toggle =
                  [this] {
                      if (hudVoice.toggle) hudVoice.toggle();
                  },
              .submitAssistantCommand = [this](QString text,
                                               std::optional<VoiceHudViewModel::Lease> lease) -> QCoro::Task<bool> {
                  if (!hudVoice.submitAssistantCommand) co_return false;
                  auto submitting = hudVoice.submitAssistantCommand(std::move(text), std::move(lease));
                  co_return co_await submitting;
              }},
          [this](const QString& text) {
              if (hudPasteboard) hudPasteboard(text);
          })),
      usage(std::make_unique<UsageStore>(clock, QDateTime::currentDateTimeUtc(),
                                         home.filePath(QStringLiteral("support")))),
      requestMetrics(
          std::make_unique<RequestMetricsStore>(clock, home.filePath(QStringLiteral("support/request-metrics.json")))),
      voiceSection(std::make_unique<VoiceSectionModel>(
          *settings, *errors, recognitionLocales,
          VoiceSectionModel::Voice{.isActive = [this] { return flag(settingsVoice.isActive); },
                                   .wakeActivationStatus =
                                       [this] {
                                           return settingsVoice.wakeActivationStatus
                                                      ? settingsVoice.wakeActivationStatus()
                                                      : QString();
                                       },
                                   .retryWake =
                                       [this] {
                                           if (settingsVoice.retryWake) settingsVoice.retryWake();
                                       }})),
      hotkeyRecorder(std::make_unique<HotkeyRecorder>(
          *settings,
          [this](quint32 keyCode, quint32 modifiers) { return rebindHotkey && rebindHotkey(keyCode, modifiers); })),
      apiKeySection(std::make_unique<ApiKeySectionModel>(
          *settings, *errors, limits.get(), clock,
          ApiKeySectionModel::Actions{
              .checkKey = [this](QString key, QString voice,
                                 std::stop_token stop) -> QCoro::Task<ApiKeySectionModel::KeyCheckResult> {
                  if (!apiKeyActions.checkKey)
                      co_return std::unexpected(GeminiValidationError{GeminiValidationError::Kind::network, {}});
                  auto checking = apiKeyActions.checkKey(std::move(key), std::move(voice), std::move(stop));
                  co_return co_await checking;
              },
              .updateAPIKey =
                  [this](const QString& key) { return apiKeyActions.updateAPIKey && apiKeyActions.updateAPIKey(key); },
              .retryAfterBillingUpdate = [this]() -> QCoro::Task<bool> {
                  if (!apiKeyActions.retryAfterBillingUpdate) co_return false;
                  auto retrying = apiKeyActions.retryAfterBillingUpdate();
                  co_return co_await retrying;
              },
              .cachedAPIKey =
                  [this] { return apiKeyActions.cachedAPIKey ? apiKeyActions.cachedAPIKey() : std::nullopt; }},
          state.get())),
      reliabilitySection(std::make_unique<ReliabilitySectionModel>(*requestMetrics, *usage, *errors)),
      remoteSecrets(std::make_shared<InMemorySecretStore>()),
      remoteControl(std::make_unique<RemoteControlService>(RemoteControlService::Services{
          .defaults = *userDefaults,
          .secrets = *remoteSecrets,
          .clock = clock,
          .power = remotePower,
          .supportDirectory = home.filePath(QStringLiteral("support")),
          .bridgeServices = [this] { return remoteBridgeServices(); },
          .computerName = [] { return QStringLiteral("Test Computer"); },
          .harnessPort = quint16(0),
          .harnessRelayBase = std::nullopt})),
      phoneSection(std::make_unique<RemotePhoneSectionModel>(
          [this]() -> RemoteControlService& { return *remoteControl; }, phoneClipboard, clock)),
      settingsSheet(std::make_unique<SettingsSheetModel>(
          *settings, *userDefaults, *errors, *permissions, notifier.get(),
          SettingsSheetModel::Sections{.voice = voiceSection.get(),
                                       .hotkey = hotkeyRecorder.get(),
                                       .apiKey = apiKeySection.get(),
                                       .reliability = reliabilitySection.get(),
                                       .phone = phoneSection.get(),
                                       .updates = updateStatus.get()},
          SettingsSheetModel::Actions{
              .deleteAllLocalData = [this]() -> QCoro::Task<bool> {
                  if (!settingsActions.deleteAllLocalData) co_return false;
                  auto deleting = settingsActions.deleteAllLocalData();
                  co_return co_await deleting;
              },
              .noteCount = [this] { return settingsActions.noteCount ? settingsActions.noteCount() : 0; },
              .chooseWallpaper = [this]() -> QCoro::Task<std::optional<QString>> {
                  if (!settingsActions.chooseWallpaper) co_return std::nullopt;
                  auto choosing = settingsActions.chooseWallpaper();
                  co_return co_await choosing;
              },
              .version = QString()})),
      reportFiles(std::make_unique<ScriptedFilePicker>()),
      reportSheet(std::make_unique<ReportSheetModel>(*reports, *errors, reportFiles.get(), QStringLiteral("1.2.3"))),
      taskRegistry(std::make_unique<TerminalTaskRegistry>(*terminals, clock)),
      attentionCenter(std::make_unique<AgentAttentionCenter>(*terminals, *workspaces, *settings, clock)),
      attention(std::make_unique<AttentionViewModel>(*attentionCenter, notifier.get(), workspaces.get(), clock,
                                                     [this] { permissionsModel->openNotificationSettings(); })),
      wallpaper(std::make_unique<WallpaperModel>(*settings, clock, canvasModel.get())),
      galleryFolders(std::make_unique<ScriptedFolderPicker>()),
      gallery(std::make_unique<WorkspaceGalleryModel>(
          *canvas, *errors, galleryFolders.get(),
          WorkspaceActions::Operations{
              .switchWorkspace = [this](QUuid id) { return qm::switchWorkspace(*this->canvas, id); },
              .deleteWorkspace = [this](QUuid id) { return qm::deleteWorkspace(*this->canvas, id); },
              .revealFolder = [this](const QString& folder) { revealedFolders.append(folder); }})),
      env(std::make_unique<Env>(clock, Env::Models{.root = rootModel.get(),
                                                   .toasts = toasts.get(),
                                                   .canvas = canvasModel.get(),
                                                   .toolbar = toolbar.get(),
                                                   .onboarding = onboarding.get(),
                                                   .permissions = permissionsModel.get(),
                                                   .hud = hud.get(),
                                                   .settings = settingsSheet.get(),
                                                   .attention = attention.get(),
                                                   .report = reportSheet.get(),
                                                   .wallpaper = wallpaper.get(),
                                                   .gallery = gallery.get(),
                                                   .reduceMotion = motion == Motion::reduced})),
      m_engine(std::make_unique<QQmlEngine>()),
      m_window(std::make_unique<QQuickWindow>()) {
    Env::install(*m_engine, *env);
    m_engine->addImageProvider(QLatin1String(RemotePairingCodeProvider::providerId),
                               new RemotePairingCodeProvider([this](quint64 generation) -> std::optional<QString> {
                                   return phoneSection ? phoneSection->linkFor(generation) : std::nullopt;
                               }));
    attentionCenter->observe(*taskRegistry);
    toolbar->setUpdates(updateStatus.get());
    gallery->setUpdates(updateStatus.get());
    TerminalItemRegistry::install(*m_engine, *terminalItems);
    canvasModel->setTerminalItemProvider(
        [items = terminalItems.get()](TerminalSession& session) -> QQuickItem* { return items->itemFor(session.id); });
    m_window->setColor(Qt::black);
    test::isolateTerminalSessions(*terminals, home.path());
}

QmlHarness::~QmlHarness() {
    terminals->terminateAll();
    delete m_root;
    m_window.reset();
    m_engine.reset();
    // Polling sleeps on the manual clock: its cancelled sleep ends through the event loop.
    permissions->stopPolling();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QQuickItem* QmlHarness::load(const QString& file, QSize size) {
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/Quillmere/UI/") + file));
    return show(component, file, size);
}

QQuickItem* QmlHarness::loadInline(const QByteArray& qml, QSize size) {
    QQmlComponent component(m_engine.get());
    component.setData(qml, QUrl(QStringLiteral("qrc:/Quillmere/UI/InlineTestView.qml")));
    return show(component, QStringLiteral("inline view"), size);
}

QQuickItem* QmlHarness::show(QQmlComponent& component, const QString& file, QSize size) {
    QObject* object = component.create();
    if (!object) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    m_root = qobject_cast<QQuickItem*>(object);
    if (!m_root) {
        delete object;
        ADD_FAILURE() << "not an item: " << file.toStdString();
        return nullptr;
    }
    m_window->resize(size);
    m_root->setParentItem(m_window->contentItem());
    m_root->setSize(size);
    m_window->show();
    settle();
    return m_root;
}

void QmlHarness::settle() {
    // Grabbing runs polish, layout and one frame synchronously.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::processEvents();
        m_window->grabWindow();
    }
}

bool QmlHarness::runUntil(const std::function<bool()>& done) {
    return test::waitUntil(
        [&] {
            clock.advance(std::chrono::milliseconds(100));
            settle();
            return done();
        },
        std::chrono::seconds(30));
}

QQuickItem* QmlHarness::find(const QString& objectName) const { return itemNamed(m_window->contentItem(), objectName); }

QList<QQuickItem*> QmlHarness::findAll(const QString& objectName) const {
    return itemsNamed(m_window->contentItem(), objectName);
}

QRectF QmlHarness::sceneRect(const QQuickItem* item) const {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void QmlHarness::reveal(const QQuickItem* item) {
    if (!item) return;
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) continue;
        auto* content = view->property("contentItem").value<QQuickItem*>();
        if (!content) return;
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        const double viewport = view->height();
        const double furthest = std::max(0.0, view->property("contentHeight").toDouble() - viewport);
        double y = view->property("contentY").toDouble();
        // Into the middle of the view: an item at the very edge may sit under the view's margins.
        if (top < y || top + item->height() > y + viewport) y = top + item->height() / 2 - viewport / 2;
        view->setProperty("contentY", std::clamp(y, 0.0, furthest));
        settle();
        return;
    }
}

void QmlHarness::click(const QQuickItem* item, Qt::KeyboardModifiers modifiers) {
    clickAt(sceneRect(item).center(), modifiers);
}

void QmlHarness::clickAt(QPointF windowPoint, Qt::KeyboardModifiers modifiers) {
    QTest::mouseClick(m_window.get(), Qt::LeftButton, modifiers, windowPoint.toPoint());
    settle();
}

void QmlHarness::doubleClickAt(QPointF windowPoint) {
    QTest::mouseDClick(m_window.get(), Qt::LeftButton, {}, windowPoint.toPoint());
    settle();
}

void QmlHarness::drag(QPointF from, QPointF to) {
    constexpr int kSteps = 12;
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= kSteps; ++i) {
        QTest::mouseMove(m_window.get(), (from + (to - from) * i / kSteps).toPoint());
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, to.toPoint());
    settle();
}

void QmlHarness::key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(m_window.get(), Qt::Key(key), modifiers);
    settle();
}

void QmlHarness::wheel(QPointF windowPoint, QPoint angleDelta, Qt::KeyboardModifiers modifiers) {
    const QPointF global = m_window->mapToGlobal(windowPoint.toPoint());
    QWheelEvent event(windowPoint, global, QPoint(), angleDelta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(m_window.get(), &event);
    settle();
}

QImage QmlHarness::grab() {
    QCoreApplication::processEvents();
    return m_window->grabWindow();
}

void QmlHarness::saveScreenshotIfAsked(const QString& name, QRect area) {
    const QString folder = qEnvironmentVariable("QM_UI_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    grab().copy(area).save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

}  // namespace qm
