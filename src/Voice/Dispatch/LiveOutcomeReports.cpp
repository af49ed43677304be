#include "Voice/Dispatch/LiveOutcomeReports.h"

#include <algorithm>
#include <chrono>

#include <QJsonArray>
#include <QSet>
#include <QStringView>

#include "DispatchAuthority/Authority/LiveTerminalLaunchOutcomePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Authority/ScreenGroundedDeliveryPolicy.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Tasks/AgentWorkStatusPresentation.h"

QM_LOGGING_CATEGORY(lcLiveOutcomeReports, "voice")

namespace qm::LiveOutcomeReports {

namespace {

using namespace std::chrono_literals;
using IntentAuthority::integerArgument;
using IntentAuthority::isTrueArgument;
using IntentAuthority::stringArgument;
using ScreenGroundedDeliveryPolicy::sanitizedAppName;
using ToastPart = LocalReceiptNotice::ToastPart;

constexpr std::chrono::milliseconds kToastShownFor = 12s;
constexpr std::chrono::milliseconds kWorkStatusToastShownFor = 14s;
// The launch toast follows its caption instead of covering it as it appears.
constexpr std::chrono::milliseconds kLaunchToastDelay = 250ms;
constexpr qsizetype kFailureDetailLimit = 180;

const QString kDeduplicated = QStringLiteral("deduplicated");

std::optional<bool> booleanValue(const QJsonObject& result, const QString& key) {
    const QJsonValue value = result.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

QString loweredStatus(const QJsonObject& result) {
    return stringArgument(result, GateKeys::kStatus).value_or(QString()).toLower();
}

bool hasErrorText(const QJsonObject& result) { return result.value(GateKeys::kError).isString(); }

// What the reports judge an entry by; the raw text for the launch log.
QString receiptToolText(const ToolResponseRecord& record) {
    return stringArgument(record.result, GateKeys::kLocalReceiptTool).value_or(record.name);
}

ToastPart toastPart(ToastStyle style, std::chrono::milliseconds shownFor = kToastShownFor,
                    std::optional<std::chrono::milliseconds> deferredBy = std::nullopt) {
    return {.style = style, .dismissAfter = shownFor, .deferredBy = deferredBy};
}

LocalReceiptNotice receipt(const QString& title, const QString& message, std::optional<ToastPart> toast) {
    LocalReceiptNotice notice;
    notice.title = title;
    notice.message = message;
    notice.toast = toast;
    return notice;
}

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

// System control.

enum class SystemControlOutcome { verified, requestedNotVerified, notVerified };

std::optional<SystemControlOutcome> systemControlOutcome(const QJsonObject& result) {
    const QString status = loweredStatus(result);
    const std::optional<bool> verified = booleanValue(result, GateKeys::kVerified);
    if (hasErrorText(result) || status == u"failed" || status == u"denied") return SystemControlOutcome::notVerified;
    if (status == u"succeeded" && verified == true) return SystemControlOutcome::verified;
    if (stringArgument(result, QStringLiteral("note")) || verified == false || status == u"uncertain" ||
        status == u"cancelled")
        return SystemControlOutcome::requestedNotVerified;
    return std::nullopt;
}

LocalReceiptNotice systemControlNotice(SystemControlOutcome outcome, const std::optional<QString>& note) {
    const auto told = [&](ToastStyle style, const QString& title, const QString& message) {
        LocalReceiptNotice notice =
            receipt(title, note ? DisplayText::withoutHiddenCharacters(*note) : message, toastPart(style));
        notice.suppresses = LocalReplySuppression::systemControl;
        return notice;
    };
    switch (outcome) {
    case SystemControlOutcome::verified:
        return told(ToastStyle::success, QStringLiteral("Computer action verified"),
                    QStringLiteral("The requested computer state was verified."));
    case SystemControlOutcome::requestedNotVerified:
        return told(ToastStyle::warning, QStringLiteral("Computer action requested \u2014 not verified"),
                    QStringLiteral("The request may have been accepted, but Quillmere could not verify the resulting "
                                   "computer state."));
    case SystemControlOutcome::notVerified:
        return told(ToastStyle::warning, QStringLiteral("Computer action wasn't verified"),
                    QStringLiteral("Quillmere could not verify that the requested computer action was accepted."));
    }
    return {};
}

// Browser.

LocalReceiptNotice verifiedBrowserNotice(ToolName tool, const QJsonObject& result) {
    const auto verified = [](const QString& title, const QString& message) {
        return receipt(title, message, toastPart(ToastStyle::success));
    };
    switch (tool) {
    case ToolName::openBrowser:
        if (isTrueArgument(result, QStringLiteral("browser_search_verified")))
            return verified(QStringLiteral("Search opened"),
                            QStringLiteral("The search page is open with your requested query."));
        return verified(QStringLiteral("Browser opened"), QStringLiteral("The page is open in the canvas browser."));
    case ToolName::clickBrowserLink:
        return verified(QStringLiteral("Browser link opened"),
                        QStringLiteral("Quillmere verified that the selected public destination opened."));
    case ToolName::browserNavigate:
        return verified(QStringLiteral("Browser navigation verified"),
                        QStringLiteral("Quillmere verified the requested browser-history action."));
    case ToolName::browserFill:
        if (stringArgument(result, QStringLiteral("navigated_to")))
            return verified(QStringLiteral("Browser field updated"),
                            QStringLiteral("Quillmere verified the field update and resulting public navigation."));
        return verified(QStringLiteral("Browser field updated"),
                        QStringLiteral("Quillmere verified the requested browser-field update."));
    case ToolName::browserClickText:
        return verified(QStringLiteral("Browser control activated"),
                        QStringLiteral("Quillmere verified the requested visible page control."));
    case ToolName::scrollBrowser:
        return verified(QStringLiteral("Browser view updated"),
                        QStringLiteral("Quillmere verified the requested page movement."));
    default:
        return verified(QStringLiteral("Browser media state verified"),
                        QStringLiteral("Quillmere verified the requested page-media state."));
    }
}

// Canvas.

LocalReceiptNotice canvasNotice(LiveCanvasOutcomeNotice outcome, const QJsonObject& result) {
    using N = LiveCanvasOutcomeNotice;
    const auto told = [](const QString& title, const QString& message) { return receipt(title, message, {}); };
    switch (outcome) {
    case N::canvasCaptured:
        return told(QStringLiteral("Quillmere canvas captured"),
                    QStringLiteral("Only the current Quillmere window was added to the canvas. No surrounding app or "
                                   "desktop was included, and nothing was attached to a terminal."));
    case N::screenCaptured:
        return told(QStringLiteral("Screen captured"),
                    QStringLiteral("The surrounding active display was added to the canvas with Quillmere excluded. "
                                   "Nothing was attached to a terminal."));
    case N::canvasCapturedAndAttached:
        return told(
            QStringLiteral("Quillmere canvas captured and attached"),
            QStringLiteral("Only the current Quillmere window was added and accepted by the exact bound terminal."));
    case N::screenCapturedAndAttached:
        return told(QStringLiteral("Screen captured and attached"),
                    QStringLiteral("The surrounding active display was added and accepted by the exact bound "
                                   "terminal; Quillmere itself was excluded."));
    case N::annotationAdded:
        return told(QStringLiteral("Canvas annotation added"),
                    QStringLiteral("Quillmere verified the requested drawing on the active canvas."));
    case N::annotationsCleared:
        return told(QStringLiteral("Canvas annotations cleared"),
                    QStringLiteral("All drawings were removed from the active Quillmere canvas."));
    case N::canvasFitted:
        return told(QStringLiteral("Full canvas view restored"),
                    QStringLiteral("Quillmere exited panel focus and fitted the active canvas to its available view."));
    case N::nodeClosed: {
        const QString card = sanitizedAppName(
            stringArgument(result, QStringLiteral("closed")).value_or(QStringLiteral("the selected canvas item")));
        return told(QStringLiteral("Canvas item removed"),
                    card + QStringLiteral(" was removed from the active Quillmere canvas."));
    }
    case N::failed:
        return receipt(QStringLiteral("Canvas action failed"),
                       QStringLiteral("Quillmere did not verify the requested canvas change."),
                       toastPart(ToastStyle::warning));
    case N::uncertain:
        return receipt(QStringLiteral("Canvas action wasn't verified"),
                       QStringLiteral("Inspect the active canvas before repeating the request."),
                       toastPart(ToastStyle::warning));
    case N::none: break;
    }
    return {};
}

// Terminal launch.

LocalReceiptNotice launchNotice(LiveTerminalLaunchOutcomeNotice outcome, const QJsonObject& result) {
    using N = LiveTerminalLaunchOutcomeNotice;
    const auto told = [](ToastStyle style, const QString& title, const QString& message) {
        return receipt(title, message, toastPart(style, kToastShownFor, kLaunchToastDelay));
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

}  // namespace

std::optional<ToolName> receiptTool(const ToolResponseRecord& record) { return toolName(receiptToolText(record)); }

QList<LocalReceiptNotice> systemControl(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        if (isTrueArgument(record.result, kDeduplicated) || receiptTool(record) != ToolName::systemControl) continue;
        if (const auto outcome = systemControlOutcome(record.result))
            notices.append(systemControlNotice(*outcome, stringArgument(record.result, QStringLiteral("note"))));
    }
    return notices;
}

QList<LocalReceiptNotice> browser(const QList<ToolResponseRecord>& records) {
    using ToolDispatchAuthorityPolicy::LiveBrowserOutcomeNotice;
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, kDeduplicated) || !tool) continue;
        switch (ToolDispatchAuthorityPolicy::liveBrowserOutcomeNotice(
            wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
            hasErrorText(result))) {
        case LiveBrowserOutcomeNotice::none: break;
        case LiveBrowserOutcomeNotice::verified: notices.append(verifiedBrowserNotice(*tool, result)); break;
        case LiveBrowserOutcomeNotice::failed:
            notices.append(receipt(QStringLiteral("Browser action wasn't verified"),
                                   QStringLiteral("Quillmere did not verify the requested browser change."),
                                   toastPart(ToastStyle::warning)));
            break;
        case LiveBrowserOutcomeNotice::uncertain:
            notices.append(receipt(QStringLiteral("Browser result is uncertain"),
                                   QStringLiteral("The browser request may have started, but Quillmere did not verify "
                                                  "its final state."),
                                   toastPart(ToastStyle::warning)));
            break;
        }
    }
    return notices;
}

