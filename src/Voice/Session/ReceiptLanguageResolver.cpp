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

void ReceiptLanguageResolver::prepareReceiptLanguage(const QString& utterance) {
    if (!m_host.isActive() || m_host.isTextOnlySession() || utterance.isEmpty()) return;
    if (m_receiptLanguageEpoch == m_host.userIntentEpoch() && m_receiptLanguageAuthority == utterance) return;
    const QString key = m_host.apiKey();
    if (key.isEmpty() || !m_services.cognition) return;
    m_receiptLanguageEpoch = m_host.userIntentEpoch();
    m_receiptLanguageAuthority = utterance;
    runReceiptLanguage(QPointer(this), QPointer(m_services.cognition), key, utterance, m_persistentReceiptLanguage,
                       m_host.sessionGeneration(), m_host.userIntentEpoch(), m_receiptLanguageTask.start());
}

QCoro::Task<> ReceiptLanguageResolver::runReceiptLanguage(QPointer<ReceiptLanguageResolver> self,
                                                          QPointer<CognitionService> cognition, QString key,
                                                          QString utterance, std::optional<QString> persistent,
                                                          qint64 generation, quint64 epoch, std::stop_token stop) {
    auto asking = ReceiptLanguageQuestion::ask(*cognition, key, utterance, persistent, stop);
    const std::optional<ReceiptLanguageDecision> decision = co_await asking;
    if (!self || stop.stop_requested()) co_return;
    self->m_receiptLanguageTask.release();
    if (!decision || self->m_host.sessionGeneration() != generation || self->m_receiptLanguageEpoch != epoch) co_return;
    self->recordReceiptLanguage(epoch, *decision);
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
    m_receiptLanguageTask.cancel();
    m_receiptLanguageEpoch.reset();
    m_receiptLanguageAuthority.clear();
    m_receiptLanguageResolved.reset();
    m_persistentReceiptLanguage.reset();
}

}  // namespace qm
