#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QString>

#include "Voice/Direct/DirectActionHost.h"
#include "Voice/Direct/DirectAppDeliverySession.h"
#include "Voice/Direct/OwnedComputerUseSession.h"

namespace qm {

class AppState;
class AssistantSpeech;
class AudioPipeline;
class ComputerUsePrewarm;
class DirectAppDelivery;
class DirectLocalActions;
class GeminiLiveClient;
class LiveConnection;
class LocalActionReceipts;
class OwnedComputerUse;
class TurnRecovery;
class TypedCommands;
class VoiceToolCalls;
class VoiceTurns;

// The voice session's local fast paths: the direct local actions, the owned computer-use
// workflow and the delivery into a named application. It owns the three, is the session
// each of them reaches, and tells the outcome reports a delivered batch's answers pass
// through. Main thread only; owned by the session.
class VoiceDirectActions final : private DirectActionHost,
                                 private OwnedComputerUseSession,
                                 private DirectAppDeliverySession {
public:
    // What the paths ask of the session itself.
    class Host : public VoiceSessionFacts {
    public:
        virtual VoiceTurn& turn() = 0;
        virtual const QString& toolConversationID() const = 0;
        virtual QString apiKey() const = 0;
        virtual AudioPipeline& audio() const = 0;
        virtual GeminiLiveClient& client() const = 0;
        virtual void setVoicePhase(const VoicePhase& phase) = 0;
        virtual void endSession(const char* caller, int line) = 0;

    protected:
        ~Host() = default;
    };
    // The session's parts the paths answer through.
    struct Parts {
        VoiceToolCalls& tools;
        LocalActionReceipts& receipts;
        VoiceTurns& turns;
        TypedCommands& typed;
        TurnRecovery& recovery;
        LiveConnection& live;
        AssistantSpeech& speech;
        const ComputerUsePrewarm& prewarm;
    };

    VoiceDirectActions(Host& session, AppState& state, VoiceSessionServices& services, Parts parts);
    ~VoiceDirectActions();

    DirectLocalActions& actions() { return *m_direct; }
    OwnedComputerUse& ownedComputerUse() { return *m_ownedComputerUse; }

private:
    void wireOutcomeReports();

    bool isActive() const override { return m_host.isActive(); }
    bool isTextOnlySession() const override { return m_host.isTextOnlySession(); }
    bool privacyPurgeInProgress() const override { return m_host.privacyPurgeInProgress(); }
    qint64 sessionGeneration() const override { return m_host.sessionGeneration(); }
    bool usingLocalCaptions() const override { return m_host.usingLocalCaptions(); }
    const VoicePhase& voicePhase() const override { return m_host.voicePhase(); }
    double uptimeSeconds() const override { return m_host.uptimeSeconds(); }
    bool toolsInFlight() const override { return m_host.toolsInFlight(); }

    // What every local fast path asks.
    VoiceTurn& turn() override { return m_host.turn(); }
    DirectLocalPaths& directPaths() override;
    VoiceSessionServices& directServices() override { return m_services; }
    const QString& toolConversationID() const override { return m_host.toolConversationID(); }
    bool externalMediaQuarantined() const override;
    std::optional<QString> directApiKey() const override;
    void takeTurnOver(std::optional<LocalReplySuppression> family, bool armTail) override;
    void flushPlaybackForLocalAnswer() override;
    void appendAssistantCaption(const QString& line) override;
    void postToast(ToastStyle style, const QString& title, const QString& message,
                   std::chrono::milliseconds dismissAfter) override;
    void tell(const QList<LocalReceiptNotice>& notices) override;
    bool reportTerminalDelivery(const QList<ToolResponseRecord>& records, bool armProviderTail) override;
    void reportTerminalRead(const QList<ToolResponseRecord>& records) override;
    void reportTerminalControl(const QList<ToolResponseRecord>& records) override;
    void reportWorkspace(const QList<ToolResponseRecord>& records) override;
    void endSession(const char* caller, int line) override { m_host.endSession(caller, line); }

    // What the owned computer-use workflow asks besides.
    GeminiLiveClient& liveClient() const override { return m_host.client(); }
    ComputerUseDriver* computerUseDriver() const override;
    void publishLocalActionReceipt(const QString& title, const QString& message,
                                   const std::optional<QString>& spokenText, bool speak) override;
    void finishRequestMetric(RequestMetricOutcome outcome) override;
    bool sendPlannerText(const QString& text) override;
    void setPendingModelTranscript(const QString& text) override;
    QString failTypedTurn(const QString& message) override;
    void terminateTypedTurn() override;
    void forgetLiveResumption() override;
    void setVoicePhase(const VoicePhase& phase) override { m_host.setVoicePhase(phase); }
    void armTurnStallWatchdog() override;
    void disarmTurnStallWatchdog() override;
    void attemptReconnectAfterAudio(const QString& reason) override;
    void flushTurnTranscripts() override;
    ComputerUseStepCounter& computerUseSteps() override;

    // What the delivery into a named application asks besides.
    std::optional<qint64> lastExternalApplicationPID() const override;
    std::optional<std::pair<quint64, QString>> untrustedObservationOnlyApp() const override;

    Host& m_host;
    AppState& m_state;
    VoiceSessionServices& m_services;
    Parts m_parts;
    std::unique_ptr<DirectLocalActions> m_direct;
    std::unique_ptr<OwnedComputerUse> m_ownedComputerUse;
    std::unique_ptr<DirectAppDelivery> m_appDelivery;
};

}  // namespace qm
