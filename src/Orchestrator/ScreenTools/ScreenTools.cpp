#include "Orchestrator/ScreenTools/ScreenTools.h"

#include <algorithm>
#include <cmath>

#include <QTextBoundaryFinder>

#include "ComputerUse/Accessibility/AXControl.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/ScreenTools/AppTypingTools.h"
#include "Orchestrator/ScreenTools/ComputerUseDelegation.h"
#include "Orchestrator/ScreenTools/ScreenCaptureTools.h"
#include "Orchestrator/ScreenTools/ScreenControlTools.h"
#include "Orchestrator/ScreenTools/ScreenGroundedRescue.h"
#include "Orchestrator/ScreenTools/ScreenPointerTools.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

namespace {

using VisionFrameSend = std::function<bool(QByteArray jpeg, EffectCancellationTokenPtr token)>;

// The raw driver tool on the desktop-wide driver; its screenshots go to the voice
// connection of the call when there is one.
QCoro::Task<QJsonObject> runComputerDriverCall(QPointer<ComputerUseDriver> driver, QJsonObject call,
                                               VisionFrameSend send, EffectCancellationTokenPtr token) {
    if (!driver) co_return ToolResults::notAvailable();
    VisionFrameHandler frames;
    if (send) frames = [send, token](const QByteArray& jpeg) { return send(jpeg, token); };
    auto calling = driver->callDriverTool(std::move(call), std::move(frames), ComputerControlEffectContext{token, {}});
    co_return co_await calling;
}

}  // namespace

ScreenTools::ScreenTools(Services services)
    : m_services(std::move(services)),
      m_captures(std::make_unique<ScreenCaptureTools>(*this)),
      m_controls(std::make_unique<ScreenControlTools>(*this)),
      m_typing(std::make_unique<AppTypingTools>(*this)),
      m_rescue(std::make_unique<ScreenGroundedRescue>(*this)) {}

ScreenTools::~ScreenTools() = default;

void ScreenTools::install(ToolRouter& router) {
    // Computer-use tasks handed to a background agent, and finished on a verified look.
    ComputerUseDelegation::install(router, *this);
    using Token = EffectCancellationTokenPtr;
    ScreenCaptureTools* captures = m_captures.get();
    if (m_services.screen.capture && m_services.canvas) {
        router.setHandler(ToolName::captureScreenshot, [captures](QJsonObject args, ToolExecutionContext, Token token) {
            return captures->captureScreenshot(std::move(args), std::move(token));
        });
        if (m_services.terminals) {
            router.setHandler(ToolName::captureAndAttachScreenshot,
                              [captures](QJsonObject args, ToolExecutionContext, Token token) {
                                  return captures->captureAndAttachScreenshot(std::move(args), std::move(token));
                              });
        }
    }
    if (m_services.screen.capture) {
        router.setHandler(ToolName::lookAtScreen, [captures](QJsonObject, ToolExecutionContext context, Token token) {
            return captures->lookAtScreen(std::move(context), std::move(token));
        });
    }
    // Scrolls and screenshot points go through the computer-control driver alone.
    ScreenPointerTools::install(router, m_services.driver);
    if (m_services.driver) {
        const QPointer<ComputerUseDriver> driver(m_services.driver);
        const VisionFrameSend send = m_services.screen.sendVisionFrame;
        router.setHandler(ToolName::computerDriver,
                          [driver, send](QJsonObject args, ToolExecutionContext, Token token) {
                              return runComputerDriverCall(driver, std::move(args), send, std::move(token));
                          });
    }
    // Everything that reads or acts in another application needs the Accessibility layer.
    if (!m_services.accessibility) return;
    ScreenControlTools* controls = m_controls.get();
    AppTypingTools* typing = m_typing.get();
    router.setHandler(ToolName::listScreenElements,
                      [controls](QJsonObject args, ToolExecutionContext context, Token token) {
                          return controls->listScreenElements(std::move(args), std::move(context), std::move(token));
                      });
    router.setHandler(ToolName::clickElement, [controls](QJsonObject args, ToolExecutionContext, Token token) {
        return controls->clickElement(std::move(args), std::move(token));
    });
    router.setHandler(ToolName::clickElementSequence, [controls](QJsonObject args, ToolExecutionContext, Token token) {
        return controls->clickElementSequence(std::move(args), std::move(token));
    });
    router.setHandler(ToolName::typeText, [typing](QJsonObject args, ToolExecutionContext, Token token) {
        return typing->typeText(std::move(args), std::move(token));
    });
    if (m_services.applications && m_services.running) {
        router.setHandler(ToolName::deliverAppPrompt,
                          [typing](QJsonObject args, ToolExecutionContext context, Token token) {
                              return typing->deliverAppPrompt(std::move(args), std::move(context), std::move(token));
                          });
    }
}

std::chrono::milliseconds ScreenTools::overlayDuration(const QString& text) {
    qsizetype characters = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    while (graphemes.toNextBoundary() > 0) ++characters;
    const double seconds = std::min(std::max(double(characters) * 0.0005 + 0.9, 1.2), 3.0);
    return std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
}

void ScreenTools::flashOverlay(qint64 pid, const QString& text) const {
    if (!m_services.accessibility) return;
    if (const std::optional<QRect> area = m_services.accessibility->windowScreenRect(pid))
        m_services.accessibility->showOverlay(*area, overlayDuration(text));
}

std::optional<RunningApplication> ScreenTools::runningApplication(qint64 pid) const {
    if (!m_services.running || pid <= 0) return std::nullopt;
    const auto applications = m_services.running->runningApplications();
    if (!applications) return std::nullopt;
    for (const RunningApplication& application : *applications) {
        if (application.pid == pid) return application;
    }
    return std::nullopt;
}

bool ScreenTools::isFrontmost(qint64 pid) const {
    if (!m_services.running || pid <= 0) return false;
    const auto front = m_services.running->frontmostApplication();
    return front && *front && (*front)->pid == pid;
}

ComputerUseCallIdentity ScreenTools::callIdentity(const ToolExecutionContext& context) {
    ComputerUseCallIdentity identity;
    identity.conversationID = context.conversationID.value_or(QString());
    if (context.sessionGeneration) identity.sessionGeneration = *context.sessionGeneration;
    identity.userIntentEpoch = context.userIntentEpoch;
    identity.callID = context.callID.value_or(QString());
    identity.userIntent = context.userIntent;
    identity.authorityIsFinal = context.authorityIsFinal;
    identity.containsUntrustedContent = context.containsUntrustedContent;
    if (context.hasFinalGeminiSemanticEnvelope())
        identity.finalPlan = ComputerUseFinalPlan::geminiSemantic;
    else if (context.hasFinalComputerUseEnvelope())
        identity.finalPlan = ComputerUseFinalPlan::computerUse;
    else if (context.hasFinalCognitionAppDeliveryEnvelope())
        identity.finalPlan = ComputerUseFinalPlan::cognitionAppDelivery;
    else if (context.hasFinalCognitionScreenControlEnvelope())
        identity.finalPlan = ComputerUseFinalPlan::cognitionScreenControl;
    return identity;
}

QString ScreenTools::loggedIdentifier(const RunningApplication& application) {
    return application.id.isEmpty() ? QStringLiteral("unknown") : application.id;
}

const QString& ScreenTools::screenCaptureUnavailable() {
    static const QString sentence = QStringLiteral(
        "Screen capture is not available: Quillmere can see the screen only in an X11 session or through the "
        "desktop portal on Wayland.");
    return sentence;
}

}  // namespace qm
