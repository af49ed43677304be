#include "Voice/Dispatch/TerminalOutcomeReports.h"

#include <algorithm>
#include <chrono>

#include <QJsonArray>
#include <QStringView>

#include "Agents/Kinds/AgentKind.h"
#include "DispatchAuthority/Authority/LiveTerminalLaunchOutcomePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Terminal/Tasks/AgentWorkStatusPresentation.h"
#include "Voice/Dispatch/LiveOutcomeReports.h"
#include "Voice/Dispatch/ReceiptNoticeParts.h"

QM_LOGGING_CATEGORY(lcTerminalOutcomeReports, "voice")

namespace qm::TerminalOutcomeReports {

namespace {

using namespace std::chrono_literals;
using namespace ReceiptNoticeParts;
using IntentAuthority::integerArgument;
using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;
using LiveOutcomeReports::receiptTool;
using ScreenGroundedDeliveryPolicy::sanitizedAppName;
using ToastPart = LocalReceiptNotice::ToastPart;

constexpr std::chrono::milliseconds kWorkStatusToastShownFor = 14s;
// The launch toast follows its caption instead of covering it as it appears.
constexpr std::chrono::milliseconds kLaunchToastDelay = 250ms;
constexpr qsizetype kFailureDetailLimit = 180;
constexpr qsizetype kWorkingOnLimit = 400;

// A value from the result written into one key=value log line: everything that could end
// the value or begin another field (white space, "=", control, format and separator
// characters) and the backslash that marks an escape are written as code points.
QString loggedValue(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t c : QStringView(text).toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool escaped = c == U'=' || c == U'\\' || QChar::isSpace(c) || category == QChar::Other_Control ||
                             category == QChar::Other_Format || category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph || category == QChar::Other_Surrogate;
        if (!escaped)
            out.append(QString::fromUcs4(&c, 1));
        else if (c <= 0xFFFF)
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
    }
    return out;
}

// Terminal launch.

LocalReceiptNotice launchNotice(LiveTerminalLaunchOutcomeNotice outcome, const QJsonObject& result) {
    using N = LiveTerminalLaunchOutcomeNotice;
    const auto told = [](ToastStyle style, const QString& title, const QString& message) {
        return receipt(title, message, toastPart(style, toastShownFor, kLaunchToastDelay));
    };
    const std::optional<qint64> openedCount = integerArgument(result, QStringLiteral("opened_count"));
    const qint64 count = openedCount.value_or(0);
    const QString shownCount = QString::number(std::max<qint64>(count, 0));
    const QString plural = count == 1 ? QString() : QStringLiteral("s");
    const auto agent = [&] {
        return sanitizedAppName(
            stringArgument(result, QStringLiteral("agent")).value_or(QStringLiteral("The requested agent")));
    };
    switch (outcome) {
    case N::created: {
        const QString title = sanitizedAppName(
            stringArgument(result, QStringLiteral("title")).value_or(QStringLiteral("the new terminal")));
        return told(ToastStyle::success, QStringLiteral("Terminal panel opened"),
                    title + QStringLiteral(" is open in Quillmere. ") + agent() +
                        QStringLiteral(" readiness and setup are tracked separately."));
    }
    case N::suiteReady:
        return told(ToastStyle::success, QStringLiteral("Agent suite opened"),
                    QStringLiteral("Opened ") + shownCount + QStringLiteral(" missing coding-agent panel") + plural +
                        QStringLiteral(". Each panel's readiness is tracked separately."));
    case N::alreadyOpen:
        return told(ToastStyle::info, QStringLiteral("Agent suite already open"),
                    QStringLiteral("Every coding provider already has a panel. Ask for more agents by count or "
                                   "provider to open additional panels."));
    case N::needsInstall:
        return told(ToastStyle::warning, QStringLiteral("Agent installation is required"),
                    agent() + QStringLiteral(" is unavailable, so no new terminal panel was opened. Only a verified "
                                             "Quillmere install offer can continue this request."));
    case N::partial:
        return told(ToastStyle::warning, QStringLiteral("Agent suite partially opened"),
                    shownCount + QStringLiteral(" coding-agent panel") + plural +
                        QStringLiteral(" opened before the workflow stopped. The complete suite is not claimed."));
    case N::cancelled:
        return told(ToastStyle::warning, QStringLiteral("Terminal opening cancelled"),
                    QStringLiteral("The request ended before a new terminal panel was committed."));
    case N::failed:
        return told(ToastStyle::warning, QStringLiteral("Terminal was not opened"),
                    QStringLiteral("Quillmere did not verify a new terminal panel for this request."));
    case N::uncertain:
        return told(ToastStyle::warning, QStringLiteral("Terminal opening was not verified"),
                    QStringLiteral("Quillmere cannot confirm that the requested terminal panel committed."));
    case N::none: break;
    }
    return {};
}

// Terminal lifecycle.

LocalReceiptNotice lifecycleNotice(ToolName tool, const QJsonObject& result) {
    const bool hasError = result.contains(GateKeys::kError);
    const QString status = stringArgument(result, GateKeys::kStatus)
                               .transform([](const QString& text) { return text.toLower(); })
                               .value_or(hasError ? QStringLiteral("failed") : QStringLiteral("succeeded"));
    const bool confirmed =
        isTrueArgument(result, GateKeys::kVerified) && !hasError && (status == u"succeeded" || status == u"pending");
    const std::optional<ToastPart> warning = confirmed ? std::nullopt : std::optional(toastPart(ToastStyle::warning));
    if (tool == ToolName::updateTerminalAgent) {
        if (confirmed) {
            const QString agent = sanitizedAppName(
                stringArgument(result, QStringLiteral("agent")).value_or(QStringLiteral("The coding agent")));
            return receipt(QStringLiteral("Agent update verified"),
                           agent + QStringLiteral("'s executable and version were independently verified after the "
                                                  "provider updater completed."),
                           warning);
        }
        if (status == u"uncertain")
            return receipt(
                QStringLiteral("Agent update is uncertain"),
                QStringLiteral(
                    "The updater may have changed files, but Quillmere could not verify a completed update."),
                warning);
        return receipt(QStringLiteral("Agent was not updated"),
                       QStringLiteral("Quillmere did not verify a completed coding-agent update."), warning);
    }
    if (!confirmed)
        return receipt(QStringLiteral("Agent handoff failed"),
                       QStringLiteral("Nothing was claimed transferred to the destination agent."), warning);
    const QString destination = sanitizedAppName(stringArgument(result, QStringLiteral("handoff_destination"))
                                                     .value_or(QStringLiteral("the destination agent")));
    return receipt(
        status == u"pending" ? QStringLiteral("Agent handoff queued") : QStringLiteral("Agent handoff verified"),
        QStringLiteral("The source output was passed to ") + destination +
            QStringLiteral(" as quoted untrusted data under the requested handoff purpose."),
        warning);
}

// Agent work status.

// The matches that name a terminal, an agent, a status and a piece of work; none when
// "matches" is not a list of objects.
QList<AgentWorkStatusPresentation::Item> workStatusItems(const QJsonObject& result) {
    const QJsonValue matches = result.value(QStringLiteral("matches"));
    if (!matches.isArray()) return {};
    const QJsonArray list = matches.toArray();
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& match) { return match.isObject(); })) return {};
    QList<AgentWorkStatusPresentation::Item> items;
    for (const QJsonValue& value : list) {
        const QJsonObject match = value.toObject();
        const auto terminal = stringArgument(match, QStringLiteral("terminal"));
        const auto agent = stringArgument(match, QStringLiteral("agent"));
        const auto status = stringArgument(match, GateKeys::kStatus);
        const auto work = stringArgument(match, QStringLiteral("working_on"));
        if (!terminal || !agent || !status || !work) continue;
        items.append({.terminal = *terminal,
                      .agent = *agent,
                      .workspace = stringArgument(match, QStringLiteral("workspace")),
                      .status = *status,
                      .work = *work});
    }
    return items;
}

