#include "Orchestrator/ScreenTools/ScreenTools.h"

#include "ComputerUse/Accessibility/AXControl.h"
#include "Core/Tools/ToolName.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm {

ScreenTools::ScreenTools(Services services) : m_services(std::move(services)) {}

ScreenTools::~ScreenTools() = default;

void ScreenTools::install(ToolRouter& router) {
    using Token = EffectCancellationTokenPtr;
    if (m_services.screen.capture && m_services.canvas) {
        router.setHandler(ToolName::captureScreenshot, [this](QJsonObject args, ToolExecutionContext, Token token) {
            return captureScreenshot(std::move(args), std::move(token));
        });
        if (m_services.terminals) {
            router.setHandler(ToolName::captureAndAttachScreenshot,
                              [this](QJsonObject args, ToolExecutionContext, Token token) {
                                  return captureAndAttachScreenshot(std::move(args), std::move(token));
                              });
        }
    }
    if (m_services.screen.capture) {
        router.setHandler(ToolName::lookAtScreen, [this](QJsonObject, ToolExecutionContext context, Token token) {
            return lookAtScreen(std::move(context), std::move(token));
        });
    }
    // Everything that reads or acts in another application needs the Accessibility layer.
    if (!m_services.accessibility) return;
    router.setHandler(ToolName::listScreenElements,
                      [this](QJsonObject args, ToolExecutionContext context, Token token) {
                          return listScreenElements(std::move(args), std::move(context), std::move(token));
                      });
    router.setHandler(ToolName::clickElement, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return clickElement(std::move(args), std::move(token));
    });
    router.setHandler(ToolName::typeText, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return typeText(std::move(args), std::move(token));
    });
    if (m_services.applications && m_services.running) {
        router.setHandler(ToolName::deliverAppPrompt,
                          [this](QJsonObject args, ToolExecutionContext context, Token token) {
                              return deliverAppPrompt(std::move(args), std::move(context), std::move(token));
                          });
    }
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

}  // namespace qm
