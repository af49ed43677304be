#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QTemporaryDir>

#include "Foundation/Runtime/ManualClock.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/KeyboardTools.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "PlatformFakes/InMemoryClipboard.h"
#include "PlatformFakes/SimulatedDesktop.h"

namespace qm {

// A router whose toolkit acts on a simulated desktop, an in-memory clipboard and a
// manual clock; the timer's sound and speech are recorded in order with its notices.
class KeyboardToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<SimulatedDesktop>(captures.path());
        clipboard = std::make_shared<InMemoryClipboard>();
        ToolRouter::Services services;
        services.clock = &clock;
        services.homeDirectory = captures.path();
        services.accessibilityTrusted = [this] { return trusted; };
        services.toolkit.running = desktop;
        services.toolkit.windows = desktop;
        services.toolkit.events = desktop;
        services.toolkit.accessibility = desktop;
        services.toolkit.clipboard = clipboard;
        services.toolkit.playTimerSound = [this] { endings.append("sound"); };
        services.toolkit.speak = [this](const QString& sentence) { endings.append("say " + sentence); };
        router = std::make_unique<ToolRouter>(std::move(services));
        router->toolkit().setNotify([this](const QString& title, const QString& message) {
            endings.append("notify " + title + " | " + message);
        });
    }

    QJsonObject route(ToolName tool, const QJsonObject& args,
                      EffectCancellationTokenPtr token = std::make_shared<EffectCancellationToken>()) {
        return QCoro::waitFor(router->route(tool, args, ToolExecutionContext{}, std::move(token)));
    }

    static EffectCancellationTokenPtr cancelledToken() {
        auto token = std::make_shared<EffectCancellationToken>();
        token->cancel();
        return token;
    }

    QTemporaryDir captures;
    ManualClock clock;
    bool trusted = true;
    std::shared_ptr<SimulatedDesktop> desktop;
    std::shared_ptr<InMemoryClipboard> clipboard;
    std::unique_ptr<ToolRouter> router;
    QStringList endings;
};

}  // namespace qm