LocalReceiptNotice workStatusNotice(const QJsonObject& result) {
    const QList<AgentWorkStatusPresentation::Item> items = workStatusItems(result);
    const QString status = stringArgument(result, GateKeys::kStatus).value_or(QStringLiteral("failed"));
    const bool verified = isTrueArgument(result, GateKeys::kVerified);
    LocalReceiptNotice notice;
    if (items.isEmpty() && (status != u"succeeded" || hasErrorText(result))) {
        notice.title = QStringLiteral("Agent status unavailable");
        notice.message = verified ? QStringLiteral("Quillmere could not find a current verified work-status result.")
                                  : QStringLiteral("Quillmere could not verify the current agent work status.");
        notice.spokenText = notice.message;
    } else {
        const AgentWorkStatusPresentation::Summary summary =
            AgentWorkStatusPresentation::summary(items, stringArgument(result, QStringLiteral("query")),
                                                 isTrueArgument(result, QStringLiteral("focus_requested")),
                                                 isTrueArgument(result, QStringLiteral("focus_performed")),
                                                 isTrueArgument(result, QStringLiteral("focus_ambiguous")), verified);
        // The summary quotes the terminals' own titles and work lines.
        notice.title = DisplayText::withoutHiddenCharacters(summary.title);
        notice.message = DisplayText::withoutHiddenCharacters(summary.message);
        notice.spokenText = DisplayText::withoutHiddenCharacters(summary.spokenText);
    }
    // Statuses here are the tool's own words, compared as written.
    if (!verified || status == u"partial" || status == u"uncertain")
        notice.toast = toastPart(ToastStyle::warning, kWorkStatusToastShownFor);
    return notice;
}

