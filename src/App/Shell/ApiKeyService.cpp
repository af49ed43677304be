#include "App/Shell/ApiKeyService.h"

#include "Cognition/CognitionService.h"
#include "Core/AppShell/ApiKeyPolicy.h"
#include "Core/AppShell/Keychain.h"
#include "Core/Attention/GeminiQuotaRecovery.h"
#include "Core/Attention/ProviderLimitCenter.h"
#include "Voice/Live/GeminiModels.h"
#include "Voice/Live/GeminiReadinessCache.h"

namespace qm {

ApiKeyService::ApiKeyService(Collaborators collaborators, QObject* parent)
    : QObject(parent), m_collaborators(std::move(collaborators)) {}

void ApiKeyService::loadStored() {
    m_cached = Keychain::loadApiKey(*m_collaborators.secrets);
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
