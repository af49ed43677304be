#include "App/Shell/ApiKeyService.h"

#include <algorithm>
#include <chrono>

#include "Cognition/CognitionService.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/Keychain.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Attention/GeminiQuotaRecovery.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

constexpr Nanoseconds kFirstRecheckDelay = 30s;
constexpr Nanoseconds kLongestRecheckDelay = 5min;
// The voice of the key check, whatever voice the user chose, as on the key step.
constexpr char kRecheckVoice[] = "Charon";

QString uncheckedAccount() { return QString::fromLatin1(Keychain::kUncheckedApiKeyAccount); }

}  // namespace

ApiKeyService::ApiKeyService(Collaborators collaborators, QObject* parent)
    : QObject(parent), m_collaborators(std::move(collaborators)), m_recheckTimer(*m_collaborators.clock) {}

void ApiKeyService::publishStatus() {
    if (!m_collaborators.state) return;
    if (hasKey())
        m_collaborators.state->setVoiceKeyStatus(VoiceKeyStatus::checked);
    else if (hasUncheckedKey())
        m_collaborators.state->setVoiceKeyStatus(VoiceKeyStatus::unchecked);
    else
        m_collaborators.state->setVoiceKeyStatus(VoiceKeyStatus::missing);
}

void ApiKeyService::loadStored() {
    m_cached = Keychain::loadApiKey(*m_collaborators.secrets);
    const std::optional<QString> kept =
        Keychain::read(*m_collaborators.secrets, QString::fromLatin1(Keychain::kService), uncheckedAccount());
    // A kept key that could add a header of its own is never sent either.
    if (kept && !kept->isEmpty() && ApiKeyPolicy::accepted(*kept)) {
        m_unchecked = *kept;
        m_recheckDelay = kFirstRecheckDelay;
        QPointer<ApiKeyService> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->recheckNow();
            },
            Qt::QueuedConnection);
    }
    publishStatus();
    if (!hasKey()) return;
    QPointer<ApiKeyService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, key = *m_cached] {
            if (self) self->m_collaborators.cognition->prewarmTextModel(key);
        },
        Qt::QueuedConnection);
}

bool ApiKeyService::updateAPIKey(const QString& key) {
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(key);
    if (!accepted) return false;
    const QString& trimmed = *accepted;
    if (!Keychain::write(*m_collaborators.secrets, trimmed, QString::fromLatin1(Keychain::kApiKeyAccount)))
        return false;
    if (m_collaborators.stopAssistant) m_collaborators.stopAssistant("updateAPIKey", __LINE__);
    m_cached = trimmed;
    forgetUncheckedKey();
    publishStatus();
    m_collaborators.providerLimits->clearAll();
    QPointer<ApiKeyService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, trimmed] {
            if (self) refreshLimits(self, trimmed);
        },
        Qt::QueuedConnection);
    return true;
}

void ApiKeyService::resetQuota(const QString& key) {
    m_collaborators.readiness->clearQuota(key);
    const std::uint64_t revision = m_collaborators.cognition->resetLimitStatus(key);
    m_collaborators.providerLimits->releaseAssistantFence(revision);
}

QCoro::Task<void> ApiKeyService::refreshLimits(QPointer<ApiKeyService> self, QString key) {
    if (!self || self->cachedAPIKey() != key) co_return;
    self->resetQuota(key);
    auto warm = self->m_collaborators.cognition->prewarmTextModel(key);
    co_await warm;
}

QCoro::Task<std::expected<QString, GeminiValidationError>> ApiKeyService::checkApiKey(QString key, QString voiceName,
                                                                                      std::stop_token stop) {
    auto checking =
        GeminiModels::validateKeyAndPickLiveModel(key.trimmed(), voiceName, *m_collaborators.clock,
                                                  *m_collaborators.readiness, m_collaborators.endpoint, {}, stop);
    co_return co_await checking;
}

bool ApiKeyService::keepUncheckedKey(const QString& key) {
    const std::expected<QString, ApiKeyFormatError> accepted = ApiKeyPolicy::accepted(key);
    if (!accepted) return false;
    if (!Keychain::write(*m_collaborators.secrets, *accepted, uncheckedAccount())) return false;
    m_recheckStop.reset();
    ++m_recheckGeneration;
    m_unchecked = *accepted;
    m_recheckDelay = kFirstRecheckDelay;
    scheduleRecheck();
    publishStatus();
    return true;
}

