#pragma once

// The real session and gate with an owned computer-use workflow of the current turn: the
// driver is scripted, the workflow's own operations are recorded, and every call the gate
// lets through is recorded with its context instead of running. Main thread.
#include <chrono>
#include <memory>
#include <utility>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QStringList>

#include "Core/AppShell/PermissionsManager.h"
#include "DispatchAuthority/ComputerControl/ComputerUseWorkflowStallPolicy.h"
#include "PlatformFakes/SimulatedSystemPermissions.h"
#include "Voice/Dispatch/OwnedTaskDriver.h"
#include "Voice/Dispatch/ToolBatchFixture.h"

namespace qm::test {

// The voice log lines written while it lives.
class OwnedTaskLog {
public:
    OwnedTaskLog() {
        s_lines = &m_lines;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (s_lines) s_lines->append(message);
        });
    }
    ~OwnedTaskLog() {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    bool has(const QString& line) const { return m_lines.contains(line); }

private:
    static inline QStringList* s_lines = nullptr;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

class OwnedTaskFixture : public ToolBatchFixture {
protected:
    // One call the gate let through.
    struct Ran {
        QString name;
        QJsonObject args;
        ToolExecutionContext context;
    };

    VoiceSessionServices services() override {
        VoiceSessionServices s = ToolBatchFixture::services();
        s.computerUse = [this] { return &driver; };
        system.microphone = SystemAuthorization::authorized;
        system.speechRecognition = SystemAuthorization::authorized;
        permissions = std::make_unique<PermissionsManager>(system, defaults, clock);
        s.permissions = permissions.get();
        s.executeToolCall = [this](QString name, QJsonObject args, ToolExecutionContext context,
                                   std::function<bool()>) -> QCoro::Task<QJsonObject> {
            executed.append({name, args, context});
            if (executionDelay > std::chrono::milliseconds::zero()) co_await clock.sleep(executionDelay);
            co_return results.value(name, QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                                      {QStringLiteral("verified"), true}});
        };
        return s;
    }

    // Live, with a typed turn, and a fresh workflow of the current turn owning "Chat"; a case
    // of a table calls it again for the same session.
    void startOwned(bool withToken = true) {
        if (!session) {
            startLive();
            type(QStringLiteral("please carry on"));
        }
        DirectLocalPaths& paths = session->directPaths();
        OwnedComputerUseWorkflow workflow;
        workflow.epoch = session->userIntentEpoch();
        workflow.generation = session->sessionGeneration();
        workflow.utterance = QStringLiteral("message Dana hello in Chat");
        workflow.target = {QStringLiteral("driver-task:tok-1"),
                           QStringLiteral("Chat"),
                           QStringLiteral("org.example.Chat"),
                           4242,
                           {QStringLiteral("Chat"), QStringLiteral("org.example.Chat")}};
        if (withToken) workflow.taskToken = QStringLiteral("tok-1");
        workflow.currentAppName = QStringLiteral("Chat");
        paths.ownedComputerUseWorkflow = workflow;
        paths.ownedComputerUse = &steps;
        paths.stopOwnedComputerUseIfProviderBlocked = [this](QString, quint64, qint64,
                                                             QList<QJsonObject> pending) -> QCoro::Task<bool> {
            stopAsks.append(pending.size());
            if (blockAtPending != pending.size()) co_return false;
            // As the session would: the goal is stopped for this turn.
            steps.replay = ComputerUseWorkflowStallPolicy::stoppedToolResult();
            co_return true;
        };
        // A continuation the session scheduled, which the model's own step replaces.
        paths.ownedComputerUseContinuationTask = SharedTask<>([](std::stop_token) -> QCoro::Task<> { co_return; });
    }

    OwnedComputerUseWorkflow& workflow() { return *session->directPaths().ownedComputerUseWorkflow; }
    bool continuationPending() const { return session->directPaths().ownedComputerUseContinuationTask.has_value(); }

    // Sends the batch and waits, moving the clock on, for its frame; the answers in order.
    QJsonArray answered(const QJsonArray& calls) {
        const qsizetype before = responseFrames().size();
        sendCalls(calls);
        if (!waitAdvancing([&] { return responseFrames().size() > before; })) return {};
        return responseFrames().last();
    }
    static QJsonObject responseOf(const QJsonArray& answers, qsizetype index) {
        QJsonObject response = answers.at(index).toObject().value(QStringLiteral("response")).toObject();
        response.remove(QStringLiteral("world_state"));
        return response;
    }

    OwnedTaskDriver driver;
    RecordingOwnedComputerUse steps;
    SimulatedSystemPermissions system;
    // Screen recording is refused unless a test sets `system.screenCaptureAllowed`.
    std::unique_ptr<PermissionsManager> permissions;
    QList<Ran> executed;
    QHash<QString, QJsonObject> results;
    std::chrono::milliseconds executionDelay{0};
    QList<qsizetype> stopAsks;
    qsizetype blockAtPending = -1;
};

}  // namespace qm::test
