#pragma once

#include <chrono>

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/AppShell/VoicePhase.h"
#include "Core/Attention/ErrorCenter.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Voice/Direct/OwnedComputerUse.h"
#include "Voice/Dispatch/ComputerUseStepCounter.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

namespace qm::test {

// A driver whose current task is whatever the test says.
class TaskHoldingDriver final : public ComputerUseDriver {
public:
    bool hasActiveTask(const QString&, qint64, quint64) const override { return holdsTask; }
    using ComputerUseDriver::hasActiveTask;
    bool holdsTask = true;
};

// The session around the workflow, held by the test: it records what the workflow asked of it.
class OwnedComputerUseTestHost final : public DirectActionHost, public OwnedComputerUseSession {
public:
    OwnedComputerUseTestHost() : errors(clock) {
        m_services.clock = &clock;
        m_services.state = &state;
        m_services.errors = &errors;
        m_services.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext context,
                                            std::function<bool()>) -> QCoro::Task<QJsonObject> {
            calls.append({name, args, context});
            co_return answer ? answer(name, args) : QJsonObject{};
        };
    }

    // DirectActionHost
    bool isActive() const override { return active; }
    bool isTextOnlySession() const override { return textOnly; }
    bool privacyPurgeInProgress() const override { return false; }
    qint64 sessionGeneration() const override { return 1; }
    bool usingLocalCaptions() const override { return true; }
    const VoicePhase& voicePhase() const override { return phase; }
    double uptimeSeconds() const override { return std::chrono::duration<double>(clock.uptime()).count(); }
    bool toolsInFlight() const override { return false; }
    VoiceTurn& turn() override { return m_turn; }
    DirectLocalPaths& directPaths() override { return m_paths; }
    VoiceSessionServices& directServices() override { return m_services; }
    const QString& toolConversationID() const override { return m_conversation; }
    bool externalMediaQuarantined() const override { return false; }
    std::optional<QString> directApiKey() const override { return apiKey; }
    void takeTurnOver(std::optional<LocalReplySuppression>, bool) override { ++silenced; }
    void flushPlaybackForLocalAnswer() override {}
    void appendAssistantCaption(const QString& line) override { captions.append(line); }
    void postToast(ToastStyle, const QString&, const QString&, std::chrono::milliseconds) override {}
    void tell(const QList<LocalReceiptNotice>&) override {}
    bool reportTerminalDelivery(const QList<ToolResponseRecord>&, bool) override { return false; }
    void reportTerminalRead(const QList<ToolResponseRecord>&) override {}
    void reportTerminalControl(const QList<ToolResponseRecord>&) override {}
    void reportWorkspace(const QList<ToolResponseRecord>&) override {}
    void endSession(const char*, int) override { active = false; }

    // OwnedComputerUseSession
    GeminiLiveClient& liveClient() const override { std::abort(); }
    ComputerUseDriver* computerUseDriver() const override { return const_cast<TaskHoldingDriver*>(&driver); }
    void publishLocalActionReceipt(const QString& title, const QString& message, const std::optional<QString>&,
                                   bool) override {
        receipts.append(title + QStringLiteral(": ") + message);
    }
    void finishRequestMetric(RequestMetricOutcome outcome) override { outcomes.append(outcome); }
    bool sendPlannerText(const QString& text) override {
        if (!plannerTextQueues) return false;
        plannerTexts.append(text);
        return true;
    }
    void setPendingModelTranscript(const QString&) override {}
    QString failTypedTurn(const QString& message) override { return message; }
    void terminateTypedTurn() override {}
    void forgetLiveResumption() override { forgotResumption = true; }
    void setVoicePhase(const VoicePhase& to) override { phase = to; }
    void armTurnStallWatchdog() override { ++watchdogArms; }
    void disarmTurnStallWatchdog() override {}
    void attemptReconnectAfterAudio(const QString& reason) override { reconnects.append(reason); }
    void flushTurnTranscripts() override {}
    ComputerUseStepCounter& computerUseSteps() override { return m_steps; }

    // A workflow of the current turn, as adoption leaves it.
    OwnedComputerUseWorkflow& plantWorkflow(const QString& app = QStringLiteral("Chat")) {
        OwnedComputerUseWorkflow workflow;
        workflow.epoch = m_turn.epoch();
        workflow.generation = 1;
        workflow.utterance = QStringLiteral("message Dana hello in ") + app;
        workflow.target.appName = app;
        workflow.target.appId = QStringLiteral("org.example.Chat");
        workflow.taskToken = QStringLiteral("TASK-1");
        workflow.currentAppName = app;
        m_paths.ownedComputerUseWorkflow = workflow;
        return *m_paths.ownedComputerUseWorkflow;
    }
    OwnedComputerUseWorkflow* workflow() {
        return m_paths.ownedComputerUseWorkflow ? &*m_paths.ownedComputerUseWorkflow : nullptr;
    }

    struct Call {
        QString name;
        QJsonObject args;
        ToolExecutionContext context;
    };

    ManualClock clock;
    AppState state;
    ErrorCenter errors;
    TaskHoldingDriver driver;
    VoicePhase phase = VoicePhase::listening();
    bool active = true;
    bool textOnly = false;
    bool plannerTextQueues = true;
    bool forgotResumption = false;
    std::optional<QString> apiKey;
    std::function<QJsonObject(const QString&, const QJsonObject&)> answer;
    QList<Call> calls;
    QStringList receipts;
    QStringList captions;
    QStringList plannerTexts;
    QStringList reconnects;
    QList<RequestMetricOutcome> outcomes;
    int silenced = 0;
    int watchdogArms = 0;

private:
    VoiceSessionServices m_services;
    VoiceTurn m_turn;
    DirectLocalPaths m_paths;
    ComputerUseStepCounter m_steps;
    QString m_conversation = QStringLiteral("conversation");
};

}  // namespace qm::test
