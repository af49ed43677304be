#include "Voice/Live/GeminiReadinessCache.h"

#include <chrono>

#include <QCryptographicHash>

namespace qm {
namespace {

Nanoseconds seconds(qint64 count) { return std::chrono::seconds(count); }

}  // namespace

GeminiReadinessCache::GeminiReadinessCache(Clock& clock) : m_clock(clock) {}

GeminiReadinessCache& GeminiReadinessCache::shared() {
    static GeminiReadinessCache cache(Clock::system());
    return cache;
}

QString GeminiReadinessCache::keyHash(const QString& apiKey) {
    return QString::fromLatin1(QCryptographicHash::hash(apiKey.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<GeminiReadinessOutcome> GeminiReadinessCache::result(const QString& apiKey, const QString& model,
                                                                   const QString& voice) {
    const QString key = keyHash(apiKey) + QLatin1Char('|') + model + QLatin1Char('|') + voice;
    std::lock_guard guard(m_lock);
    const auto found = m_receipts.constFind(key);
    if (found == m_receipts.constEnd()) return std::nullopt;
    const Nanoseconds lifetime =
        seconds(found->value == GeminiReadinessOutcome::ready ? readyLifetimeSeconds : otherLifetimeSeconds);
    if (m_clock.uptime() - found->recorded < lifetime) return found->value;
    m_receipts.erase(found);
    return std::nullopt;
}

void GeminiReadinessCache::record(GeminiReadinessOutcome outcome, const QString& apiKey, const QString& model,
                                  const QString& voice) {
    const QString key = keyHash(apiKey) + QLatin1Char('|') + model + QLatin1Char('|') + voice;
    std::lock_guard guard(m_lock);
    if (m_receipts.size() > 63) m_receipts.clear();
    m_receipts.insert(key, {outcome, m_clock.uptime()});
}

std::optional<QStringList> GeminiReadinessCache::models(const QString& apiKey) {
    const QString key = keyHash(apiKey);
    std::lock_guard guard(m_lock);
    const auto found = m_advertised.constFind(key);
    if (found == m_advertised.constEnd()) return std::nullopt;
    // A stale list stays until it is replaced.
    if (m_clock.uptime() - found->recorded >= seconds(advertisedLifetimeSeconds)) return std::nullopt;
    return found->value;
}

void GeminiReadinessCache::recordModels(const QStringList& models, const QString& apiKey) {
    const QString key = keyHash(apiKey);
    std::lock_guard guard(m_lock);
    if (m_advertised.size() > 15) m_advertised.clear();
    m_advertised.insert(key, {models, m_clock.uptime()});
}

void GeminiReadinessCache::invalidate(const QString& apiKey, const QString& model) {
    const QString hash = keyHash(apiKey);
    std::lock_guard guard(m_lock);
    removeReceiptsWithPrefix(hash + QLatin1Char('|') + model + QLatin1Char('|'));
    m_advertised.remove(hash);
}

void GeminiReadinessCache::markQuota(const QString& apiKey, const QString& model) {
    const QString hash = keyHash(apiKey);
    std::lock_guard guard(m_lock);
    if (m_quotaBlocked.size() > 63) m_quotaBlocked.clear();
    m_quotaBlocked.insert(hash + QLatin1Char('|') + model, m_clock.uptime());
    removeReceiptsWithPrefix(hash + QLatin1Char('|') + model + QLatin1Char('|'));
}

bool GeminiReadinessCache::isQuotaBlocked(const QString& apiKey, const QString& model) {
    const QString key = keyHash(apiKey) + QLatin1Char('|') + model;
    std::lock_guard guard(m_lock);
    const auto found = m_quotaBlocked.constFind(key);
    if (found == m_quotaBlocked.constEnd()) return false;
    if (m_clock.uptime() - *found < seconds(quotaLifetimeSeconds)) return true;
    m_quotaBlocked.erase(found);
    return false;
}

void GeminiReadinessCache::clearQuota(const QString& apiKey) {
    const QString prefix = keyHash(apiKey) + QLatin1Char('|');
    std::lock_guard guard(m_lock);
    for (auto it = m_quotaBlocked.begin(); it != m_quotaBlocked.end();)
        it = it.key().startsWith(prefix) ? m_quotaBlocked.erase(it) : std::next(it);
}

void GeminiReadinessCache::removeReceiptsWithPrefix(const QString& prefix) {
    for (auto it = m_receipts.begin(); it != m_receipts.end();)
        it = it.key().startsWith(prefix) ? m_receipts.erase(it) : std::next(it);
}

}  // namespace qm
