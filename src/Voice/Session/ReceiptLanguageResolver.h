#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

// Asks the text model which language a turn's spoken receipts use and remembers a language
// the user asked to keep. Main thread only; owned by the session.
class ReceiptLanguageResolver : public QObject {
public:
    // What the resolver needs from the session that owns it.
    class Host : public VoiceSessionFacts {
    public:
        virtual QString apiKey() const = 0;
        virtual quint64 userIntentEpoch() const = 0;

    protected:
        ~Host() = default;
    };

    ReceiptLanguageResolver(Host& host, VoiceSessionServices& services);

    void prepareReceiptLanguage(const QString& utterance);
    static QCoro::Task<> runReceiptLanguage(QPointer<ReceiptLanguageResolver> self,
                                            QPointer<CognitionService> cognition, QString key, QString utterance,
                                            std::optional<QString> persistent, qint64 generation, quint64 epoch,
                                            std::stop_token stop);
    void recordReceiptLanguage(quint64 epoch, const ReceiptLanguageDecision& decision);
    void resetReceiptLanguage();
    const std::optional<ResolvedReceiptLanguage>& resolved() const { return m_receiptLanguageResolved; }
    const std::optional<QString>& persistentLanguage() const { return m_persistentReceiptLanguage; }

private:
    Host& m_host;
    VoiceSessionServices& m_services;
    VoiceTaskSlot m_receiptLanguageTask;
    std::optional<quint64> m_receiptLanguageEpoch;
    QString m_receiptLanguageAuthority;
    std::optional<ResolvedReceiptLanguage> m_receiptLanguageResolved;
    std::optional<QString> m_persistentReceiptLanguage;
};

}  // namespace qm
