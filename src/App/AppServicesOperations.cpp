// The container's operations that span several services: each is its own small
// service, created here with what it needs.
#include "App/AppServices.h"

#include "App/Canvas/CanvasCaptures.h"
#include "App/Canvas/CanvasRestoration.h"
#include "App/Shell/ApiKeyService.h"
#include "App/Shell/DesktopVoiceShortcut.h"
#include "App/Shell/GlobalShortcuts.h"
#include "App/Shell/LaunchPhase.h"
#include "App/Shell/LocalDataDeletion.h"
#include "Canvas/Store/CanvasStore.h"
#include "Core/AppShell/SettingsStore.h"
#include "Core/Attention/ProviderLimitAnnouncer.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Voice/Session/VoiceSession.h"

namespace qm {

namespace {

QCoro::Task<void> drainVoiceTools(QPointer<AppServices> self) {
    if (!self) co_return;
    auto draining = self->voice().cancelAndDrainToolTasks();
    co_await draining;
}

}  // namespace

void AppServices::createOperations() {
    QPointer<AppServices> self(this);

    ApiKeyService::Collaborators keys;
    keys.clock = m_environment.clock;
    keys.secrets = m_environment.secrets.get();
    keys.cognition = m_cognition.get();
    keys.providerLimits = m_providerLimits.get();
    keys.readiness = m_readinessCache.get();
    keys.endpoint = m_environment.generativeLanguageEndpoint.value_or(GenerativeLanguageEndpoint{});
    keys.stopAssistant = [self](const char* caller, int line) {
        if (self) self->voice().deactivate(caller, line);
    };
    keys.state = m_state.get();
    keys.errors = m_errors.get();
    keys.useLiveModel = [settings = m_settings.get()](const QString& model) { settings->setLiveModel(model); };
    m_apiKeys = std::make_unique<ApiKeyService>(std::move(keys));

    m_canvasRestoration = std::make_unique<CanvasRestoration>(
        *m_state, *m_workspaces, *m_errors,
        [canvas = m_canvas.get()](std::stop_token stop) { return canvas->restore(std::move(stop)); });

    m_launchPhase = std::make_unique<LaunchPhase>(LaunchPhase::Collaborators{
        .state = m_state.get(),
        .settings = m_settings.get(),
        .errors = m_errors.get(),
        .restoreCanvas =
            [restoration = QPointer<CanvasRestoration>(m_canvasRestoration.get())] {
                if (restoration) restoration->restoreCanvasIfNeeded();
            },
        .setWakeActivationEnabled =
            [self](bool enabled) {
                if (self) self->voice().setWakeActivationEnabled(enabled);
            },
    });

    GlobalShortcuts::VoiceActions voiceActions;
    voiceActions.toggle = [self] {
        if (self) self->voice().toggle();
    };
    voiceActions.pressAwaitsRelease = [self] { return self && self->voice().shortcutPressAwaitsRelease(); };
    voiceActions.commitPushToTalkTurn = [self] {
        if (self) self->voice().commitPushToTalkTurn();
    };
    m_shortcuts =
        std::make_unique<GlobalShortcuts>(*m_hotkey, *m_settings, *m_errors, clock(), std::move(voiceActions));
    if (m_environment.desktopShortcut)
        m_shortcuts->setDesktopShortcut(desktopVoiceShortcut(m_environment.desktopShortcut));

    CanvasCaptures::Collaborators captures;
    captures.permissions = m_permissions.get();
    captures.systemPermissions = m_environment.systemPermissions;
    captures.capture = m_environment.desktop.capture;
    captures.errors = m_errors.get();
    captures.settings = m_settings.get();
    captures.state = m_state.get();
    captures.addToCanvas = [canvas = QPointer<CanvasStore>(m_canvas.get())](const QString& filePath,
                                                                            const QString& title) {
        return canvas && canvas->addCapturedImage(filePath, title).has_value();
    };
    m_captures = std::make_unique<CanvasCaptures>(std::move(captures));

    m_limitAnnouncer =
        std::make_unique<ProviderLimitAnnouncer>(clock(), *m_errors, *m_state, m_environment.notifications);

    LocalDataDeletion::Collaborators deletion;
    deletion.records = m_records.get();
    deletion.state = m_state.get();
    deletion.beginPrivacyPurge = [self] {
        if (self) self->voice().beginPrivacyPurge();
    };
    deletion.drainToolTasks = [self] { return drainVoiceTools(self); };
    deletion.endPrivacyPurge = [self] {
        if (self) self->voice().finishPrivacyPurge();
    };
    deletion.clearEphemeralAuthorizations = [self] {
        if (self) self->orchestrator().clearEphemeralAuthorizationState();
    };
    m_localDataDeletion = std::make_unique<LocalDataDeletion>(std::move(deletion));
}

}  // namespace qm
