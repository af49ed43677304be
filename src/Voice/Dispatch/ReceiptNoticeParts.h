#pragma once

#include <chrono>
#include <optional>

#include <QJsonObject>
#include <QString>

#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Dispatch/ToolBatchValues.h"

// The pieces every outcome report builds its notices from: how a result's fields read,
// and a notice with its toast. Pure; any thread.
namespace qm::ReceiptNoticeParts {

inline constexpr std::chrono::milliseconds toastShownFor{12000};

// A local result that answered a call already answered this turn.
inline const QString deduplicatedKey = QStringLiteral("deduplicated");

inline std::optional<bool> booleanValue(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

inline QString loweredStatus(const QJsonObject& result) {
    return IntentAuthority::stringArgument(result, GateKeys::kStatus).value_or(QString()).toLower();
}

inline bool hasErrorText(const QJsonObject& result) { return result.value(GateKeys::kError).isString(); }

// What the reports judge an entry by; the raw text for the launch log.
inline QString receiptToolText(const ToolResponseRecord& record) {
    return IntentAuthority::stringArgument(record.result, GateKeys::kLocalReceiptTool).value_or(record.name);
}

inline LocalReceiptNotice::ToastPart toastPart(ToastStyle style, std::chrono::milliseconds shownFor = toastShownFor,
                                               std::optional<std::chrono::milliseconds> deferredBy = std::nullopt) {
    return {.style = style, .dismissAfter = shownFor, .deferredBy = deferredBy};
}

inline LocalReceiptNotice receipt(const QString& title, const QString& message,
                                  std::optional<LocalReceiptNotice::ToastPart> toast) {
    LocalReceiptNotice notice;
    notice.title = title;
    notice.message = message;
    notice.toast = toast;
    return notice;
}

}  // namespace qm::ReceiptNoticeParts
