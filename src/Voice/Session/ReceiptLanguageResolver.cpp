#include "Voice/Session/ReceiptLanguageResolver.h"

#include "Cognition/CognitionService.h"
#include "Cognition/Questions/ReceiptLanguageQuestion.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Audio/AudioPipeline.h"
#include "Voice/Live/LocalReceiptSpeechRenderer.h"
#include "Voice/Live/ReceiptLanguageCatalog.h"
#include "Voice/Session/VoiceSessionTasks.h"

QM_LOGGING_CATEGORY(lcReceiptLanguageResolver, "voice")

namespace qm {

ReceiptLanguageResolver::ReceiptLanguageResolver(Host& host, VoiceSessionServices& services)
    : m_host(host), m_services(services) {}

// Nobody hears the answer once the session has gone: the question stops, rather than wait
// on a transfer that may outlive the network it runs on.
ReceiptLanguageResolver::~ReceiptLanguageResolver() {
    if (m_receiptLanguageTask) m_receiptLanguageTask->cancel();
}

void ReceiptLanguageResolver::prepareReceiptLanguage(const QString& utterance) {
    if (!m_host.isActive() || m_host.isTextOnlySession() || utterance.isEmpty()) return;
    if (m_receiptLanguageEpoch == m_host.userIntentEpoch() && m_receiptLanguageAuthority == utterance) return;
    const QString key = m_host.apiKey();
    if (key.isEmpty() || !m_services.cognition) return;
    if (m_receiptLanguageTask) m_receiptLanguageTask->cancel();
    m_receiptLanguageEpoch = m_host.userIntentEpoch();
    m_receiptLanguageAuthority = utterance;
    m_receiptLanguageTask =
        LanguageTask([self = QPointer(this), cognition = QPointer(m_services.cognition), key, utterance,
                      persistent = m_persistentReceiptLanguage, generation = m_host.sessionGeneration(),
                      epoch = m_host.userIntentEpoch()](std::stop_token stop) {
            return runReceiptLanguage(self, cognition, key, utterance, persistent, generation, epoch, stop);
        });
}

QCoro::Task<std::optional<ReceiptLanguageDecision>> ReceiptLanguageResolver::runReceiptLanguage(
    QPointer<ReceiptLanguageResolver> self, QPointer<CognitionService> cognition, QString key, QString utterance,
    std::optional<QString> persistent, qint64 generation, quint64 epoch, std::stop_token stop) {
    if (!cognition) co_return std::nullopt;
    auto asking = ReceiptLanguageQuestion::ask(*cognition, key, utterance, persistent, stop);
    const std::optional<ReceiptLanguageDecision> decision = co_await asking;
    if (!self || stop.stop_requested() || !decision || self->m_host.sessionGeneration() != generation ||
        self->m_receiptLanguageEpoch != epoch)
        co_return std::nullopt;
    self->recordReceiptLanguage(epoch, *decision);
    co_return decision;
}

void ReceiptLanguageResolver::recordReceiptLanguage(quint64 epoch, const ReceiptLanguageDecision& decision) {
    m_receiptLanguageResolved = ResolvedReceiptLanguage{epoch, decision};
    if (m_services.receiptSpeech)
        m_services.receiptSpeech->prewarm(ReceiptLanguageCatalog::warmPhrases(decision.responseLanguage));
    // "unchanged" keeps what the user asked to keep; "clear" forgets it.
    if (decision.persistentLanguage == QStringLiteral("clear"))
        m_persistentReceiptLanguage.reset();
    else if (decision.persistentLanguage != QStringLiteral("unchanged"))
        m_persistentReceiptLanguage = decision.persistentLanguage;
    qCInfo(lcReceiptLanguageResolver, "receipt language resolved epoch=%llu language=%s",
           static_cast<unsigned long long>(epoch), qUtf8Printable(decision.responseLanguage));
}

void ReceiptLanguageResolver::resetReceiptLanguage() {
    if (m_receiptLanguageTask) m_receiptLanguageTask->cancel();
    m_receiptLanguageTask.reset();
    m_receiptLanguageEpoch.reset();
    m_receiptLanguageAuthority.clear();
    m_receiptLanguageResolved.reset();
    m_persistentReceiptLanguage.reset();
}

}  // namespace qm
