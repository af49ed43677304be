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
class ApplicationTools;
class CanvasStore;
class CognitionService;
class ComputerUseDriver;
class ErrorCenter;
class ScreenTargetBinder;
class TerminalManager;
class TerminalSession;
class ToolRouter;
enum class ScreenCaptureError;
struct ControlObservationRequest;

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

    // The text the pill shows while a rescue reads the screen.
    static constexpr char rescueActivityHint[] = "Reading your screen to place this…";
    static constexpr int groundingFrameWidth = 1440;
    static constexpr int namedAppCandidateLimit = 64;

    explicit ScreenTools(Services services);
    ~ScreenTools();

    // Installs the handlers whose services are present; the others stay unavailable.
    void install(ToolRouter& router);

    // --- Screenshots and frames ---------------------------------------------------------
    // capture_screenshot
    QCoro::Task<QJsonObject> captureScreenshot(QJsonObject args, EffectCancellationTokenPtr token);
    // capture_and_attach_screenshot: onto the canvas and into the bound terminal's prompt.
    QCoro::Task<QJsonObject> captureAndAttachScreenshot(QJsonObject args, EffectCancellationTokenPtr token);
    // look_at_screen: one frame to the live voice model; may mint the one-use frame token.
    QCoro::Task<QJsonObject> lookAtScreen(ToolExecutionContext context, EffectCancellationTokenPtr token);

    // --- Controls of other applications ---------------------------------------------------
    // list_screen_elements
    QCoro::Task<QJsonObject> listScreenElements(QJsonObject args, ToolExecutionContext context,
                                                EffectCancellationTokenPtr token);
    // click_element: the control the gate bound to a one-use listing.
    QCoro::Task<QJsonObject> clickElement(QJsonObject args, EffectCancellationTokenPtr token);
    // The pressable controls of a named application's focused window, for the voice
    // session's direct control; presses nothing. `stop` is the caller's task ending.
    QCoro::Task<SemanticNamedAppControlSnapshotResult> snapshotNamedAppControls(SemanticAppDeliveryTarget target,
                                                                                std::optional<QString> prioritizing,
                                                                                std::stop_token stop = {});

    // --- Typing and delivery --------------------------------------------------------------
    // type_text: into the field the gate bound, or through the rescue.
    QCoro::Task<QJsonObject> typeText(QJsonObject args, EffectCancellationTokenPtr token);
    // deliver_app_prompt: opens the named application, binds its one input and types.
    QCoro::Task<QJsonObject> deliverAppPrompt(QJsonObject args, ToolExecutionContext context,
                                              EffectCancellationTokenPtr token);

    // The typing step of a delivery into a freshly bound field, with a sentence for the
    // user on how far the text got.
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
    QCoro::Task<QJsonObject> performVerifiedAppTyping(VerifiedTyping typing, EffectCancellationTokenPtr token);

    // Reads the screen to place text that Accessibility could not bind.
    struct RescueRequest {
        RunningApplication application;
        QString appName;
        QString text;
        bool submit = false;
        std::optional<QString> requestedContext;
        bool retryOpensApp = false;
    };
    QCoro::Task<ScreenGroundedRescueOutcome> screenGroundedDeliveryRescueInner(RescueRequest request,
                                                                               EffectCancellationTokenPtr token);
    // The budget key of one delivery: the application, the destination folded, the text.
    static QString rescueRetryKey(const QString& applicationIdentifier, const std::optional<QString>& requestedContext,
                                  const QString& text);
    // Frees the budget of a delivery that ended in a question for the user.
    void forgetRescueAttempts(const QString& applicationIdentifier, const std::optional<QString>& requestedContext,
                              const QString& text);
    const ScreenGroundedDeliveryPolicy::RetryBudget& screenGroundingRetryBudget() const { return m_retryBudget; }

    // --- The flash over a window text was put into -------------------------------------------
    // min(max(n × 0.0005 + 0.9, 1.2), 3.0) seconds for n characters.
    static std::chrono::milliseconds overlayDuration(const QString& text);
    // Flashes over the application's focused window; nothing without one.
    void flashOverlay(qint64 pid, const QString& text) const;

    // The application with that process id while it runs; none otherwise.
    std::optional<RunningApplication> runningApplication(qint64 pid) const;

