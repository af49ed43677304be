#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Cognition/Questions/ReceiptLanguageDecision.h"
#include "Core/AppShell/AppState.h"
#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Session/ReceiptLanguageResolver.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionRecords.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

class AssistantCaption;
class AssistantSpeech;
class AudioPipeline;
class TypedCommands;
class VoiceTurn;
class VoiceTurns;

// The application's own word on what a local action verified: a finished caption line and,
// in a spoken session, a short fixed receipt in the user's language, rendered by the separate
// receipt voice and played into the session's output. Every step re-checks that the session,
// its generation and the user's turn are still the ones the receipt belongs to, so a receipt
// never speaks into a later turn. Main thread only; owned by the session.
class LocalActionReceipts : public QObject {
public:
    // What the receipts need from the session that owns them.
    class Host : public VoiceSessionFacts {
    public:
        virtual VoiceTurn& turn() = 0;
        virtual AudioPipeline& audio() const = 0;

    protected:
        ~Host() = default;
    };
    // The sibling parts a receipt takes the turn over from.
    struct Parts {
        AssistantCaption& caption;
        AssistantSpeech& speech;
        VoiceTurns& turns;
        TypedCommands& typed;
        ReceiptLanguageResolver& language;
    };

    // Receipt audio carries caption epochs of its own, far above the assistant caption's
    // counter, so its playback progress never moves the model's caption.
    static constexpr quint64 firstPlaybackEpoch = quint64(1) << 62;

    LocalActionReceipts(Host& host, AppState& state, VoiceSessionServices& services, Parts parts);
    // A toast still waiting is posted at once.
    ~LocalActionReceipts() override;

    // Tells each notice in order: the model's reply of the turn is cut off, the toast posted
    // (or scheduled) and the receipt published.
    void tell(const QList<LocalReceiptNotice>& notices);
    // Cuts off the model's speech and caption of the current turn for a local receipt;
    // `family` also holds its reply back as that family's answer, `armTail` as a receipt's.
    void takeTurnOver(std::optional<LocalReplySuppression> family, bool armTail = true);
    // Shows "title. message" as a finished assistant line and, when `speak`, speaks
    // `spokenText` (the title when none) in the turn's receipt language.
    void publishLocalActionReceipt(const QString& title, const QString& message,
                                   const std::optional<QString>& spokenText, bool speak);
    // Speaks the exact `text` through the receipt voice while turn `epoch` of session
    // `generation` is current.
    void renderVerifiedReceipt(const QString& text, quint64 epoch, qint64 generation);
    // A session starts or ends: no receipt of the last one plays on.
    void beginSession();
    // The terminal delivery receipts told in the current turn; a new session forgets them.
    TerminalReceiptKeys& terminalReceiptKeys() { return m_terminalReceiptKeys; }
    void forgetToldTerminalReceipts() { m_terminalReceiptKeys = {}; }

private:
    struct PlaybackRequest {
        std::optional<ReceiptLanguageDecision> decision;
        std::optional<ReceiptLanguageResolver::LanguageTask> language;
        qint64 generation = 0;
        quint64 epoch = 0;
        QString title;
        QString spokenText;
    };
    // What one render's two handlers share.
    struct RenderState {
        double startedAt = 0;
        quint64 playbackEpoch = 0;
        QString text;
        bool audioStarted = false;
        bool latencyLogged = false;
    };

    static QCoro::Task<> playReceipt(QPointer<LocalActionReceipts> self, PlaybackRequest request, std::stop_token stop);
    void speakReceipt(const PlaybackRequest& request, const std::optional<ReceiptLanguageDecision>& decision);
    bool receiptIsCurrent(quint64 epoch, qint64 generation) const;
    void receiveReceiptAudio(RenderState& render, const QByteArray& pcm, quint64 epoch, qint64 generation);
    void finishReceiptAudio(const RenderState& render, bool verified, quint64 epoch, qint64 generation);
    void postToast(const LocalReceiptNotice& notice);

    Host& m_host;
    AppState& m_state;
    VoiceSessionServices& m_services;
    Parts m_parts;
    VoiceTaskSlot m_receiptPlaybackTask;
    quint64 m_localReceiptPlaybackEpoch = firstPlaybackEpoch;
    TerminalReceiptKeys m_terminalReceiptKeys;
    // Cuts short the waits of deferred toasts when the receipts go.
    std::stop_source m_lifetime;
};

}  // namespace qm
