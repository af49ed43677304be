#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Cognition/GenerativeLanguage/GenerativeLanguageEndpoint.h"
#include "Core/Attention/CognitionProviderBlock.h"

namespace qm {

class Clock;
struct CognitionResolution;
struct ProviderLimitNotice;
struct QuestionRequest;

// Asks the provider's text and vision models questions whose answer must be a
// JSON object shaped by a response schema; the questions themselves live under
// Questions/ and ask through it. One time budget per question, model discovery
// and ranking per API key, quota blocks with their notices, and the on-device
// model as the last resort for text questions.
// Nothing here fails loudly: every failure is no answer, and the caller keeps to
// its own deterministic path.
//
// Main thread. Operations interleave at their awaits, so every decision that
// spans one re-checks the key scope and the quota revision it captured.
class CognitionService : public QObject {
public:
    // (prompt, schema, maximum output tokens, seconds left, stop) to an answer.
    using OnDeviceResponder = std::function<QCoro::Task<std::optional<QJsonObject>>(
        QString prompt, QJsonObject schema, int maxOutputTokens, double timeout, std::stop_token stop)>;
    using LimitObserver = std::function<void(std::uint64_t publication, const std::optional<ProviderLimitNotice>&)>;

    // Stands for the on-device responder wherever a model name is expected; never
    // sent to the REST interface.
    static constexpr char onDeviceModel[] = "apple-intelligence-on-device";
    static constexpr char fallbackTextModel[] = "gemini-flash-lite-latest";
    static constexpr char preferredFullModel[] = "gemini-3.7-flash";

    // The container's service: the provider's endpoint (the real service unless a
    // harness run names its local fake), the system's on-device model as the fallback.
    explicit CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint = {}, QObject* parent = nullptr);
    // No responder: no on-device fallback.
    CognitionService(Clock& clock, GenerativeLanguageEndpoint endpoint, OnDeviceResponder onDeviceResponder,
                     QObject* parent = nullptr);
    ~CognitionService() override;

    struct Question {
        QString apiKey;  // white space and line breaks at the ends are ignored
        QString model;   // the first model to ask
        QString prompt;
        QJsonObject schema;  // the API's own schema form, sent unchanged
        int maxOutputTokens = 0;
        std::optional<QByteArray> imageJPEG;
        QList<QByteArray> imageJPEGs;
        double timeout = 0;  // seconds, over every model tried
        std::optional<QString> diagnosticLabel;
        // Keep to `model`: a blocked model answers nothing instead of moving on.
        bool pinnedModel = false;
        std::stop_token stop;

        bool isImageCall() const { return imageJPEG.has_value() || !imageJPEGs.isEmpty(); }
    };

    // The answer object, or nothing.
    QCoro::Task<std::optional<QJsonObject>> generateJSON(Question question);
    // `request` to `model` for `apiKey`, with its prompt, schema, budgets and label.
    static Question questionFor(const QString& apiKey, const QString& model, const QuestionRequest& request,
                                std::stop_token stop);

    // A question with its resolved model: `model` empty when none resolved.
    struct Asked {
        QString model;
        std::optional<QJsonObject> answer;
    };
    // Resolves the text model and asks `request` once through generateJSON.
    QCoro::Task<Asked> askTextModel(QString apiKey, QuestionRequest request, std::stop_token stop);
    // The request body sent for `question` to `model` (also its output budget).
    static QByteArray requestBody(const Question& question, const QString& model);

    QCoro::Task<std::optional<QString>> resolveTextModel(QString apiKey);
    QCoro::Task<std::optional<QString>> resolveVisionModel(QString apiKey);
    QCoro::Task<void> prewarmTextModel(QString apiKey);

    // Runs `operation` (model, seconds left) on an available full model, pinned
    // to it, and moves to the next one when the model was blocked or marked
    // unavailable during the attempt; all within `timeout` seconds.
    template <typename Answer>
    QCoro::Task<std::optional<Answer>> withAvailableFullModel(
        QString apiKey, double timeout, bool interactive,
        std::function<QCoro::Task<std::optional<Answer>>(QString model, double remaining)> operation,
        std::stop_token stop = {});

