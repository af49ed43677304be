#include "App/AppServices.h"

#include <algorithm>
#include <chrono>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QPointer>
#include <QQuickWindow>
#include <QTimeZone>

#include "Canvas/Store/CanvasStore.h"
#include "Cognition/CognitionService.h"
#include "Core/AppShell/APIKeyPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/HotkeyManager.h"
#include "Core/AppShell/Keychain.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/GeminiQuotaRecovery.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Core/Attention/ProviderLimitNotice.h"
#include "Core/Attention/ProviderLimitNotification.h"
#include "Core/Ledger/ActionLedger.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/UsageStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Platform/AudioBackend.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/Linux/PulseAudioBackend.h"
#include "Platform/ScreenCapture.h"
#include "Platform/SystemPermissions.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

QM_LOGGING_CATEGORY(lcOperations, "operations")

using namespace std::chrono_literals;

namespace {

constexpr auto kPushToTalkHold = 400ms;
const QString kLimitReachedTitle = QStringLiteral("Gemini limit reached");

// The key-update tail: only the newest key gets its fence released and its model warmed.
QCoro::Task<void> refreshLimitsForKey(QPointer<AppServices> self, QString key) {
    if (!self || self->cachedAPIKey() != key) co_return;
    self->readinessCache().clearQuota(key);
    const std::uint64_t revision = self->cognition().resetLimitStatus(key);
    if (!self || self->cachedAPIKey() != key) co_return;
    self->providerLimits().releaseAssistantFence(revision);
    auto warm = self->cognition().prewarmTextModel(key);
    co_await warm;
}

// Puts a finished capture on the canvas as "<title>", or says "<title> failed".
QCoro::Task<void> addCapture(QPointer<AppServices> self,
                             QCoro::Task<std::expected<QString, ScreenCaptureError>> capture, QString title) {
    auto result = co_await capture;
    if (!self) co_return;
    if (!result) {
        self->errors().post(Toast::make(ToastStyle::error, title + QStringLiteral(" failed"), describe(result.error())),
                            9s);
        co_return;
    }
    self->desktop().capture->playShutterSound();
    if (self->canvas().addCapturedImage(*result, title)) {
        self->errors().post(
            Toast::make(ToastStyle::info, title + QStringLiteral(" ready"), AppServices::capturedImageHint()), 6s);
    }
}

QQuickWindow* ownCaptureWindow() {
    if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) return focused;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
    }
    return nullptr;
}

}  // namespace

bool AppServices::updateAPIKey(const QString& key) {
    const std::expected<QString, APIKeyFormatError> accepted = APIKeyPolicy::accepted(key);
    if (!accepted) return false;
    const QString& trimmed = *accepted;
    if (!Keychain::write(*m_secrets, trimmed, QString::fromLatin1(Keychain::kApiKeyAccount))) return false;
    voice().deactivate("updateAPIKey", __LINE__);
    m_cachedAPIKey = trimmed;
    m_providerLimits->clearAll();
    QPointer<AppServices> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, trimmed] {
            if (self) refreshLimitsForKey(self, trimmed);
        },
        Qt::QueuedConnection);
    return true;
}

QCoro::Task<std::expected<QString, GeminiValidationError>> AppServices::checkAPIKey(QString key, QString voiceName,
                                                                                    std::stop_token stop) {
    auto checking = GeminiModels::validateKeyAndPickLiveModel(
        key.trimmed(), voiceName, *m_clock, *m_readinessCache,
        m_generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{}), {}, stop);
    co_return co_await checking;
}

bool AppServices::outputRouteIsEchoFree() {
    if (!m_audioBackend) m_audioBackend = std::make_shared<PulseAudioBackend>();
    const auto route = m_audioBackend->route();
    return route && route->outputIsHeadphones;
}

void AppServices::openSystemSettingsAddress(const QString& address) { m_systemPermissions->openSettings(address); }

QCoro::Task<bool> AppServices::retryGeminiAfterBillingUpdate() {
    QPointer<AppServices> self(this);
    GeminiQuotaRecovery::Actions actions;
    actions.stopAssistant = [self] {
        if (self) self->voice().deactivate("retryGeminiAfterBillingUpdate", __LINE__);
    };
    actions.resetQuota = [self](QString key) -> QCoro::Task<void> {
        if (!self) co_return;
        self->providerLimits().clearAll();
        self->readinessCache().clearQuota(key);
        const std::uint64_t revision = self->cognition().resetLimitStatus(key);
        if (self) self->providerLimits().releaseAssistantFence(revision);
    };
    actions.currentKey = [self]() -> std::optional<QString> { return self ? self->cachedAPIKey() : std::nullopt; };
    auto retry = GeminiQuotaRecovery::retryAfterBillingUpdate(m_cachedAPIKey, std::move(actions));
    const bool retried = co_await retry;
    co_return retried;
}

void AppServices::completeOnboarding() {
    m_settings->setOnboardingComplete(true);
    const bool hasKey = m_cachedAPIKey.has_value() && !m_cachedAPIKey->isEmpty();
    m_state->setPhase(hasKey ? AppPhase::ready : AppPhase::onboarding);
    restoreCanvasIfNeeded();
    voice().setWakeActivationEnabled(m_settings->wakeActivationEnabled());
    m_errors->post(Toast::make(ToastStyle::success, QStringLiteral("You're all set"),
                               QStringLiteral("Press ") + m_settings->hotkeyDisplay() +
                                   QStringLiteral(" any time to talk to Quillmere.")),
                   6s);
}

