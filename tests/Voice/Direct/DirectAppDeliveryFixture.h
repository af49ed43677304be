#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>

#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Orchestrator/Gate/Orchestrator.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "PlatformFakes/SimulatedDesktop.h"
#include "Voice/Dispatch/CognitionToolBatchFixture.h"

namespace qm::test {

// The real session, gate and text model service over a simulated desktop: the gate's screen
// tools read and press the desktop's controls through Accessibility, and the session finds
// the applications a request names on it. `deliveries` holds every "deliver_app_prompt" the
// gate ran, answered with `deliveryResult`.
class DirectAppDeliveryFixture : public CognitionToolBatchFixture {
protected:
    DirectAppDeliveryFixture() {
        speechAuthorized = true;
        models.answer = {};
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        const DesktopServices desktopServices = SimulatedDesktop::services(desktop);
        auto now = std::make_shared<std::chrono::steady_clock::time_point>();
        accessibility = std::make_shared<AXControl>(
            AXControl::Services{desktopServices, qint64(::getpid()), [now](std::chrono::milliseconds d) { *now += d; },
                                [now] { return *now; }});
        ToolRouter::Services router;
        router.clock = &clock;
        router.canvas = &canvas;
        router.terminals = &terminals;
        router.errors = &errors;
        router.accessibilityTrusted = [] { return true; };
        router.computerControlEnabled = [] { return true; };
        router.toolkit.applications = desktop;
        router.toolkit.running = desktop;
        router.toolkit.windows = desktop;
        router.toolkit.events = desktop;
        router.toolkit.accessibility = desktop;
        router.screen.capture = desktop;
        router.screen.state = &state;
        Orchestrator::GateServices gate;
        gate.actionLedger = [this] { return ledger.get(); };
        gate.telemetry = &telemetry;
        gate.voiceActionTraces = &traces;
        gate.accessibilityControl = accessibility;
        gate.hooks.authorizationDenial = [](ToolName, const QJsonObject&, const GateBindings&,
                                            const ToolExecutionContext&) { return std::optional<QString>(); };
        orchestrator = std::make_unique<Orchestrator>(router, gate);
        handle(ToolName::canvasState, ToolResults::succeeded(true, {{QStringLiteral("cards"), 0}}));
        orchestrator->router().setHandler(ToolName::deliverAppPrompt,
                                          [this](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr) {
                                              deliveries.append(args);
                                              return slow(deliveryResult);
                                          });
    }

    VoiceSessionServices services() override {
        VoiceSessionServices s = CognitionToolBatchFixture::services();
        s.applications = desktop;
        s.runningApplications = desktop;
        return s;
    }

    static SimulatedElement button(const QString& title) { return {.role = "AXButton", .title = title}; }

    // A running application whose one window holds `controls`.
    static SimulatedApplication application(const QString& id, const QString& name,
                                            std::vector<SimulatedElement> controls, bool running = true) {
        SimulatedElement window{.role = "AXWindow", .title = name, .frame = QRect(100, 100, 600, 400)};
        window.children = std::move(controls);
        return {.id = id,
                .name = name,
                .executable = "/usr/bin/" + name.toLower().remove(u' '),
                .running = running,
                .windows = {{.title = name, .frame = QRect(100, 100, 600, 400), .content = window}}};
    }

    // The calculator's keys for 12 + 7: each press shows what was typed, and equals shows 19.
    static SimulatedApplication calculator() {
        std::vector<SimulatedElement> keys;
        for (const QString& title : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("+"), QStringLiteral("7"),
                                     QStringLiteral("=")}) {
            SimulatedElement key = button(title);
            key.onPress = [title](SimulatedDesktop& desktop) {
                const auto display = desktop.elementWithIdentifier(QStringLiteral("display"));
                if (!display) return;
                const QString shown = desktop.titleOf(*display);
                desktop.retitle(*display, title == u"=" ? QStringLiteral("19") : shown + title);
            };
            keys.push_back(std::move(key));
        }
        keys.push_back({.role = "AXStaticText", .title = "", .identifier = "display"});
        return application(QStringLiteral("org.gnome.Calculator"), QStringLiteral("Calculator"), std::move(keys));
    }

    static SimulatedApplication textEditor(bool running = true) {
        return application(QStringLiteral("org.example.TextEditor"), QStringLiteral("Text Editor"),
                           {{.role = "AXTextArea", .title = "Document", .editable = true, .multiline = true}}, running);
    }

    QString displayText() const {
        const auto display = desktop->elementWithIdentifier(QStringLiteral("display"));
        return display ? desktop->titleOf(*display) : QString();
    }

    // The caption lines the session showed, in order.
    QStringList captions() const {
        QStringList lines;
        for (const CaptionLine& line : state.captions()) lines.append(line.text);
        return lines;
    }

    QTemporaryDir captures;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<AXControl> accessibility;
    QList<QJsonObject> deliveries;
    QJsonObject deliveryResult{{QStringLiteral("status"), QStringLiteral("succeeded")},
                               {QStringLiteral("verified"), true},
                               {QStringLiteral("app"), QStringLiteral("Text Editor")}};
};

}  // namespace qm::test
