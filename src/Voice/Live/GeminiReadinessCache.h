#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include <QHash>
#include <QString>
#include <QStringList>

#include "Foundation/Runtime/Clock.h"
#include "Voice/Live/GeminiReadinessOutcome.h"

namespace qm {

// Remembers, per API key, readiness verdicts of Live models, the advertised
// model list and quota blocks, so repeated session starts do not probe again.
// Keyed by the SHA-256 of the trimmed key, never by the key. Ages run on the
// clock's monotonic uptime. Safe to call from any thread.
class GeminiReadinessCache {
public:
    static constexpr qint64 readyLifetimeSeconds = 1800;
    static constexpr qint64 otherLifetimeSeconds = 120;
    static constexpr qint64 advertisedLifetimeSeconds = 600;
    static constexpr qint64 quotaLifetimeSeconds = 3600;

    explicit GeminiReadinessCache(Clock& clock);

    // The process-wide cache on the system clock.
    static GeminiReadinessCache& shared();

    std::optional<GeminiReadinessOutcome> result(const QString& apiKey, const QString& model, const QString& voice);
    void record(GeminiReadinessOutcome outcome, const QString& apiKey, const QString& model, const QString& voice);
    std::optional<QStringList> models(const QString& apiKey);
    void recordModels(const QStringList& models, const QString& apiKey);
    // Forgets the model's verdicts for every voice and the key's model list.
    void invalidate(const QString& apiKey, const QString& model);
    void markQuota(const QString& apiKey, const QString& model);
    bool isQuotaBlocked(const QString& apiKey, const QString& model);
    void clearQuota(const QString& apiKey);

    // Lower-case hex SHA-256 of the key trimmed of white space and line breaks.
    static QString keyHash(const QString& apiKey);

private:
    template <typename Value>
    struct Stamped {
        Value value;
        Nanoseconds recorded;
    };

    void removeReceiptsWithPrefix(const QString& prefix);

    Clock& m_clock;
    std::mutex m_lock;
    QHash<QString, Stamped<GeminiReadinessOutcome>> m_receipts;
    QHash<QString, Stamped<QStringList>> m_advertised;
    QHash<QString, Nanoseconds> m_quotaBlocked;
};

}  // namespace qm
