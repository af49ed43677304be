#pragma once

#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"
#include "Platform/RunningApplications.h"

namespace qm {

// Text typed into another application's bound field, or delivered into a named
// application it opens and sees in front, each result saying exactly how far the text
// got; the screen-grounded rescue where Accessibility bound no field. Return is pressed
// only when the call's "submit" arrives true. Typed text is never logged. Main thread.
class AppTypingTools {
public:
    // `tools` outlives these.
    explicit AppTypingTools(ScreenTools& tools);

    // type_text: into the field the gate bound, or through the rescue.
    QCoro::Task<QJsonObject> typeText(QJsonObject args, EffectCancellationTokenPtr token);
    // deliver_app_prompt: opens the named application, binds its one input and types.
    QCoro::Task<QJsonObject> deliverAppPrompt(QJsonObject args, ToolExecutionContext context,
                                              EffectCancellationTokenPtr token);
    // The typing step of a delivery into a freshly bound field, with a sentence for the
    // user on how far the text got.
    QCoro::Task<QJsonObject> performVerifiedAppTyping(ScreenTools::VerifiedTyping typing,
                                                      EffectCancellationTokenPtr token);

private:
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

    ScreenTools& m_tools;
    const ScreenTools::Services& m_services;
    // Held across the handlers' waits: nothing of these tools is touched once it is gone.
    std::shared_ptr<const bool> m_deliveryLifetime = std::make_shared<const bool>(true);
};

}  // namespace qm
