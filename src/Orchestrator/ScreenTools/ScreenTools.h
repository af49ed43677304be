#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>

#include "Canvas/Store/UserCaptureScope.h"
#include "ComputerUse/Runtime/ComputerUseDriver.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "DispatchAuthority/Authority/SemanticNamedAppControlSnapshot.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/ScreenTools/ScreenToolServices.h"
#include "Platform/RunningApplications.h"

class QWindow;

namespace qm {

class AXControl;
class AppTypingTools;
class ApplicationTools;
class CanvasStore;
class CognitionService;
class ComputerUseDriver;
class ErrorCenter;
class ScreenCaptureTools;
class ScreenControlTools;
class ScreenGroundedRescue;
class ScreenTargetBinder;
class TerminalManager;
class ToolRouter;

// The tools that look at the screen and act in other applications: screenshots onto the
// canvas or into a terminal, frames for the voice model, other applications' controls
// listed and pressed, text typed into a bound field or delivered into a named
// application, and the rescue that reads the screen when Accessibility bound no field.
// Every effect is proven before it is reported: typed text by read-back or a second
// look, a press by the window's values. Typed text is never logged. Main thread; the
// Accessibility calls run on worker threads.
class ScreenTools {
public:
    struct Services {
        Clock* clock = nullptr;
        CanvasStore* canvas = nullptr;
        TerminalManager* terminals = nullptr;
        ErrorCenter* errors = nullptr;
        std::function<bool()> accessibilityTrusted;
        std::function<bool()> computerControlEnabled;
        std::shared_ptr<RunningApplications> running;
        // None: the tools that read or act in other applications stay unavailable.
        std::shared_ptr<AXControl> accessibility;
        ComputerUseDriver* driver = nullptr;
        // The vision questions of the rescue; none or no key: the rescue is unavailable.
        CognitionService* cognition = nullptr;
        std::function<std::optional<QString>()> cachedAPIKey;
        ScreenToolServices screen;
        // Holds the one screen frame that may authorise a command.
        ScreenTargetBinder* binder = nullptr;
        // open_app and the launching observation.
        ApplicationTools* applications = nullptr;
    };

    // How a screen-grounded rescue ended: a result for the caller to return, or the
    // reason nothing was typed, for the caller to turn into its own answer.
    struct RescueCompleted {
        QJsonObject result;
    };
    struct RescueUnavailable {
        QString reason;
    };
    using ScreenGroundedRescueOutcome = std::variant<RescueCompleted, RescueUnavailable>;

    // The typing step of a delivery into a freshly bound field.
    struct VerifiedTyping {
        RunningApplication application;
        QString appName;
        QString bindingToken;
        qint64 expectedPid = 0;
        QString expectedWindowTitle;
        QString expectedRole;
        std::optional<QString> boundContext;
        std::optional<QString> requestedContext;
        bool contextVerifiedByAX = false;
        QString text;
        bool submit = false;
        bool allowExactRepeat = false;
    };

    // What the rescue is asked to place, and where.
    struct RescueRequest {
        RunningApplication application;
        QString appName;
        QString text;
        bool submit = false;
        std::optional<QString> requestedContext;
        bool retryOpensApp = false;
    };

    // The text the pill shows while a rescue reads the screen.
    static constexpr char rescueActivityHint[] = "Reading your screen to place this…";
    static constexpr int groundingFrameWidth = 1440;
    static constexpr int namedAppCandidateLimit = 64;

    explicit ScreenTools(Services services);
    ~ScreenTools();

    // Installs the handlers whose services are present; the others stay unavailable.
    void install(ToolRouter& router);

    const Services& services() const { return m_services; }
    // Screenshots onto the canvas or into a terminal, and frames for the voice model.
    ScreenCaptureTools& captures() const { return *m_captures; }
    // Other applications' controls listed and pressed.
    ScreenControlTools& controls() const { return *m_controls; }
    // Text typed into a bound field or delivered into a named application.
    AppTypingTools& typing() const { return *m_typing; }
    // The screen read to place text Accessibility could not bind.
    ScreenGroundedRescue& rescue() const { return *m_rescue; }

    // --- Shared by the tools ---------------------------------------------------------------
    // The flash over a window text was put into: min(max(n × 0.0005 + 0.9, 1.2), 3.0)
    // seconds for n characters.
    static std::chrono::milliseconds overlayDuration(const QString& text);
    // Flashes over the application's focused window; nothing without one.
    void flashOverlay(qint64 pid, const QString& text) const;
    // The application with that process id while it runs; none otherwise.
    std::optional<RunningApplication> runningApplication(qint64 pid) const;
    bool isFrontmost(qint64 pid) const;
    // The call a computer-control driver query answers for.
    static ComputerUseCallIdentity callIdentity(const ToolExecutionContext& context);
    // The application's identifier for the logs, "unknown" without one.
    static QString loggedIdentifier(const RunningApplication& application);
    // The start of every refusal for want of screen capture; each tool adds its next step.
    static const QString& screenCaptureUnavailable();

private:
    Services m_services;
    std::unique_ptr<ScreenCaptureTools> m_captures;
    std::unique_ptr<ScreenControlTools> m_controls;
    std::unique_ptr<AppTypingTools> m_typing;
    std::unique_ptr<ScreenGroundedRescue> m_rescue;
};

}  // namespace qm
