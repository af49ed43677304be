#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Foundation/Runtime/Clock.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class AppState;
class CognitionService;
class ErrorCenter;
class GeminiReadinessCache;
class ProviderLimitCenter;
class SecretStore;

// The Gemini API key the application runs on: read from the keyring at launch,
// replaced by the user, proved with a short live exchange, and freed of its quota
// blocks after a billing update. A key entered while Google could not be reached
// is kept apart, unused, and checked again (every 30 s at first, then less often,
// up to every 5 min, and whenever the network may be back) until it passes and
// becomes the key, or Google refuses it. Main thread only.
class ApiKeyService final : public QObject {
    Q_OBJECT

public:
    using KeyCheck = std::function<QCoro::Task<std::expected<QString, GeminiValidationError>>(
        QString key, QString voiceName, std::stop_token stop)>;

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
        // Where the voice's key status is published; none publishes nothing.
        AppState* state = nullptr;
        // Where a recheck's outcome is told; none tells nothing.
        ErrorCenter* errors = nullptr;
        // Takes the Live model a recheck proved.
        std::function<void(const QString& model)> useLiveModel;
        // Proves a key; null means the live check against `endpoint`.
        KeyCheck checkKey;
    };

    explicit ApiKeyService(Collaborators collaborators, QObject* parent = nullptr);

    // The key as last read from or written to the keyring.
    const std::optional<QString>& cachedAPIKey() const { return m_cached; }
    // A key is cached and not empty.
    bool hasKey() const { return m_cached && !m_cached->isEmpty(); }
    // A key waits for its check; it is never the cached key.
    bool hasUncheckedKey() const { return m_unchecked.has_value(); }
    // The kept key's check is under way.
    bool isRechecking() const { return m_recheckStop.has_value(); }

    // Keeps the trimmed key, which Google could not be reached to check, until a
    // recheck passes; false when it is refused or the keyring would not take it.
    bool keepUncheckedKey(const QString& key);
    // Checks the kept key now, as the network may be back; nothing without one or
    // while its check runs.
    void recheckNow();

    // Reads the stored key (a legacy one is copied over once) and warms the text model
    // for it; a kept unchecked key is checked again at once.
    void loadStored();
    // Stores the trimmed key and starts using it, in place of any unchecked one;
    // false when it is refused or the keyring would not take it (then nothing else
    // changes).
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
    static QCoro::Task<void> recheck(QPointer<ApiKeyService> self, QString key, std::uint64_t generation,
                                     std::stop_token stop);
    void finishRecheck(const QString& key, const std::expected<QString, GeminiValidationError>& result);
    void scheduleRecheck();
    void forgetUncheckedKey();
    void publishStatus();

    Collaborators m_collaborators;
    std::optional<QString> m_cached;
    std::optional<QString> m_unchecked;
    ScopedTimer m_recheckTimer;
    Nanoseconds m_recheckDelay{};
    std::optional<std::stop_source> m_recheckStop;
    std::uint64_t m_recheckGeneration = 0;
};

}  // namespace qm