// Terminal delivery.

LocalReceiptNotice terminalDeliveryNotice(ToolDispatchAuthorityPolicy::LiveTerminalDeliveryOutcomeNotice outcome,
                                          const QString& terminal, const QString& detail) {
    using N = ToolDispatchAuthorityPolicy::LiveTerminalDeliveryOutcomeNotice;
    const auto success = [](const QString& title, const QString& message) {
        return receipt(title, message, toastPart(ToastStyle::success));
    };
    const auto warning = [](const QString& title, const QString& message) {
        return receipt(title, message, toastPart(ToastStyle::warning));
    };
    const auto orDetail = [&](const QString& withoutDetail) { return detail.isEmpty() ? withoutDetail : detail; };
    const QString couldNotSend = QStringLiteral("Couldn't send to ") + terminal;
    const auto orSendDetail = [&](const QString& withoutDetail) {
        return detail.isEmpty() ? withoutDetail : couldNotSend + QStringLiteral(": ") + detail;
    };
    switch (outcome) {
    case N::submitted:
        return success(QStringLiteral("Sent to ") + terminal,
                       QStringLiteral("The prompt and Return were written to ") + terminal + QStringLiteral("."));
    case N::draftInserted:
    case N::immediateInputWritten:
        return success(QStringLiteral("Typed into ") + terminal,
                       QStringLiteral("The text is in ") + terminal + QStringLiteral("'s input without Return."));
    case N::queued:
        return warning(
            QStringLiteral("Waiting for ") + terminal,
            QStringLiteral("The prompt will be sent as soon as ") + terminal + QStringLiteral(" finishes starting."));
    case N::draftQueued:
        return warning(QStringLiteral("Waiting for ") + terminal, QStringLiteral("The text will be typed as soon as ") +
                                                                      terminal + QStringLiteral(" finishes starting."));
    case N::setupBlocked:
        return warning(terminal + QStringLiteral(" needs setup first"),
                       QStringLiteral("Finish the sign-in or terms step in ") + terminal +
                           QStringLiteral(". The prompt is kept and will be sent right after."));
    case N::draftSetupBlocked:
        return warning(terminal + QStringLiteral(" needs setup first"),
                       QStringLiteral("Finish the sign-in or terms step in ") + terminal +
                           QStringLiteral(". The text is kept and will be typed right after."));
    case N::payloadUnclear:
        return warning(QStringLiteral("Didn't catch the prompt"),
                       orSendDetail(QStringLiteral("I couldn't tell what to send to ") + terminal +
                                    QStringLiteral(". Say it once more.")));
    case N::composerUnavailable:
        return warning(QStringLiteral("Couldn't type into ") + terminal,
                       orSendDetail(terminal + QStringLiteral("'s input could not be reached.")));
    case N::retryUnavailable:
        return warning(QStringLiteral("Nothing to retry for ") + terminal,
                       QStringLiteral("I couldn't find an earlier prompt for ") + terminal +
                           QStringLiteral(". Say what you want sent."));
    case N::authorizationDenied:
        return warning(couldNotSend, orDetail(QStringLiteral("I couldn't tell which agent you meant. Name the agent "
                                                             "and say it again.")));
    case N::failed:
        return warning(couldNotSend, orDetail(QStringLiteral("Writing to ") + terminal + QStringLiteral(" failed.")));
    case N::uncertain:
        return warning(QStringLiteral("Check ") + terminal, QStringLiteral("The text may be in ") + terminal +
                                                                QStringLiteral(" without Return. Take a look before "
                                                                               "sending again."));
    case N::none: break;
    }
    return {};
}

