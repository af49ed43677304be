#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Foundation/Runtime/SharedTask.h"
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
    ~ReceiptLanguageResolver() override;

    using LanguageTask = SharedTask<std::optional<ReceiptLanguageDecision>>;

    void prepareReceiptLanguage(const QString& utterance);
    // The text model's answer, or none once the turn, session or task moved on.
    static QCoro::Task<std::optional<ReceiptLanguageDecision>> runReceiptLanguage(
        QPointer<ReceiptLanguageResolver> self, QPointer<CognitionService> cognition, QString key, QString utterance,
        std::optional<QString> persistent, qint64 generation, quint64 epoch, std::stop_token stop);
    void recordReceiptLanguage(quint64 epoch, const ReceiptLanguageDecision& decision);
    void resetReceiptLanguage();
    const std::optional<ResolvedReceiptLanguage>& resolved() const { return m_receiptLanguageResolved; }
    const std::optional<QString>& persistentLanguage() const { return m_persistentReceiptLanguage; }
    // The turn whose language is being decided, and the words it is decided on.
    std::optional<quint64> decidingEpoch() const { return m_receiptLanguageEpoch; }
    const QString& decidingAuthority() const { return m_receiptLanguageAuthority; }
    // The running or finished question of the deciding turn.
    const std::optional<LanguageTask>& languageTask() const { return m_receiptLanguageTask; }

private:
    Host& m_host;
    VoiceSessionServices& m_services;
    std::optional<LanguageTask> m_receiptLanguageTask;
    std::optional<quint64> m_receiptLanguageEpoch;
    QString m_receiptLanguageAuthority;
    std::optional<ResolvedReceiptLanguage> m_receiptLanguageResolved;
    std::optional<QString> m_persistentReceiptLanguage;
};

}  // namespace qm
