// Provider blocks and the limit status of the cognition service.
#include <QDateTime>

#include "Cognition/CognitionService.h"
#include "Core/Attention/ProviderLimitNotice.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

std::optional<CognitionProviderBlock> CognitionService::providerBlock(const QString& apiKey,
                                                                      const std::optional<QString>& model) {
    if (!keyMatches(apiKey)) return std::nullopt;
    const QDateTime now = m_clock.now();
    std::erase_if(m_providerBlocks, [&now](const auto& entry) { return entry.second.retryAt <= now; });
    if (model) {
        const auto found = m_providerBlocks.find(*model);
        if (found == m_providerBlocks.end()) return std::nullopt;
        return found->second;
    }
    std::optional<CognitionProviderBlock> latest;
    for (const auto& [name, block] : m_providerBlocks)
        if (!latest || block.detectedAt > latest->detectedAt) latest = block;
    return latest;
}

std::optional<CognitionProviderBlock> CognitionService::computerUseProviderBlock(const QString& apiKey) {
    const std::optional<CognitionProviderBlock> latest = providerBlock(apiKey, std::nullopt);
    if (!latest || m_advertisedFullModels.isEmpty()) return latest;
    for (const QString& model : m_advertisedFullModels)
        if (!m_providerBlocks.contains(model)) return std::nullopt;  // computer use can still run there
    return latest;
}

void CognitionService::requestQuotaRecheck(const QString& apiKey) {
    if (!keyMatches(apiKey)) return;
    ++m_quotaRevision;
    m_providerBlocks.clear();
    publishLimitStatus();
}

std::uint64_t CognitionService::resetLimitStatus(const QString& apiKey) {
    if (keyMatches(apiKey))
        requestQuotaRecheck(apiKey);
    else
        scopeModelCache(apiKey.trimmed());
    return ++m_limitPublication;
}

void CognitionService::setLimitObserver(LimitObserver observer) { m_limitObserver = std::move(observer); }

void CognitionService::publishLimitStatus() {
    if (!m_limitObserver) return;
    const QDateTime now = m_clock.now();
    std::vector<const CognitionProviderBlock*> active;
    for (const auto& [name, block] : m_providerBlocks)
        if (block.retryAt > now) active.push_back(&block);
    std::vector<const CognitionProviderBlock*> full;
    for (const QString& model : m_advertisedFullModels)
        for (const CognitionProviderBlock* block : active)
            if (block->model == model) {
                full.push_back(block);
                break;
            }
    const bool allFull = !m_advertisedFullModels.isEmpty() && qsizetype(full.size()) == m_advertisedFullModels.size();
    std::optional<QDateTime> fullReset;
    for (const CognitionProviderBlock* block : full)
        if (!fullReset || block->retryAt < *fullReset) fullReset = block->retryAt;

    using Kind = CognitionProviderBlock::Kind;
    std::optional<ProviderLimitNotice> chosen;
    for (const CognitionProviderBlock* block : active) {
        if (block->kind != Kind::dailyRequests && block->kind != Kind::dailyTokens && block->kind != Kind::zeroQuota)
            continue;
        ProviderLimitNotice notice;
        notice.source = ProviderLimitNotice::Source::assistant;
        notice.kind = block->kind;
        notice.model = block->model;
        const bool total = allFull && m_advertisedFullModels.contains(block->model);
        notice.scope = total ? ProviderLimitNotice::Scope::total : ProviderLimitNotice::Scope::partial;
        notice.resetsAt = total && fullReset ? *fullReset : block->retryAt;
        notice.detectedAt = block->detectedAt;
        auto rank = [](const ProviderLimitNotice& n) {
            return std::pair(n.scope == ProviderLimitNotice::Scope::total ? 1 : 0, n.detectedAt.toMSecsSinceEpoch());
        };
        // Strictly higher, so the earlier one wins a full tie.
        if (!chosen || rank(notice) > rank(*chosen)) chosen = notice;
    }
    m_limitObserver(++m_limitPublication, chosen);
}

}  // namespace qm
