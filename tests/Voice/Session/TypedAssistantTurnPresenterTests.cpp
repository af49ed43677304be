#include <gtest/gtest.h>

#include <QJsonObject>

#include "Core/AppShell/AppState.h"
#include "Core/Tools/ToolCallKeys.h"
#include "Foundation/Runtime/ManualClock.h"
#include "Voice/Session/TypedAssistantTurnPresenter.h"

namespace qm::typedassistantturnpresentertests {
namespace {

QJsonObject refused(bool asAsked) {
    QJsonObject result{{"status", "denied"},
                       {"error", "I didn't do that because your request explicitly said not to."},
                       {"failure_code", "authorization_denied"},
                       {"verified", true}};
    if (asAsked) result.insert(GateKeys::kRefusedAsAsked, true);
    return result;
}

// The closing line of a typed turn after its tool results, when the model said nothing more.
QString closingLine(const QList<QJsonObject>& results) {
    AppState state;
    ManualClock clock;
    TypedAssistantTurnPresenter presenter(state, clock, {}, 1);
    presenter.beginUserTurn(QStringLiteral("don't add a dentist appointment tomorrow at 3 pm"));
    for (const QJsonObject& result : results) presenter.recordToolResult(result);
    presenter.settleToolFeedback(QStringLiteral("failed"));
    presenter.cancel();
    return presenter.assistantText();
}

// A call the user said not to make, refused, blocks nothing and needs nothing of them; a refusal
// of something they asked for still sends them to check.
TEST(TypedAssistantTurnPresenter, ARefusalOfWhatTheUserSaidNotToDoIsNoBlockedAction) {
    EXPECT_EQ(closingLine({refused(true)}), QStringLiteral("Nothing was done, as you asked."));
    EXPECT_TRUE(closingLine({refused(false)}).startsWith(QStringLiteral("An action was blocked or needs your input.")));
    EXPECT_TRUE(closingLine({refused(true), refused(false)})
                    .startsWith(QStringLiteral("An action was blocked or needs your input.")));
    EXPECT_TRUE(closingLine({refused(true), QJsonObject{{"status", "failed"}, {"error", "no window"}}})
                    .startsWith(QStringLiteral("At least one action failed")));
}

}  // namespace
}  // namespace qm::typedassistantturnpresentertests
