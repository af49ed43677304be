#include "UI/Settings/OnboardingViewModel.h"

#include "Core/AppShell/APIKeyPersistenceError.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/PermissionsManager.h"
#include "Core/AppShell/SettingsStore.h"

namespace qm {

namespace {

// The voice of the key check, whatever voice the user chose.
constexpr char kOnboardingProbeVoice[] = "Charon";
// The four characters every Gemini API key starts with.
constexpr char kOnboardingKeyPrefix[] = "AIza";

}  // namespace

QCoro::Task<void> runOnboardingKeyCheck(QPointer<OnboardingViewModel> self, OnboardingViewModel::KeyCheck checkKey,
                                        QString key, std::uint64_t generation, std::stop_token stop) {
    auto checking = checkKey(key, QString::fromLatin1(kOnboardingProbeVoice), stop);
    const OnboardingViewModel::KeyCheckResult result = co_await checking;
    // A check the user walked away from changes nothing, whatever it found.
    if (!self || stop.stop_requested()) co_return;
    self->finishKeyCheck(generation, key, result);
}

OnboardingViewModel::OnboardingViewModel(SettingsStore& settings, PermissionsManager& permissions, Actions actions,
                                         QUrl keyGuide, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_permissions(permissions),
      m_actions(std::move(actions)),
      m_keyGuide(std::move(keyGuide)) {
    // The page redraws at every refresh, so a changed audio route shows with the next one.
    connect(&m_permissions, &PermissionsManager::refreshed, this, [this] {
        if (m_step == Step::permissions) readOutputRoute();
        Q_EMIT permissionsStateChanged();
    });
    connect(&m_permissions, &PermissionsManager::statusesChanged, this, &OnboardingViewModel::permissionsStateChanged);
    connect(&m_settings, &SettingsStore::voiceNameChanged, this, &OnboardingViewModel::settingsTextsChanged);
    connect(&m_settings, &SettingsStore::hotkeyDisplayChanged, this, &OnboardingViewModel::settingsTextsChanged);
}

OnboardingViewModel::~OnboardingViewModel() { cancelKeyCheck(); }

void OnboardingViewModel::setApiKeyInput(const QString& text) {
    if (m_apiKeyInput == text) return;
    m_apiKeyInput = text;
    // Only the key that was tried is known to be unreachable rather than wrong.
    m_offlineKey.reset();
    Q_EMIT keyStateChanged();
}

void OnboardingViewModel::setShowKey(bool show) {
    if (m_showKey == show) return;
    m_showKey = show;
    Q_EMIT keyStateChanged();
}

// The emptiness tests look at the field as typed, untrimmed.
QString OnboardingViewModel::keyPrimaryTitle() const {
    if (m_validating) return QStringLiteral("Checking…");
    if (m_keyValidated && m_apiKeyInput.isEmpty()) return QStringLiteral("Continue");
    return QStringLiteral("Check key & continue");
}

bool OnboardingViewModel::keyPrimaryEnabled() const {
    if (m_validating) return false;
    return !(m_apiKeyInput.isEmpty() && !m_keyValidated);
}

bool OnboardingViewModel::showsSavedKeyNotice() const { return m_keyValidated && m_apiKeyInput.isEmpty(); }

QString OnboardingViewModel::keyPlaceholder() const {
    return QStringLiteral("Paste your key (starts with ") + QString::fromLatin1(kOnboardingKeyPrefix) +
           QStringLiteral("…)");
}

bool OnboardingViewModel::requiredPermissionsGranted() const {
    return m_permissions.isGranted(PermissionKind::microphone) &&
           (m_permissions.isGranted(PermissionKind::screenRecording) || m_outputEchoFree);
}

QString OnboardingViewModel::permissionsNotice() const {
    if (requiredPermissionsGranted()) return {};
    if (m_outputEchoFree)
        return QStringLiteral(
            "Microphone access is required for voice. Speech Recognition adds local captions and spoken interruption.");
    return QStringLiteral(
        "With speakers, voice requires Microphone and Screen Recording to isolate your voice from speaker output. You "
        "can also connect headphones. Speech Recognition adds local captions and spoken interruption.");
}

bool OnboardingViewModel::permissionRequired(const QString& kind) const {
    const std::optional<PermissionKind> parsed = permissionKindFromRawValue(kind);
    if (!parsed) return false;
    if (*parsed == PermissionKind::microphone) return true;
    return *parsed == PermissionKind::screenRecording && !m_outputEchoFree;
}

QString OnboardingViewModel::finishTitle() const {
    return m_typedSetup ? QStringLiteral("You're ready for typed commands") : QStringLiteral("You're ready for voice");
}

QString OnboardingViewModel::finishStatus() const {
    if (m_typedSetup)
        return QStringLiteral(
            "Use the typed command button to talk to Quillmere without microphone capture. Add voice permissions "
            "whenever you're ready. Computer control needs Accessibility, and visual recovery needs Screen Recording.");
    return QStringLiteral(
        "Voice connection and audio permissions checked. Computer control additionally needs Accessibility; visual "
        "recovery needs Screen Recording. Try your first request, and use the typed command button if you cannot "
        "speak.");
}

QString OnboardingViewModel::shortcutRow() const {
    return QStringLiteral("Press ") + m_settings.hotkeyDisplay() + QStringLiteral(" anywhere to start or stop talking");
}

QString OnboardingViewModel::voiceSentence() const {
    return QStringLiteral("Quillmere speaks with one consistent voice — ") + m_settings.voiceName() +
           QStringLiteral(". You can change it in Settings, and it will never change on its own.");
}

void OnboardingViewModel::appear() {
    cancelKeyCheck();
    const std::optional<QString> cached = m_actions.cachedAPIKey ? m_actions.cachedAPIKey() : std::nullopt;
    m_step = Step::welcome;
    m_apiKeyInput.clear();
    m_showKey = false;
    m_validating = false;
    m_keyError.clear();
    m_keyRejected = false;
    m_keyValidated = cached && !cached->isEmpty();
    m_offlineKey.reset();
    m_typedSetup = false;
    m_permissions.stopPolling();
    Q_EMIT stepChanged();
    Q_EMIT keyStateChanged();
    Q_EMIT typedSetupChanged();
}

void OnboardingViewModel::disappear() {
    cancelKeyCheck();
    m_permissions.stopPolling();
}

void OnboardingViewModel::cancelKeyCheck() {
    if (!m_validationStop) return;
    m_validationStop->request_stop();
    m_validationStop.reset();
}

void OnboardingViewModel::readOutputRoute() {
    m_outputEchoFree = m_actions.outputRouteIsEchoFree && m_actions.outputRouteIsEchoFree();
}

void OnboardingViewModel::advance(int target) {
    if (target < int(Step::welcome) || target > int(Step::finish)) return;
    const auto next = Step(target);
    if (m_step == Step::apiKey && next != Step::permissions) {
        cancelKeyCheck();
        if (m_validating) {
            m_validating = false;
            Q_EMIT keyStateChanged();
        }
    }
    const bool changed = m_step != next;
    m_step = next;
    if (next == Step::permissions) {
        readOutputRoute();
        m_permissions.startPolling();
        Q_EMIT permissionsStateChanged();
    } else {
        m_permissions.stopPolling();
    }
    if (changed) Q_EMIT stepChanged();
}

void OnboardingViewModel::validateKey() {
    if (m_validating || !m_actions.checkKey) return;
    QString key = m_apiKeyInput;
    if (key.isEmpty() && m_keyValidated) {
        const std::optional<QString> cached = m_actions.cachedAPIKey ? m_actions.cachedAPIKey() : std::nullopt;
        key = cached.value_or(QString());
    }
    // A blank field does nothing; anything else that is no plausible key is refused
    // here, before any request carries it.
    if (key.trimmed().isEmpty()) return;
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(key);
    if (!accepted) {
        cancelKeyCheck();
        m_keyError = describe(accepted.error());
        m_keyRejected = true;
        m_offlineKey.reset();
        Q_EMIT keyStateChanged();
        return;
    }
    key = *accepted;

    m_validating = true;
    m_keyError.clear();
    m_keyRejected = false;
    m_offlineKey.reset();
    Q_EMIT keyStateChanged();
    cancelKeyCheck();
    m_validationStop.emplace();
    const std::uint64_t generation = ++m_validationGeneration;
    runOnboardingKeyCheck(QPointer<OnboardingViewModel>(this), m_actions.checkKey, key, generation,
                          m_validationStop->get_token());
}

void OnboardingViewModel::finishKeyCheck(std::uint64_t generation, const QString& key, const KeyCheckResult& result) {
    if (generation != m_validationGeneration || m_step != Step::apiKey) return;
    m_validationStop.reset();
    if (!result) {
        // The caller's own stop is never a failure to show.
        if (result.error().kind == GeminiValidationError::Kind::cancelled) return;
        m_validating = false;
        m_keyError = describe(result.error());
        m_keyRejected = result.error().kind == GeminiValidationError::Kind::badKey;
        // Only a request that never reached Google says nothing of the key.
        if (result.error().kind == GeminiValidationError::Kind::unreachable && m_actions.keepUncheckedKey)
            m_offlineKey = key;
        Q_EMIT keyStateChanged();
        return;
    }
    if (!m_actions.updateAPIKey || !m_actions.updateAPIKey(key)) {
        m_validating = false;
        m_keyError = describe(APIKeyPersistenceError::writeFailed);
        m_keyRejected = false;
        Q_EMIT keyStateChanged();
        return;
    }
    m_settings.setLiveModel(*result);
    m_keyValidated = true;
    m_validating = false;
    Q_EMIT keyStateChanged();
    advance(int(Step::permissions));
}

void OnboardingViewModel::continueWithVoiceOff() {
    if (m_step != Step::apiKey || m_validating || !m_offlineKey) return;
    const QString key = *m_offlineKey;
    const std::optional<QString> cached = m_actions.cachedAPIKey ? m_actions.cachedAPIKey() : std::nullopt;
    // The saved key passed its check before: it needs no keeping apart.
    if (cached != key && !m_actions.keepUncheckedKey(key)) {
        m_keyError = describe(APIKeyPersistenceError::writeFailed);
        m_keyRejected = false;
        m_offlineKey.reset();
        Q_EMIT keyStateChanged();
        return;
    }
    m_offlineKey.reset();
    Q_EMIT keyStateChanged();
    if (m_actions.completeOnboarding) m_actions.completeOnboarding();
}

void OnboardingViewModel::continueWithoutKey() {
    if (m_step != Step::apiKey || !offersNoKey()) return;
    if (m_actions.completeOnboarding) m_actions.completeOnboarding();
}

void OnboardingViewModel::continueFromPermissions(bool typedCommands) {
    if (m_step != Step::permissions) return;
    // "Continue" for voice is offered only while voice has what it needs.
    if (!typedCommands && !requiredPermissionsGranted()) return;
    if (m_typedSetup != typedCommands) {
        m_typedSetup = typedCommands;
        Q_EMIT typedSetupChanged();
    }
    advance(int(Step::finish));
}

void OnboardingViewModel::complete() {
    if (m_step != Step::finish) return;
    if (m_actions.completeOnboarding) m_actions.completeOnboarding();
}

void OnboardingViewModel::openKeyGuide() {
    if (m_actions.openUrl && m_keyGuide.isValid()) m_actions.openUrl(m_keyGuide);
}

}  // namespace qm
