#include "Voice/Dispatch/SupersededOutcomeReport.h"

#include <algorithm>

#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"

namespace qm::SupersededOutcomeReport {

std::optional<Toast> toast(const QList<QJsonObject>& results) {
    using ToolDispatchAuthorityPolicy::SupersededOutcomeNotice;
    SupersededOutcomeNotice level = SupersededOutcomeNotice::none;
    for (const QJsonObject& result : results) {
        const QJsonValue status = result.value(QStringLiteral("status"));
        const QJsonValue verified = result.value(QStringLiteral("verified"));
        const QJsonValue partial = result.value(QStringLiteral("partial_changes_possible"));
        const QJsonValue started = result.value(QStringLiteral("side_effect_may_have_started"));
        const bool commitReported =
            result.contains(QStringLiteral("cancellation_note")) || result.contains(QStringLiteral("ledger_warning"));
        const SupersededOutcomeNotice notice = ToolDispatchAuthorityPolicy::supersededOutcomeNotice(
            status.isString() ? std::optional(status.toString()) : std::nullopt,
            verified.isBool() ? std::optional(verified.toBool()) : std::nullopt, partial.isBool() && partial.toBool(),
            started.isBool() && started.toBool(), commitReported);
        level = std::max(level, notice);
    }
    switch (level) {
    case SupersededOutcomeNotice::none: return std::nullopt;
    case SupersededOutcomeNotice::completed:
        return Toast::make(ToastStyle::info, QStringLiteral("Earlier action completed"),
                           QStringLiteral("It finished after you started a newer request. Its result was kept out "
                                          "of the new conversation."));
    case SupersededOutcomeNotice::mayHaveChanged:
        return Toast::make(ToastStyle::warning, QStringLiteral("Earlier action may have changed your computer"),
                           QStringLiteral("It finished after you started a newer request. Verify its state; its "
                                          "result was kept out of the new conversation."));
    }
    return std::nullopt;
}

}  // namespace qm::SupersededOutcomeReport
