#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QString>

#include "Core/Attention/Toast.h"
#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Session/LocalReplySuppression.h"
#include "Voice/Session/VoiceSessionFacts.h"
#include "Voice/Session/VoiceSessionServices.h"

namespace qm {

struct DirectLocalPaths;
class VoiceTurn;

// What the local fast paths need from the voice session that owns them: its turn, its
// slots, the services, and the ways it tells the user something. Main thread only.
class DirectActionHost : public VoiceSessionFacts {
public:
    virtual VoiceTurn& turn() = 0;
    virtual DirectLocalPaths& directPaths() = 0;
    virtual VoiceSessionServices& directServices() = 0;
    virtual const QString& toolConversationID() const = 0;
    // The audio pipeline holds back what the microphone hears of another application's media.
    virtual bool externalMediaQuarantined() const = 0;
    // The cached Gemini key; none when missing or empty.
    virtual std::optional<QString> directApiKey() const = 0;

    // The receipt reset: the model's current reply, caption and audio of the turn are cut
    // off; `family` also silences the rest of its reply, `armTail` arms the receipt tail.
    virtual void takeTurnOver(std::optional<LocalReplySuppression> family, bool armTail) = 0;
    // Playback stops, keeping the capture gate 0.9 s and no quarantined audio.
    virtual void flushPlaybackForLocalAnswer() = 0;
    // A finished line of the assistant speaker.
    virtual void appendAssistantCaption(const QString& line) = 0;
    virtual void postToast(ToastStyle style, const QString& title, const QString& message,
                           std::chrono::milliseconds dismissAfter) = 0;
    // Shows, toasts and speaks each notice in order.
    virtual void tell(const QList<LocalReceiptNotice>& notices) = 0;
    // The terminal delivery report: true when some entry gave a notice, shown now or
    // already in this turn.
    virtual bool reportTerminalDelivery(const QList<ToolResponseRecord>& records, bool armProviderTail) = 0;
    virtual void reportTerminalRead(const QList<ToolResponseRecord>& records) = 0;
    virtual void reportTerminalControl(const QList<ToolResponseRecord>& records) = 0;
    virtual void reportWorkspace(const QList<ToolResponseRecord>& records) = 0;
    virtual void endSession(const char* caller, int line) = 0;

protected:
    ~DirectActionHost() = default;
};

}  // namespace qm
