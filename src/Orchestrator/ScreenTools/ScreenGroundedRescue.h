#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Orchestrator/ScreenTools/ScreenTools.h"

namespace qm {

// Places text that Accessibility could not bind by reading the screen: one screenshot
// and one vision question, then exactly one of giving up, one question for the user, one
// click that Accessibility must confirm before a re-binding, or typing into the input that
// has the focus. Typing without a binding never presses Return, and what was typed is
// looked at again. At most two runs per delivery within two minutes of the last. Main
// thread.
class ScreenGroundedRescue {
public:
    using Outcome = ScreenTools::ScreenGroundedRescueOutcome;
    using Request = ScreenTools::RescueRequest;

    // `tools` outlives this.
    explicit ScreenGroundedRescue(ScreenTools& tools);

    QCoro::Task<Outcome> screenGroundedDeliveryRescueInner(Request request, EffectCancellationTokenPtr token);
    // The budget key of one delivery: the application, the destination folded, the text.
    static QString rescueRetryKey(const QString& applicationIdentifier, const std::optional<QString>& requestedContext,
                                  const QString& text);
    // Frees the budget of a delivery that ended in a question for the user.
    void forgetRescueAttempts(const QString& applicationIdentifier, const std::optional<QString>& requestedContext,
                              const QString& text);
    const ScreenGroundedDeliveryPolicy::RetryBudget& screenGroundingRetryBudget() const { return m_retryBudget; }

private:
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
    QCoro::Task<Outcome> groundAndAct(const Request& request, RescueRun& run, EffectCancellationTokenPtr token);
    QCoro::Task<Outcome> clickProposedInput(const Request& request, RescueRun& run, QPoint point, QRectF proposal,
                                            EffectCancellationTokenPtr token);
    QCoro::Task<Outcome> rebindAndType(const Request& request, RescueRun& run, EffectCancellationTokenPtr token);
    QCoro::Task<Outcome> typeWithoutBinding(const Request& request, RescueRun& run, EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> confirmTypedText(const Request& request, RescueRun& run, const QString& grounding);

    ScreenTools& m_tools;
    const ScreenTools::Services& m_services;
    ScreenGroundedDeliveryPolicy::RetryBudget m_retryBudget;
};

}  // namespace qm
