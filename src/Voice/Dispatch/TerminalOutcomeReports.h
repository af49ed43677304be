#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Dispatch/VoiceCallContext.h"

// What a delivered batch's results tell the user of the terminals and their agents: a
// launch, a change of agent or hand-off, a delivery, a read, focus and close, and the
// agents' work status. Each report picks its own tools out of the batch, skips results a
// local fast path already answered, and gives one notice per result it tells, in batch
// order. Pure, except the launch report's log lines; any thread.
namespace qm::TerminalOutcomeReports {

// Logs every entry as a candidate, the class of each one not deduplicated, and each notice
// it gives as scheduled: the caller shows what it returns.
QList<LocalReceiptNotice> launch(const QList<ToolResponseRecord>& records);
QList<LocalReceiptNotice> lifecycle(const QList<ToolResponseRecord>& records);
QList<LocalReceiptNotice> agentWorkStatus(const QList<ToolResponseRecord>& records);

struct DeliveryReport {
    QList<LocalReceiptNotice> notices;
    // Some result deserved a notice, told now or earlier in the turn.
    bool anyNotice = false;
};
// Each tool, terminal and outcome is told once per turn: `shown` holds what turn `epoch`
// told already (emptied when it holds another turn's) and is updated in place.
// `armProviderTail` false: the notices do not arm the receipt tail.
DeliveryReport delivery(const QList<ToolResponseRecord>& records, TerminalReceiptKeys& shown, quint64 epoch,
                        bool armProviderTail);
QList<LocalReceiptNotice> read(const QList<ToolResponseRecord>& records);
// `speak` false while the session's own computer-use task of this turn runs: captions only.
QList<LocalReceiptNotice> control(const QList<ToolResponseRecord>& records, bool speak);

// What a failed terminal delivery's receipt quotes: "user_message", else "error", without
// hidden characters (`DisplayText::withoutHiddenCharacters`), trimmed and cut to 180
// characters and "…"; empty when neither is text.
QString deliveryFailureDetail(const QJsonObject& result);

}  // namespace qm::TerminalOutcomeReports
