#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class Clock;
class CognitionService;
class GeminiReadinessCache;
class ProviderLimitCenter;
class SecretStore;

// The Gemini API key the application runs on: read from the keyring at launch,
// replaced by the user, proved with a short live exchange, and freed of its quota
// blocks after a billing update. Main thread only.
class ApiKeyService final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        Clock* clock = nullptr;
        SecretStore* secrets = nullptr;
        CognitionService* cognition = nullptr;
        ProviderLimitCenter* providerLimits = nullptr;
        GeminiReadinessCache* readiness = nullptr;
        // Where the key check reaches the Live service.
        GenerativeLanguageEndpoint endpoint;
        // Ends the voice conversation running on the old key; `caller` and `line` go to its log.
        std::function<void(const char* caller, int line)> stopAssistant;
    };

    explicit ApiKeyService(Collaborators collaborators, QObject* parent = nullptr);

    // The key as last read from or written to the keyring.
    const std::optional<QString>& cachedAPIKey() const { return m_cached; }
    // A key is cached and not empty.
    bool hasKey() const { return m_cached && !m_cached->isEmpty(); }

    // Reads the stored key (a legacy one is copied over once) and warms the text model for it.
    void loadStored();
    // Stores the trimmed key and starts using it; false when it is refused or the
    // keyring would not take it (then nothing else changes).
    bool updateAPIKey(const QString& key);
    // Proves a key with a short live voice exchange in `voiceName`: the Live model
    // that answered. Stores nothing.
    QCoro::Task<std::expected<QString, GeminiValidationError>> checkApiKey(QString key, QString voiceName,
                                                                           std::stop_token stop);
    // Forgets the quota blocks of the current key; true when the reset ran for it.
    QCoro::Task<bool> retryGeminiAfterBillingUpdate();

private:
    // Only the newest key gets its fence released and its model warmed.
    static QCoro::Task<void> refreshLimits(QPointer<ApiKeyService> self, QString key);
    void resetQuota(const QString& key);

    Collaborators m_collaborators;
    std::optional<QString> m_cached;
};

}  // namespace qm