void ApiKeyService::forgetUncheckedKey() {
    m_recheckTimer.cancel();
    if (m_recheckStop) m_recheckStop->request_stop();
    m_recheckStop.reset();
    ++m_recheckGeneration;
    if (!m_unchecked) return;
    m_unchecked.reset();
    Keychain::remove(*m_collaborators.secrets, uncheckedAccount());
}

void ApiKeyService::scheduleRecheck() {
    m_recheckTimer.start(m_recheckDelay, [this] { recheckNow(); });
}

void ApiKeyService::recheckNow() {
    if (!m_unchecked || m_recheckStop) return;
    m_recheckTimer.cancel();
    m_recheckStop.emplace();
    recheck(QPointer<ApiKeyService>(this), *m_unchecked, ++m_recheckGeneration, m_recheckStop->get_token());
}

QCoro::Task<void> ApiKeyService::recheck(QPointer<ApiKeyService> self, QString key, std::uint64_t generation,
                                         std::stop_token stop) {
    const QString voice = QString::fromLatin1(kRecheckVoice);
    std::expected<QString, GeminiValidationError> result;
    if (self->m_collaborators.checkKey) {
        auto checking = self->m_collaborators.checkKey(key, voice, stop);
        result = co_await checking;
    } else {
        auto checking = self->checkApiKey(key, voice, stop);
        result = co_await checking;
    }
    if (!self || stop.stop_requested() || generation != self->m_recheckGeneration) co_return;
    self->finishRecheck(key, result);
}

void ApiKeyService::finishRecheck(const QString& key, const std::expected<QString, GeminiValidationError>& result) {
    m_recheckStop.reset();
    ErrorCenter* errors = m_collaborators.errors;
    if (result) {
        // The keyring would not take it: it stays kept and is tried again.
        if (!updateAPIKey(key)) {
            scheduleRecheck();
            return;
        }
        if (m_collaborators.useLiveModel) m_collaborators.useLiveModel(*result);
        if (errors)
            errors->post(Toast::make(ToastStyle::success, QStringLiteral("Voice is ready"),
                                     QStringLiteral("Google accepted your Gemini key.")),
                         6s);
        return;
    }
    using Kind = GeminiValidationError::Kind;
    switch (result.error().kind) {
    case Kind::cancelled: return;
    case Kind::unreachable:
    case Kind::network:
        m_recheckDelay = std::min(m_recheckDelay * 2, kLongestRecheckDelay);
        scheduleRecheck();
        return;
    case Kind::badKey:
        // Google refused the key itself: keeping it would only be refused again.
        forgetUncheckedKey();
        publishStatus();
        if (errors)
            errors->post(Toast::make(ToastStyle::error, QStringLiteral("Google refused your Gemini key"),
                                     describe(result.error()) + QStringLiteral(" The voice stays off.")),
                         12s);
        return;
    case Kind::noLiveModel:
    case Kind::noFunctionalLiveModel:
    case Kind::quota:
        // Google was reached but the voice cannot run on the key yet; it stays kept,
        // and the microphone button checks it again.
        if (errors)
            errors->post(
                Toast::make(ToastStyle::warning, QStringLiteral("The voice stays off"), describe(result.error())), 12s);
        return;
    }
}

QCoro::Task<bool> ApiKeyService::retryGeminiAfterBillingUpdate() {
    QPointer<ApiKeyService> self(this);
    GeminiQuotaRecovery::Actions actions;
    actions.stopAssistant = [self] {
        if (self && self->m_collaborators.stopAssistant)
            self->m_collaborators.stopAssistant("retryGeminiAfterBillingUpdate", __LINE__);
    };
    actions.resetQuota = [self](QString key) -> QCoro::Task<void> {
        if (!self) co_return;
        self->m_collaborators.providerLimits->clearAll();
        self->resetQuota(key);
    };
    actions.currentKey = [self]() -> std::optional<QString> { return self ? self->cachedAPIKey() : std::nullopt; };
    auto retry = GeminiQuotaRecovery::retryAfterBillingUpdate(m_cached, std::move(actions));
    const bool retried = co_await retry;
    co_return retried;
}

}  // namespace qm
