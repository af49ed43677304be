#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "Foundation/Runtime/Clock.h"
#include "Voice/Live/GeminiValidationError.h"

namespace qm {

class AppState;
class ErrorCenter;
class ProviderLimitCenter;
class SettingsStore;

// The Gemini key section of the settings sheet: whether a key is stored, the limit
// notice in force, replacing the key after a live check, clearing the quota pause
// after a billing change and choosing the Live model again. One operation at a time;
// closing the sheet cancels it and drops the typed key, which lives only here and is
// never logged. Main thread only.
class ApiKeySectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString newAPIKey READ newAPIKey WRITE setNewAPIKey NOTIFY stateChanged)
    Q_PROPERTY(bool validating READ validating NOTIFY stateChanged)
    // Empty while there is no message to show.
    Q_PROPERTY(QString keyMessage READ keyMessage NOTIFY stateChanged)
    Q_PROPERTY(bool keyMessageIsError READ keyMessageIsError NOTIFY stateChanged)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY stateChanged)
    // A key waits for its check: kept, not used, and not missing either.
    Q_PROPERTY(bool keyKept READ keyKept NOTIFY stateChanged)
    // The status line: the same sentence the rest of the application says of the key.
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY stateChanged)
    // The Live model in use; "auto" while none is chosen.
    Q_PROPERTY(QString liveModelText READ liveModelText NOTIFY stateChanged)
    // "scope" ("partial" or "total"), "headline" and "detail"; empty without a notice.
    Q_PROPERTY(QVariantMap limitNotice READ limitNotice NOTIFY limitNoticeChanged)

public:
    using KeyCheckResult = std::expected<QString, GeminiValidationError>;
    // Proves a key with a short live voice exchange: the Live model that answered.
    using KeyCheck =
        std::function<QCoro::Task<KeyCheckResult>(QString apiKey, QString voiceName, std::stop_token stop)>;

    struct Actions {
        KeyCheck checkKey;
        // Stores the key and moves the services to it; false when it was not stored.
        std::function<bool(const QString& apiKey)> updateAPIKey;
        // Clears the quota pause of the stored key; false when the key changed meanwhile.
        std::function<QCoro::Task<bool>()> retryAfterBillingUpdate;
        std::function<std::optional<QString>()> cachedAPIKey;
    };

    // `state` publishes the key's status; without it only a stored key is known.
    ApiKeySectionModel(SettingsStore& settings, ErrorCenter& errors, ProviderLimitCenter* providerLimits, Clock& clock,
                       Actions actions, const AppState* state, QObject* parent = nullptr);
    ~ApiKeySectionModel() override;

    const QString& newAPIKey() const { return m_newAPIKey; }
    void setNewAPIKey(const QString& text);
    bool validating() const { return m_validating; }
    const QString& keyMessage() const { return m_keyMessage; }
    bool keyMessageIsError() const { return m_keyMessageIsError; }
    bool hasKey() const;
    bool keyKept() const;
    QString statusText() const;
    bool updateEnabled() const;
    QString liveModelText() const;
    QVariantMap limitNotice() const;

    // The sheet opened: every state starts from its first value.
    // The limit notice is re-read every `noticeRefresh` until the sheet closes.
    Q_INVOKABLE void appear();
    // The sheet closed: the running operation is cancelled, changes nothing when it
    // ends, and the typed key is dropped.
    Q_INVOKABLE void disappear();
    // Checks the typed key, trimmed, and stores it only once the check passed.
    Q_INVOKABLE void updateKey();
    // Clears the quota pause of the stored key; retries nothing.
    Q_INVOKABLE void retryAfterBillingUpdate();
    // Chooses the Live model for the stored key again; nothing without one.
    Q_INVOKABLE void redetectModel();

    // How often the reset time of the notice is written again while the sheet is open.
    static constexpr std::chrono::seconds noticeRefresh{60};

Q_SIGNALS:
    void stateChanged();
    void limitNoticeChanged();

private:
    struct Operation {
        std::uint64_t generation = 0;
        std::stop_token stop;
    };

    // Marks the section busy and hands the new operation its generation and stop.
    Operation beginOperation();
    // The operation is still the section's own: not stopped, not replaced.
    bool owns(const Operation& operation) const;
    void cancelOperation();
    void finishOperation();
    void showMessage(const QString& message, bool isError);
    void finishUpdate(const QString& key, const KeyCheckResult& result);
    void finishRedetect(const QString& key, const KeyCheckResult& result);
    void refreshNotice();

    static QCoro::Task<void> runUpdate(QPointer<ApiKeySectionModel> self, KeyCheck checkKey, QString key,
                                       Operation operation);
    static QCoro::Task<void> runRetry(QPointer<ApiKeySectionModel> self,
                                      std::function<QCoro::Task<bool>()> retryAfterBillingUpdate, Operation operation);
    static QCoro::Task<void> runRedetect(QPointer<ApiKeySectionModel> self, KeyCheck checkKey, QString key,
                                         Operation operation);

    SettingsStore& m_settings;
    ErrorCenter& m_errors;
    QPointer<ProviderLimitCenter> m_providerLimits;
    QPointer<const AppState> m_state;
    Clock& m_clock;
    Actions m_actions;

    QString m_newAPIKey;
    bool m_validating = false;
    QString m_keyMessage;
    bool m_keyMessageIsError = false;
    std::optional<std::stop_source> m_task;
    std::uint64_t m_generation = 0;
    ScopedTimer m_noticeTimer;
    // The moment the notice's reset time is written for.
    QDateTime m_noticeTime;
};

}  // namespace qm
