#pragma once

#include <QString>

namespace qm {

// Stand-in until the voice client is built: it keeps the interface the container
// calls. No quota record is ever kept yet, so there is nothing to drop.
class GeminiReadinessCache {
public:
    static GeminiReadinessCache& shared() {
        static GeminiReadinessCache cache;
        return cache;
    }
    void clearQuota(const QString& apiKey) { (void)apiKey; }
};

}  // namespace qm