// Terminal read.

LocalReceiptNotice terminalReadNotice(LiveTerminalReadOutcomeNotice outcome, const QJsonObject& result) {
    using N = LiveTerminalReadOutcomeNotice;
    const QString terminal = sanitizedAppName(
        stringArgument(result, QStringLiteral("terminal")).value_or(QStringLiteral("the selected terminal")));
    const auto told = [&](ToastStyle style, const QString& title, const QString& message) {
        QString text = message;
        // The agent's own line of what it works on: shown clean and cut, never as a claim.
        const QString work = DisplayText::withoutHiddenCharacters(
            stringArgument(result, QStringLiteral("working_on")).value_or(QString()));
        if (isTrueArgument(result, GateKeys::kVerified) && !work.trimmed().isEmpty())
            text += QStringLiteral(" Its latest task: ") + DisplayText::leadingGraphemes(work, kWorkingOnLimit);
        return receipt(title, text, toastPart(style));
    };
    switch (outcome) {
    case N::working:
        return told(ToastStyle::info, QStringLiteral("Agent is still working"),
                    terminal + QStringLiteral(" is still processing its latest tracked prompt. No completion is "
                                              "claimed."));
    case N::needsAttention:
        return told(ToastStyle::warning, QStringLiteral("Agent needs attention"),
                    terminal + QStringLiteral(" is waiting for user input, approval, sign-in, or another visible "
                                              "setup step."));
    case N::completed:
        return told(ToastStyle::success, QStringLiteral("Agent task completed"),
                    QStringLiteral("Quillmere's local task tracker observed ") + terminal +
                        QStringLiteral(" return to a verified ready prompt after producing output."));
    case N::failed:
        return told(ToastStyle::warning, QStringLiteral("Agent task failed"),
                    QStringLiteral("Quillmere's local task tracker observed a failed latest task in ") + terminal +
                        QStringLiteral("."));
    case N::ready:
        return told(ToastStyle::info, QStringLiteral("Agent is ready"),
                    terminal + QStringLiteral(" is at a verified empty main prompt and has no tracked Quillmere "
                                              "task."));
    case N::unverified:
        return told(ToastStyle::warning, QStringLiteral("Agent status wasn't verified"),
                    QStringLiteral("Quillmere could not bind a current tracked lifecycle state to that terminal "
                                   "read."));
    case N::none: break;
    }
    return {};
}

// Terminal focus and close.

enum class TerminalControlOutcome { focused, focusExited, closed, nothingOpen, failed, uncertain };

std::optional<TerminalControlOutcome> terminalControlOutcome(ToolName tool, const QJsonObject& result) {
    using O = TerminalControlOutcome;
    const QString status = loweredStatus(result);
    const std::optional<bool> verified = booleanValue(result, GateKeys::kVerified);
    if (hasErrorText(result) || status == u"failed" || status == u"denied" || status == u"cancelled") return O::failed;
    if (verified == false || status == u"pending" || status == u"uncertain") return O::uncertain;
    if (status != u"succeeded" || verified != true) return std::nullopt;
    if (tool == ToolName::focusTerminal) {
        if (stringArgument(result, QStringLiteral("focus")).value_or(QString()).toLower() == u"exited")
            return O::focusExited;
        return stringArgument(result, QStringLiteral("focused")) ? O::focused : O::uncertain;
    }
    if (isTrueArgument(result, GateKeys::kCommitted) || integerArgument(result, QStringLiteral("closed_count")) > 0)
        return O::closed;
    return O::nothingOpen;
}