QList<LocalReceiptNotice> canvas(const QList<ToolResponseRecord>& records, bool speak) {
    QList<LocalReceiptNotice> notices;
    // One failure or doubt per tool and wording in a batch: a model that retried the same
    // canvas call hears about it once.
    QSet<QString> toldFailures;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, kDeduplicated) || !tool) continue;
        const LiveCanvasOutcomeNotice outcome = ToolDispatchAuthorityPolicy::liveCanvasOutcomeNotice(
            wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
            hasErrorText(result), stringArgument(result, QStringLiteral("capture_scope")));
        if (outcome == LiveCanvasOutcomeNotice::none) continue;
        LocalReceiptNotice notice = canvasNotice(outcome, result);
        if (outcome == LiveCanvasOutcomeNotice::failed || outcome == LiveCanvasOutcomeNotice::uncertain) {
            const QString key = wireName(*tool) + u'|' + notice.title + u'|' + notice.message;
            if (toldFailures.contains(key)) continue;
            toldFailures.insert(key);
        }
        notice.speak = speak;
        notices.append(notice);
    }
    return notices;
}

QList<LocalReceiptNotice> terminalLaunch(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        const QString toolText = tool ? wireName(*tool) : loggedValue(receiptToolText(record));
        const bool deduplicated = isTrueArgument(result, kDeduplicated);
        const std::optional<QString> status = stringArgument(result, GateKeys::kStatus);
        const std::optional<QString> failureCode = stringArgument(result, GateKeys::kFailureCode);
        qCInfo(lcLiveOutcomeReports,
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
        qCInfo(lcLiveOutcomeReports, "terminal launch receipt classified notice=%s", qUtf8Printable(name(outcome)));
        if (outcome == LiveTerminalLaunchOutcomeNotice::none) continue;
        notices.append(launchNotice(outcome, result));
        qCInfo(lcLiveOutcomeReports, "terminal launch receipt scheduled tool=%s", qUtf8Printable(toolText));
    }
    return notices;
}

QList<LocalReceiptNotice> terminalLifecycle(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(record.result, kDeduplicated) || !tool) continue;
        if (tool != ToolName::updateTerminalAgent && tool != ToolName::handoffTerminalOutput) continue;
        notices.append(lifecycleNotice(*tool, record.result));
    }
    return notices;
}

QList<LocalReceiptNotice> agentWorkStatus(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        if (isTrueArgument(record.result, kDeduplicated) || receiptTool(record) != ToolName::agentWorkStatus) continue;
        notices.append(workStatusNotice(record.result));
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

}  // namespace qm::LiveOutcomeReports
