#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Voice/Dispatch/LocalReceiptNotice.h"
#include "Voice/Dispatch/ToolBatchValues.h"
#include "Voice/Dispatch/VoiceCallContext.h"

// What a delivered batch's verified, failed and unverified results tell the user, family by
// family (the terminals' in TerminalOutcomeReports), before the batch's answers go back to the voice model. Each report
// picks its own tools out of the batch, skips results a local fast path already answered, and gives one notice per
// result it tells, in batch order; the session shows, speaks and toasts them. Pure, except the workspace report's log
// lines; any thread.
namespace qm::LiveOutcomeReports {

// The tool a report judges a result by: the result's "_local_receipt_tool" when it is text
// (the internal tool the call resolved to), else the call's own name; none for a name that
// is no tool.
std::optional<ToolName> receiptTool(const ToolResponseRecord& record);

// play_on_spotify, play_media and media_control: a verified or plainly unverified outcome
// takes the turn over from the model; the toast says the error, the note or, for Spotify,
// what it reports playing, and the caption the tool's own sentence.
QList<LocalReceiptNotice> media(const QList<ToolResponseRecord>& records);
QList<LocalReceiptNotice> systemControl(const QList<ToolResponseRecord>& records);
QList<LocalReceiptNotice> browser(const QList<ToolResponseRecord>& records);
// `speak` false while the session's own computer-use task of this turn runs: captions only.
// A failure or doubt already told in this call for the same tool gives no notice at all: the
// earlier notice of the same batch has taken the turn over already.
QList<LocalReceiptNotice> canvas(const QList<ToolResponseRecord>& records, bool speak);
// Logs each notice it gives as scheduled; its toast follows the receipt by a moment.
QList<LocalReceiptNotice> workspace(const QList<ToolResponseRecord>& records);
// `ownedWorkflow`: the session's own computer-use task of this turn (none when it has none).
// While it runs its receipts are captions only, and a step it recovers from by itself is
// not told at all. A duplicate is told when the text was already there.
QList<LocalReceiptNotice> externalDelivery(const QList<ToolResponseRecord>& records,
                                           const std::optional<OwnedComputerUseWorkflow>& ownedWorkflow);
// One press of a named app's control, told whatever its outcome.
LocalReceiptNotice screenControl(const QJsonObject& result);
}  // namespace qm::LiveOutcomeReports