    // Model choice, read from the state of the current key scope.
    std::optional<QString> availableFullModel() const;
    std::optional<QString> availableInteractiveModel(const QSet<QString>& excluding) const;
    std::optional<QString> nextUnblockedModel(const QString& after, bool imageCall,
                                              const QSet<QString>& attempted) const;

    // Limit status.
    std::optional<CognitionProviderBlock> providerBlock(const QString& apiKey, const std::optional<QString>& model);
    std::optional<CognitionProviderBlock> computerUseProviderBlock(const QString& apiKey);
    void requestQuotaRecheck(const QString& apiKey);
    // A publication number greater than every one handed out before.
    std::uint64_t resetLimitStatus(const QString& apiKey);
    void publishLimitStatus();
    // The one observer of every publication; none publishes nothing.
    void setLimitObserver(LimitObserver observer);

    // State of the key scope, for the container and tests.
    std::optional<QString> modelResolutionKey() const { return m_modelResolutionKey; }
    const QStringList& advertisedFullModels() const { return m_advertisedFullModels; }
    const QStringList& advertisedTextModels() const { return m_advertisedTextModels; }
    std::optional<QString> cachedTextModel() const { return m_cachedTextModel; }
    std::optional<QString> preferredWorkingFullModel() const { return m_preferredWorkingFullModel; }
    bool isFullModelAvailable(const QString& model) const;
    // The injected clock's monotonic uptime, for the questions' latencies.
    double uptimeSeconds() const;

private:
    QCoro::Task<std::optional<QJsonObject>> requestJSON(Question question, QString model);
    QCoro::Task<QStringList> discoverGenerateContentModels(QString apiKey, std::stop_token stop);
    QCoro::Task<bool> runFullModelWalk(QString apiKey, double timeout, bool interactive,
                                       std::function<QCoro::Task<bool>(QString model, double remaining)> operation,
                                       std::stop_token stop);
    void scopeModelCache(const QString& trimmedKey);
    bool keyMatches(const QString& apiKey) const;
    void recordHttpStatus(int status, const QString& model, const QByteArray& data,
                          const std::optional<QString>& retryAfter, const QString& trimmedKey, std::uint64_t revision);

    Clock& m_clock;
    const GenerativeLanguageEndpoint m_endpoint;
    const OnDeviceResponder m_onDeviceResponder;
    LimitObserver m_limitObserver;

    std::optional<QString> m_modelResolutionKey;
    std::shared_ptr<CognitionResolution> m_textResolution;
    std::shared_ptr<CognitionResolution> m_visionResolution;
    std::optional<QString> m_cachedTextModel;
    std::optional<QString> m_cachedVisionModel;
    QStringList m_advertisedFullModels;
    QStringList m_advertisedTextModels;
    std::optional<QString> m_preferredWorkingFullModel;
    QHash<QString, double> m_fullModelUnavailableUntil;  // uptime seconds
    std::map<QString, CognitionProviderBlock> m_providerBlocks;
    std::uint64_t m_quotaRevision = 0;
    std::uint64_t m_limitPublication = 0;
};

template <typename Answer>
QCoro::Task<std::optional<Answer>> CognitionService::withAvailableFullModel(
    QString apiKey, double timeout, bool interactive,
    std::function<QCoro::Task<std::optional<Answer>>(QString model, double remaining)> operation,
    std::stop_token stop) {
    auto answer = std::make_shared<std::optional<Answer>>();
    auto attempt = [operation, answer](QString model, double remaining) -> QCoro::Task<bool> {
        auto running = operation(model, remaining);
        *answer = co_await running;
        co_return answer->has_value();
    };
    auto walking = runFullModelWalk(apiKey, timeout, interactive, attempt, stop);
    const bool answered = co_await walking;
    if (!answered) co_return std::nullopt;
    co_return std::move(*answer);
}

}  // namespace qm