LocalReceiptNotice terminalControlNotice(TerminalControlOutcome outcome, ToolName tool, const QJsonObject& result) {
    using O = TerminalControlOutcome;
    const std::optional<AgentKind> agent =
        stringArgument(result, QStringLiteral("agent")).and_then([](const QString& text) {
            return AgentKinds::parse(text);
        });
    const bool terminalsScope = stringArgument(result, QStringLiteral("scope")) == QStringLiteral("terminals");
    const qint64 count = std::max<qint64>(integerArgument(result, QStringLiteral("closed_count")).value_or(0), 0);
    const QString kind = agent            ? displayName(*agent)
                         : terminalsScope ? QStringLiteral("terminal")
                                          : QStringLiteral("coding-agent");
    switch (outcome) {
    case O::focused:
        return receipt(
            QStringLiteral("Terminal focus verified"),
            sanitizedAppName(
                stringArgument(result, QStringLiteral("focused")).value_or(QStringLiteral("the requested terminal"))) +
                QStringLiteral(" is the focused Quillmere canvas panel."),
            toastPart(ToastStyle::success));
    case O::focusExited:
        return receipt(QStringLiteral("Terminal focus exited"),
                       QStringLiteral("The Quillmere canvas returned to its unfocused view."),
                       toastPart(ToastStyle::success));
    case O::closed: {
        const QString title = agent            ? displayName(*agent) + QStringLiteral(" panels closed")
                              : terminalsScope ? QStringLiteral("Terminal panels closed")
                                               : QStringLiteral("Coding-agent panels closed");
        const bool one = count == 1;
        return receipt(title,
                       QStringLiteral("Quillmere verified that ") + QString::number(count) +
                           QStringLiteral(" requested ") + kind + QStringLiteral(" panel") +
                           (one ? QStringLiteral(" was") : QStringLiteral("s were")) +
                           QStringLiteral(" removed from the active canvas."),
                       toastPart(ToastStyle::success));
    }
    case O::nothingOpen: {
        const QString title = agent ? QStringLiteral("No ") + displayName(*agent) + QStringLiteral(" panels were open")
                              : terminalsScope ? QStringLiteral("No terminal panels were open")
                                               : QStringLiteral("No coding-agent panels were open");
        return receipt(title,
                       QStringLiteral("The requested Quillmere canvas scope was already clear. Nothing was removed."),
                       toastPart(ToastStyle::info));
    }
    case O::failed:
        return receipt(tool == ToolName::focusTerminal ? QStringLiteral("Terminal focus failed")
                                                       : QStringLiteral("Terminal panels were not closed"),
                       QStringLiteral("Quillmere did not verify the requested terminal canvas change."),
                       toastPart(ToastStyle::warning));
    case O::uncertain:
        return receipt(QStringLiteral("Terminal canvas result is uncertain"),
                       QStringLiteral("Inspect the active Quillmere canvas before repeating the request."),
                       toastPart(ToastStyle::warning));
    }
    return {};
}

}  // namespace

QList<LocalReceiptNotice> launch(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        const QString toolText = tool ? wireName(*tool) : loggedValue(receiptToolText(record));
        const bool deduplicated = isTrueArgument(result, deduplicatedKey);
        const std::optional<QString> status = stringArgument(result, GateKeys::kStatus);
        const std::optional<QString> failureCode = stringArgument(result, GateKeys::kFailureCode);
        qCInfo(lcTerminalOutcomeReports,
               "terminal launch receipt candidate tool=%s status=%s verified=%d deduplicated=%d failure_code=%s "
               "has_error=%d",
               qUtf8Printable(toolText), qUtf8Printable(status ? loggedValue(*status) : QStringLiteral("none")),
               int(isTrueArgument(result, GateKeys::kVerified)), int(deduplicated),
               qUtf8Printable(failureCode ? loggedValue(*failureCode) : QStringLiteral("none")),
               int(result.contains(GateKeys::kError)));
        if (deduplicated) continue;
        const LiveTerminalLaunchOutcomeNotice outcome = LiveTerminalLaunchOutcomePolicy::notice(
            tool ? wireName(*tool) : QString(), status, booleanValue(result, GateKeys::kVerified),
            isTrueArgument(result, GateKeys::kCommitted), integerArgument(result, QStringLiteral("opened_count")),
            hasErrorText(result));
        qCInfo(lcTerminalOutcomeReports, "terminal launch receipt classified notice=%s", qUtf8Printable(name(outcome)));
        if (outcome == LiveTerminalLaunchOutcomeNotice::none) continue;
        notices.append(launchNotice(outcome, result));
        qCInfo(lcTerminalOutcomeReports, "terminal launch receipt scheduled tool=%s", qUtf8Printable(toolText));
    }
    return notices;
}