private:
    // --- Helpers of the screenshot tools (ScreenCaptureTools.cpp) ---
    // Whether the screen may be captured; raises the permission toast when not.
    bool screenCaptureAllowed() const;
    // Captures the scope into a private file of the captures folder; returns its path.
    QCoro::Task<std::expected<QString, ScreenCaptureError>> captureURL(UserCaptureScope scope);
    // The terminal the gate bound, while it still takes input and matches its binding.
    TerminalSession* boundLiveTerminal(const QJsonObject& args) const;

    // --- Helpers of the listing and pressing tools (ScreenElementTools.cpp) ---
    // The driver's observation, the named application opened first when it is not running.
    QCoro::Task<QJsonObject> observeControlsLaunchingIfNeeded(ControlObservationRequest request,
                                                              std::function<bool(const QByteArray&)> frames,
                                                              ToolExecutionContext context,
                                                              EffectCancellationTokenPtr token);
    // Queues a visual listing's window image on the live voice connection while these
    // tools still exist.
    std::function<bool(const QByteArray&)> visionFrameSender(EffectCancellationTokenPtr token) const;
    // Waits up to 20 checks for the application to come in front; a failure sentence otherwise.
    QCoro::Task<std::optional<QString>> bringToFront(qint64 pid, std::stop_token stop);
    bool isFrontmost(qint64 pid) const;
    // Dies with these tools: a frame sender that outlives them queues nothing.
    std::shared_ptr<int> m_liveness = std::make_shared<int>(0);

    // --- Helpers of typing and delivery (AppTyping.cpp, AppPromptDelivery.cpp) ---
    // The application a delivery opened and saw in front, under the name it was opened as,
    // and the destination inside it that the user named.
    struct DeliveryTarget {
        RunningApplication application;
        QString appName;
        std::optional<QString> context;
    };
    struct DeliveryText {
        QString text;
        bool submit = false;
        bool allowRepeat = false;
    };
    // type_text with no field bound: the rescue reads the frontmost application's screen.
    QCoro::Task<QJsonObject> rescueUnboundTyping(QString text, EffectCancellationTokenPtr token);
    // Binds the one input of the application in front and types into it.
    QCoro::Task<QJsonObject> deliverIntoFrontmost(DeliveryTarget target, DeliveryText text,
                                                  ToolExecutionContext context, EffectCancellationTokenPtr token);
    // No input was bound: a refusal, the computer-control hand-off, a question or the rescue.
    QCoro::Task<QJsonObject> deliveryBindingFailed(DeliveryTarget target, DeliveryText text,
                                                   ToolExecutionContext context, EffectCancellationTokenPtr token);
    // The fresh observation that hands the delivery to computer control; none goes on.
    QCoro::Task<std::optional<QJsonObject>> computerControlHandOff(DeliveryTarget target, ToolExecutionContext context,
                                                                   EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> rescueDelivery(DeliveryTarget target, DeliveryText text, QString stage,
                                            EffectCancellationTokenPtr token);
    // The application's identifier for the logs.
    static QString bundleOrUnknown(const RunningApplication& application);
    // Held across the handlers' waits: nothing of these tools is touched once it is gone.
    std::shared_ptr<const bool> m_deliveryLifetime = std::make_shared<const bool>(true);

    // --- Helpers of the rescue (ScreenGroundedRescue.cpp) ---
    // What one rescue run keeps between its steps.
    struct RescueRun {
        QString retryKey;
        QString apiKey;
        int attempt = 0;
        int visionCalls = 0;
        bool clicked = false;
        // What the first frame covered; the preferred area of every later capture.
        QRect displayFrame;
    };
    QCoro::Task<ScreenGroundedRescueOutcome> groundAndAct(const RescueRequest& request, RescueRun& run,
                                                          EffectCancellationTokenPtr token);
    QCoro::Task<ScreenGroundedRescueOutcome> clickProposedInput(const RescueRequest& request, RescueRun& run,
                                                                QPoint point, QRectF proposal,
                                                                EffectCancellationTokenPtr token);
    QCoro::Task<ScreenGroundedRescueOutcome> rebindAndType(const RescueRequest& request, RescueRun& run,
                                                           EffectCancellationTokenPtr token);
    QCoro::Task<ScreenGroundedRescueOutcome> typeWithoutBinding(const RescueRequest& request, RescueRun& run,
                                                                EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> confirmTypedText(const RescueRequest& request, RescueRun& run, const QString& grounding);
    bool isFrontmost(qint64 pid) const;

    Services m_services;
    ScreenGroundedDeliveryPolicy::RetryBudget m_retryBudget;
};

}  // namespace qm
