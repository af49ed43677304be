#pragma once

#include <expected>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Canvas/Store/UserCaptureScope.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {

class TerminalSession;
enum class ScreenCaptureError;

// Screenshots onto the canvas or into one bound terminal's prompt, and one frame of the
// screen for the live voice model. A capture that never reached the canvas is deleted.
// Main thread.
class ScreenCaptureTools {
public:
    // `tools` outlives these.
    explicit ScreenCaptureTools(ScreenTools& tools);

    // capture_screenshot
    QCoro::Task<QJsonObject> captureScreenshot(QJsonObject args, EffectCancellationTokenPtr token);
    // capture_and_attach_screenshot: onto the canvas and into the bound terminal's prompt.
    QCoro::Task<QJsonObject> captureAndAttachScreenshot(QJsonObject args, EffectCancellationTokenPtr token);
    // look_at_screen: one frame to the live voice model; may mint the one-use frame token.
    QCoro::Task<QJsonObject> lookAtScreen(ToolExecutionContext context, EffectCancellationTokenPtr token);

private:
    // Whether the screen may be captured; raises the permission toast when not.
    bool screenCaptureAllowed() const;
    // Captures the scope into a private file of the captures folder; returns its path.
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureURL(UserCaptureScope scope);
    // The terminal the gate bound, while it still takes input and matches its binding.
    TerminalSession* boundLiveTerminal(const QJsonObject& args) const;

    ScreenTools& m_tools;
    const ScreenTools::Services& m_services;
};

}  // namespace qm
