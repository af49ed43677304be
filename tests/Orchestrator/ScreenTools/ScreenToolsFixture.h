#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include <unistd.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QWindow>

#include "../Binding/TerminalCanvasFixture.h"
#include "ComputerUse/Accessibility/AXControl.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/AppShell/AppState.h"
#include "Core/Attention/ErrorCenter.h"
#include "Core/Ledger/ActionLedger.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/ScreenTools/AppTypingTools.h"
#include "Orchestrator/ScreenTools/ScreenCaptureTools.h"
#include "Orchestrator/ScreenTools/ScreenControlTools.h"
#include "Orchestrator/ScreenTools/ScreenGroundedRescue.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm::test {

// A computer-control driver whose answers a test scripts; by default it answers as the
// stand-in does.
class ScriptedObservationDriver : public ComputerUseDriver {
public:
    struct Observation {
        ControlObservationRequest request;
        bool hadFrameHandler = false;
    };

    QCoro::Task<QJsonObject> observeControls(ControlObservationRequest request, ComputerUseCallIdentity call,
                                             VisionFrameHandler handler) override {
        observations.append({request, bool(handler)});
        if (handler && visualFrame) frameAccepted = handler(*visualFrame);
        if (observation) co_return QJsonObject(*observation);
        auto standIn = ComputerUseDriver::observeControls(std::move(request), std::move(call), std::move(handler));
        co_return co_await standIn;
    }
    QCoro::Task<QJsonObject> clickBoundControl(QJsonObject args, ComputerControlEffectContext) override {
        clicks.append(args);
        co_return actionResult.value_or(QJsonObject{{"status", "succeeded"}, {"verified", true}});
    }
    QCoro::Task<QJsonObject> clickBoundControlSequence(QJsonObject args, ComputerControlEffectContext) override {
        sequences.append(args);
        co_return actionResult.value_or(QJsonObject{{"status", "succeeded"}, {"verified", true}});
    }
    QCoro::Task<QJsonObject> typeIntoBoundControl(QJsonObject args, ComputerControlEffectContext) override {
        typings.append(args);
        co_return actionResult.value_or(QJsonObject{{"status", "succeeded"}, {"verified", true}});
    }
    bool requiresVisualObservation() const override { return visualRequired; }

    std::optional<QJsonObject> observation;
    std::optional<QJsonObject> actionResult;
    std::optional<QByteArray> visualFrame;
    bool visualRequired = false;
    bool frameAccepted = false;
    QList<Observation> observations;
    QList<QJsonObject> clicks;
    QList<QJsonObject> sequences;
    QList<QJsonObject> typings;
};

// The screen tools as the orchestrator wires them, over a simulated desktop, a real canvas
// of terminal cards (`TerminalCanvasTest`) and a scripted driver. Simulated time runs the
// Accessibility waits at once; the manual clock of the canvas runs the tools' own waits
// only when a test advances it (`runUntil` does not). Frames sent to the voice model are
// kept in `visionFrames`; `voiceAccepts` says whether the live connection takes them.
class ScreenToolsTest : public TerminalCanvasTest {
protected:
    void SetUp() override {
        TerminalCanvasTest::SetUp();
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        DesktopServices services = SimulatedDesktop::services(desktop);
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        accessibility = std::make_shared<AXControl>(AXControl::Services{
            services, qint64(::getpid()), [now](std::chrono::milliseconds d) { *now += d; }, [now] { return *now; }});
    }

    void TearDown() override {
        m_orchestrator.reset();
        TerminalCanvasTest::TearDown();
    }

    // The orchestrator, made on first use so that a test may change the services first. Its
    // action ledger lets a call run the whole gate before its handler.
    Orchestrator& orchestrator() {
        if (!m_orchestrator) {
            auto opened = ActionLedger::open(folder.filePath(QStringLiteral("action-ledger.json")), {}, clock);
            EXPECT_TRUE(opened.has_value());
            if (opened) m_ledger = std::move(*opened);
            ToolRouter::Services services;
            services.clock = &clock;
            services.canvas = &store;
            services.terminals = &terminals;
            services.errors = &errors;
            services.accessibilityTrusted = [this] { return trusted; };
            services.computerControlEnabled = [this] { return computerControl; };
            services.toolkit.applications = desktop;
            services.toolkit.running = desktop;
            services.toolkit.windows = desktop;
            services.toolkit.events = desktop;
            services.toolkit.accessibility = desktop;
            services.screen.capture = capture ? capture : std::shared_ptr<ScreenCapture>(desktop);
            services.screen.screenRecordingGranted = [this] { return screenRecording; };
            services.screen.state = &state;
            services.screen.sendVisionFrame = [this](QByteArray jpeg, EffectCancellationTokenPtr) {
                if (voiceAccepts) visionFrames.append(jpeg);
                return voiceAccepts;
            };
            services.screen.ownWindow = [this]() -> QWindow* { return ownWindow.get(); };
            Orchestrator::GateServices gate;
            gate.actionLedger = [this] { return m_ledger.get(); };
            gate.accessibilityControl = accessibility;
            gate.computerUseDriver = &driver;
            gate.cognition = cognition;
            gate.cachedAPIKey = cachedAPIKey;
            m_orchestrator = std::make_unique<Orchestrator>(std::move(services), std::move(gate));
        }
        return *m_orchestrator;
    }
    ScreenTools& tools() { return orchestrator().screenTools(); }

    // A final voice-model turn whose words are `words`.
    static ToolExecutionContext finalTurn(const QString& words, quint64 epoch = 1) {
        ToolExecutionContext context = finalGeminiPlan(words);
        context.userIntentEpoch = epoch;
        return context;
    }

    template <typename T>
    T wait(QCoro::Task<T> task) {
        return QCoro::waitFor(std::move(task));
    }

    QTemporaryDir captures;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<AXControl> accessibility;
    ScriptedObservationDriver driver;
    ErrorCenter errors{clock};
    AppState state;
    bool trusted = true;
    bool computerControl = true;
    bool screenRecording = true;
    bool voiceAccepts = true;
    QList<QByteArray> visionFrames;
    std::unique_ptr<QWindow> ownWindow;
    // Captures go here instead of the simulated desktop when set.
    std::shared_ptr<ScreenCapture> capture;
    // The vision questions of the rescue and their key; none by default.
    CognitionService* cognition = nullptr;
    std::function<std::optional<QString>()> cachedAPIKey;

private:
    std::unique_ptr<ActionLedger> m_ledger;
    std::unique_ptr<Orchestrator> m_orchestrator;
};

}  // namespace qm::test
