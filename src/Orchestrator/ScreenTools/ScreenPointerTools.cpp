#include "Orchestrator/ScreenTools/ScreenPointerTools.h"

#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Orchestrator/Gate/ToolExecutionContext.h"
#include "Orchestrator/Tools/ToolResults.h"
#include "Orchestrator/Tools/ToolRouter.h"

namespace qm::ScreenPointerTools {

void install(ToolRouter& router, ComputerUseDriver* driver) {
    if (driver == nullptr) return;
    const QPointer<ComputerUseDriver> guarded(driver);
    for (const ToolName name : {ToolName::clickScreenPoint, ToolName::scrollScreenElements}) {
        router.setHandler(name,
                          [name, guarded](QJsonObject args, ToolExecutionContext, EffectCancellationTokenPtr token) {
                              return run(name, std::move(args), guarded, std::move(token));
                          });
    }
}

QCoro::Task<QJsonObject> run(ToolName name, QJsonObject args, QPointer<ComputerUseDriver> driver,
                             EffectCancellationTokenPtr token) {
    if (!driver) co_return ToolResults::notAvailable();
    ComputerControlEffectContext effect{std::move(token), {}};
    switch (name) {
    case ToolName::clickScreenPoint: {
        auto clicking = driver->clickBoundVisualPoint(std::move(args), std::move(effect));
        co_return co_await clicking;
    }
    case ToolName::scrollScreenElements: {
        // The gate found no bound window: the named (or frontmost) application is scrolled directly.
        if (IntentAuthority::isTrueArgument(args, GateKeys::kDirectAppScroll)) {
            const std::optional<QString> app = IntentAuthority::stringArgument(args, QStringLiteral("name"));
            QString direction = IntentAuthority::stringArgument(args, QStringLiteral("direction")).value_or(QString());
            if (direction.isEmpty()) direction = QStringLiteral("down");
            const std::optional<qint64> amount = IntentAuthority::integerArgument(args, QStringLiteral("amount"));
            auto scrolling = driver->scrollVisibleApp(app, std::move(direction), amount, std::move(effect));
            co_return co_await scrolling;
        }
        auto scrolling = driver->scrollBoundWindow(std::move(args), std::move(effect));
        co_return co_await scrolling;
    }
    default: co_return ToolResults::notAvailable();
    }
}

}  // namespace qm::ScreenPointerTools