bool AppServices::rebindHotkey(quint32 keyCode, quint32 modifiers) {
    if (m_hotkey->registerHotkey(keyCode, modifiers)) {
        m_settings->setHotkeyKeyCode(keyCode);
        m_settings->setHotkeyModifiers(modifiers);
        return true;
    }
    m_errors->post(
        Toast::make(ToastStyle::warning, QStringLiteral("Shortcut already in use"),
                    QStringLiteral("Choose a different combination. Your previous voice shortcut is still active.")),
        6s);
    return false;
}

QCoro::Task<bool> AppServices::deleteAllLocalConversationAndLearnedData() {
    QPointer<AppServices> self(this);
    voice().beginPrivacyPurge();
    auto drain = voice().cancelAndDrainToolTasks();
    co_await drain;
    if (!self) co_return false;

    orchestrator().clearEphemeralAuthorizationState();
    const bool memoryCleared = m_memory->deleteAllConversationAndLearnedData();
    const bool usageCleared = m_usage->clearActivityHistory();
    const bool ledgerCleared = resetActionLedger();

    m_state->clearCaptionHistory();
    voice().finishPrivacyPurge();
    qCInfo(lcOperations) << "event=local_data_deleted"
                         << "memory=" << memoryCleared << "usage=" << usageCleared << "ledger=" << ledgerCleared;
    co_return memoryCleared&& usageCleared&& ledgerCleared;
}

bool AppServices::resetActionLedger() {
    if (m_actionLedger) return m_actionLedger->removeAllEntries();
    // A ledger that failed to open is replaced: this is the user's way back from a damaged file.
    const QString path = actionLedgerPath();
    QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        QFile file(path);
        if (!file.remove()) {
            m_actionLedgerInitializationError = file.errorString();
            return false;
        }
    }
    m_actionLedgerInitializationError.reset();
    openActionLedger();
    return m_actionLedger != nullptr;
}

QString AppServices::capturedImageHint() {
    // The card has no thumbnail or annotation view yet: the hint promises neither.
    return QStringLiteral("It's on the canvas as a card. Annotating it isn't available yet.");
}

void AppServices::captureScreenshotToCanvas() {
    m_permissions->refresh();
    if (m_permissions->isGranted(PermissionKind::screenRecording)) {
        auto capture = m_desktop.capture->captureMainDisplay();
        addCapture(QPointer<AppServices>(this), std::move(capture), QStringLiteral("Screenshot"));
        return;
    }
    m_errors->permissionNeeded(PermissionKind::screenRecording);
    if (!m_systemPermissions->screenCapturePreflight() && !m_systemPermissions->requestScreenCaptureAccess()) {
        m_permissions->openSystemSettings(PermissionKind::screenRecording);
    }
    m_permissions->refresh();
}

void AppServices::captureCanvasSnapshot() {
    QQuickWindow* window = ownCaptureWindow();
    if (!window) return;
    auto capture = m_desktop.capture->captureOwnWindow(window);
    addCapture(QPointer<AppServices>(this), std::move(capture), QStringLiteral("Canvas capture"));
}

void AppServices::voiceShortcutPressed() {
    if (!m_settings->pushToTalk()) {
        voice().toggle();
        return;
    }
    const bool awaitsRelease = voice().shortcutPressAwaitsRelease();
    m_pushToTalkPress = PushToTalkPress{m_clock->uptime(), awaitsRelease};
    if (!awaitsRelease) voice().toggle();
}

void AppServices::voiceShortcutReleased() {
    if (!m_settings->pushToTalk() || !m_pushToTalkPress) return;
    const PushToTalkPress press = *m_pushToTalkPress;
    m_pushToTalkPress.reset();
    if (m_clock->uptime() - press.uptime >= kPushToTalkHold) {
        voice().commitPushToTalkTurn();
    } else if (press.awaitedRelease) {
        voice().toggle();
    }
}

void AppServices::announceProviderLimit(const ProviderLimitNotice& notice) {
    const QString detail = notice.detail(m_clock->now(), QTimeZone::systemTimeZone(), QLocale());
    if (notice.scope == ProviderLimitNotice::Scope::partial) {
        m_errors->post(Toast::make(ToastStyle::info, notice.headline(), detail), 8s);
        return;
    }
    // The toast of a total notice carries the notice's own headline, so an earlier
    // one is known by its id; the generic title is still honoured.
    const bool limitShown = std::ranges::any_of(m_errors->toasts(), [this](const Toast& toast) {
        return toast.title == kLimitReachedTitle || (m_totalLimitToastID && toast.id == *m_totalLimitToastID);
    });
    if (!limitShown) {
        Toast toast = Toast::make(ToastStyle::warning, notice.headline(), detail);
        toast.actionLabel = QStringLiteral("Open Settings");
        toast.action = [state = QPointer<AppState>(m_state.get())] {
            if (state) state->setShowSettings(true);
        };
        m_totalLimitToastID = toast.id;
        m_errors->post(std::move(toast), 20s);
    }
    postProviderLimitNotification(notice);
}

void AppServices::postProviderLimitNotification(const ProviderLimitNotice& notice) {
    const auto content =
        ProviderLimitNotification::content(notice, m_clock->now(), QTimeZone::systemTimeZone(), QLocale());
    if (!content || !m_notifications->isAvailable()) return;
    DesktopNotification notification;
    notification.identifier = content->identifier;
    notification.title = content->title;
    notification.body = content->body;
    for (auto it = content->userInfo.cbegin(); it != content->userInfo.cend(); ++it) {
        notification.userInfo.insert(it.key(), it.value().toString());
    }
    // The same identifier replaces an earlier limit notification.
    m_notifications->add(notification);
}

}  // namespace qm