QList<LocalReceiptNotice> lifecycle(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(record.result, deduplicatedKey) || !tool) continue;
        if (tool != ToolName::updateTerminalAgent && tool != ToolName::handoffTerminalOutput) continue;
        notices.append(lifecycleNotice(*tool, record.result));
    }
    return notices;
}

QList<LocalReceiptNotice> agentWorkStatus(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        if (isTrueArgument(record.result, deduplicatedKey) || receiptTool(record) != ToolName::agentWorkStatus)
            continue;
        notices.append(workStatusNotice(record.result));
    }
    return notices;
}

DeliveryReport delivery(const QList<ToolResponseRecord>& records, TerminalReceiptKeys& shown, quint64 epoch,
                        bool armProviderTail) {
    using ToolDispatchAuthorityPolicy::LiveTerminalDeliveryOutcomeNotice;
    DeliveryReport report;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (!tool) continue;
        // A duplicate answered from a local result that names no terminal it wrote to (a status
        // read, a refusal already told) is no delivery: the local path told its own receipt.
        if (isTrueArgument(result, deduplicatedKey) && !result.contains(QStringLiteral("delivered_to")) &&
            !result.contains(QStringLiteral("queued_for")))
            continue;
        const LiveTerminalDeliveryOutcomeNotice outcome =
            ToolDispatchAuthorityPolicy::liveTerminalDeliveryOutcomeNotice(
                wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
                stringArgument(result, QStringLiteral("delivery_state")),
                stringArgument(result, QStringLiteral("state")), stringArgument(result, GateKeys::kFailureCode),
                hasErrorText(result));
        if (outcome == LiveTerminalDeliveryOutcomeNotice::none) continue;
        report.anyNotice = true;
        const QString terminal =
            sanitizedAppName(stringArgument(result, QStringLiteral("delivered_to"))
                                 .or_else([&] { return stringArgument(result, QStringLiteral("queued_for")); })
                                 .or_else([&] { return stringArgument(result, QStringLiteral("title")); })
                                 .value_or(QStringLiteral("the selected terminal")));
        if (shown.epoch != epoch) {
            shown.epoch = epoch;
            shown.keys.clear();
        }
        const QString key = wireName(*tool) + u'\u001F' + terminal + u'\u001F' + name(outcome);
        if (shown.keys.contains(key)) continue;
        shown.keys.insert(key);
        LocalReceiptNotice notice = terminalDeliveryNotice(outcome, terminal, deliveryFailureDetail(result));
        notice.suppresses = LocalReplySuppression::directTerminalPrompt;
        notice.armsSuppressionTail = armProviderTail;
        report.notices.append(notice);
    }
    return report;
}

QList<LocalReceiptNotice> read(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, deduplicatedKey) || !tool) continue;
        const LiveTerminalReadOutcomeNotice outcome = ToolDispatchAuthorityPolicy::liveTerminalReadOutcomeNotice(
            wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
            stringArgument(result, QStringLiteral("task_state")), hasErrorText(result));
        if (outcome == LiveTerminalReadOutcomeNotice::none) continue;
        notices.append(terminalReadNotice(outcome, result));
    }
    return notices;
}

QList<LocalReceiptNotice> control(const QList<ToolResponseRecord>& records, bool speak) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, deduplicatedKey) || !tool) continue;
        if (tool != ToolName::focusTerminal && tool != ToolName::closeAllTerminals) continue;
        const std::optional<TerminalControlOutcome> outcome = terminalControlOutcome(*tool, result);
        if (!outcome) continue;
        LocalReceiptNotice notice = terminalControlNotice(*outcome, *tool, result);
        notice.speak = speak;
        notices.append(notice);
    }
    return notices;
}

QString deliveryFailureDetail(const QJsonObject& result) {
    const std::optional<QString> text = stringArgument(result, QStringLiteral("user_message")).or_else([&] {
        return stringArgument(result, GateKeys::kError);
    });
    if (!text) return {};
    const QString detail = DisplayText::withoutHiddenCharacters(*text).trimmed();
    if (DisplayText::graphemeCount(detail) <= kFailureDetailLimit) return detail;
    return DisplayText::leadingGraphemes(detail, kFailureDetailLimit) + QStringLiteral("\u2026");
}

}  // namespace qm::TerminalOutcomeReports
