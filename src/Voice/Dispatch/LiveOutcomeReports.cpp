#include "Voice/Dispatch/LiveOutcomeReports.h"

#include <algorithm>
#include <chrono>

#include <QJsonArray>
#include <QSet>
#include <QStringView>

#include "Agents/Kinds/AgentKind.h"
#include "DispatchAuthority/Authority/LiveTerminalLaunchOutcomePolicy.h"
#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Terminal/Tasks/AgentWorkStatusPresentation.h"
#include "Voice/Session/ComputerUseReceiptPresentationPolicy.h"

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
// The workspace toast follows its caption, as the launch toast does.
constexpr std::chrono::milliseconds kWorkspaceToastDelay = 250ms;
constexpr qsizetype kFailureDetailLimit = 180;
constexpr qsizetype kWorkingOnLimit = 400;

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

// Workspace.

QString workspaceName(const QJsonObject& result) {
    return sanitizedAppName(stringArgument(result, QStringLiteral("deleted_workspace"))
                                .or_else([&] { return stringArgument(result, QStringLiteral("workspace")); })
                                .value_or(QStringLiteral("the workspace")));
}

LocalReceiptNotice workspaceNotice(ToolDispatchAuthorityPolicy::LiveWorkspaceOutcomeNotice outcome, ToolName tool,
                                   const QJsonObject& result) {
    using N = ToolDispatchAuthorityPolicy::LiveWorkspaceOutcomeNotice;
    const auto told = [](const QString& title, const QString& message, bool warns = false) {
        LocalReceiptNotice notice = receipt(
            title, message,
            warns ? std::optional(toastPart(ToastStyle::warning, kToastShownFor, kWorkspaceToastDelay)) : std::nullopt);
        notice.suppresses = LocalReplySuppression::workspace;
        return notice;
    };
    const QString workspace = workspaceName(result);
    switch (outcome) {
    case N::created:
        return told(QStringLiteral("Workspace created"),
                    workspace + QStringLiteral(" is active. New terminals will open in its selected project folder."));
    case N::switched:
        return told(QStringLiteral("Workspace switched"),
                    workspace + QStringLiteral(" is active and its saved canvas was restored."));
    case N::switchedWithWarnings:
        return told(QStringLiteral("Workspace switched with warnings"),
                    workspace + QStringLiteral(" is active, but one or more saved nodes could not be reopened. The "
                                               "restored canvas may be incomplete."),
                    true);
    case N::renamed:
        return told(
            QStringLiteral("Workspace renamed"),
            workspace + QStringLiteral(" is the new Quillmere display name. The project folder was not renamed."));
    case N::removed:
        return told(
            QStringLiteral("Workspace removed"),
            workspace + QStringLiteral(" was removed from Quillmere. Its project folder and files were not changed."));
    case N::galleryOpened:
        return told(QStringLiteral("Workspace gallery opened"),
                    QStringLiteral("The Quillmere workspace gallery is open."));
    case N::cancelled:
        return told(QStringLiteral("Workspace change cancelled"),
                    QStringLiteral("No workspace change was verified. Choose the intended project folder or workspace "
                                   "and try again."),
                    true);
    case N::failed:
        switch (tool) {
        case ToolName::createWorkspace:
            return told(
                QStringLiteral("Workspace wasn't created"),
                QStringLiteral("Choose an existing local project folder or provide its exact path, then try again."),
                true);
        case ToolName::switchWorkspace:
            return told(QStringLiteral("Workspace wasn't changed"),
                        QStringLiteral("Name an existing Quillmere workspace or select it from the workspace menu."),
                        true);
        case ToolName::renameWorkspace:
            return told(QStringLiteral("Workspace wasn't renamed"),
                        QStringLiteral("Name the workspace and a unique new Quillmere display name."), true);
        case ToolName::deleteWorkspace:
            return told(QStringLiteral("Workspace wasn't removed"),
                        QStringLiteral("Name an existing workspace. Quillmere must keep at least one workspace."),
                        true);
        default:
            return told(QStringLiteral("Workspace gallery wasn't opened"),
                        QStringLiteral("Open the workspace menu and try again."), true);
        }
    case N::uncertain:
        return told(QStringLiteral("Workspace result wasn't verified"),
                    QStringLiteral("Open the workspace menu to inspect the current state before repeating the "
                                   "request."),
                    true);
    case N::none: break;
    }
    return {};
}

// External delivery.

enum class ExternalDeliveryOutcome {
    alreadyPresent,
    returnVerified,
    inserted,
    secureField,
    textUnclear,
    excludedField,
    noEligibleField,
    notVerified,
};

std::optional<ExternalDeliveryOutcome> externalDeliveryOutcome(const QJsonObject& result) {
    using O = ExternalDeliveryOutcome;
    const QString code = stringArgument(result, GateKeys::kFailureCode).value_or(QString()).toLower();
    const QString status = loweredStatus(result);
    const bool hasError = hasErrorText(result);
    if (code.contains(u"secure_input_not_eligible")) return O::secureField;
    if (code.contains(u"payload_boundary")) return O::textUnclear;
    if (code.contains(u"focused_element_not_an_eligible_editor")) return O::excludedField;
    if (status == u"needs_user" || code.contains(u"multiple_editable_controls") ||
        code.contains(u"editable_unresolved"))
        return O::noEligibleField;
    if (status == u"succeeded" && isTrueArgument(result, GateKeys::kVerified) && !hasError) {
        if (isTrueArgument(result, QStringLiteral("existing_exact_payload"))) return O::alreadyPresent;
        if (isTrueArgument(result, QStringLiteral("return_posted")) ||
            isTrueArgument(result, QStringLiteral("submission_accepted")))
            return O::returnVerified;
        return O::inserted;
    }
    if (hasError || status == u"failed" || status == u"denied" || status == u"cancelled" || status == u"uncertain" ||
        status == u"pending")
        return O::notVerified;
    return std::nullopt;
}

LocalReceiptNotice externalDeliveryNotice(ExternalDeliveryOutcome outcome, const QJsonObject& result) {
    using O = ExternalDeliveryOutcome;
    const QString app = sanitizedAppName(stringArgument(result, QStringLiteral("app")).value_or(QString()));
    const auto verified = [](const QString& title, const QString& message) { return receipt(title, message, {}); };
    const auto warning = [](const QString& title, const QString& message) {
        return receipt(title, message, toastPart(ToastStyle::warning));
    };
    switch (outcome) {
    case O::alreadyPresent:
        return verified(QStringLiteral("Text already present"),
                        QStringLiteral("The exact complete text was already present in ") + app +
                            QStringLiteral(", so Quillmere did not append a duplicate. Return was not pressed."));
    case O::returnVerified:
        return verified(
            QStringLiteral("Text delivery verified"),
            QStringLiteral("The complete text and the requested Return were verified in ") + app + QStringLiteral("."));
    case O::inserted:
        return verified(
            QStringLiteral("Text delivery verified"),
            QStringLiteral("The complete text was inserted in ") + app + QStringLiteral(". Return was not pressed."));
    case O::secureField:
        return warning(QStringLiteral("Secure field blocked"),
                       QStringLiteral("Quillmere will not type into a password, passcode, API-key, or other secure "
                                      "field. Nothing was typed."));
    case O::textUnclear:
        return warning(QStringLiteral("Exact text was unclear"),
                       QStringLiteral("Quillmere could not separate the complete text from the app-routing words, so "
                                      "nothing was typed. State the destination and exact text again."));
    case O::excludedField:
        return warning(QStringLiteral("Choose the intended text field"),
                       QStringLiteral("The focused control in ") + app +
                           QStringLiteral(" looks like search, filter, or another excluded field. Nothing was typed. "
                                          "Focus the intended text area and ask again."));
    case O::noEligibleField:
        return warning(QStringLiteral("Choose the intended text field"),
                       QStringLiteral("No single eligible text field is focused in ") + app +
                           QStringLiteral(". Nothing was typed. Focus the intended text area and ask again."));
    case O::notVerified:
        return warning(QStringLiteral("Text delivery wasn't verified"),
                       QStringLiteral("Quillmere did not verify a complete text insertion in ") + app +
                           QStringLiteral(". Nothing should be considered delivered."));
    }
    return {};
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

QList<LocalReceiptNotice> workspace(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, kDeduplicated) || !tool) continue;
        const QJsonValue warnings = result.value(QStringLiteral("reopen_warnings"));
        const auto outcome = ToolDispatchAuthorityPolicy::liveWorkspaceOutcomeNotice(
            wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
            hasErrorText(result), warnings.isArray() && !warnings.toArray().isEmpty());
        if (outcome == ToolDispatchAuthorityPolicy::LiveWorkspaceOutcomeNotice::none) continue;
        notices.append(workspaceNotice(outcome, *tool, result));
        qCInfo(lcLiveOutcomeReports, "workspace outcome notice scheduled tool=%s", qUtf8Printable(wireName(*tool)));
    }
    return notices;
}

QList<LocalReceiptNotice> externalDelivery(const QList<ToolResponseRecord>& records,
                                           const std::optional<OwnedComputerUseWorkflow>& ownedWorkflow) {
    QList<LocalReceiptNotice> notices;
    // A workflow still able to recover reports its own steps.
    const bool recovering = ownedWorkflow && !ownedWorkflow->recoveryExhausted;
    const bool continuing = recovering && !ownedWorkflow->awaitingUserTurnResolution;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        if (recovering && ComputerControlRecoveryObservationPolicy::isContinuingObservation(result)) continue;
        if (ComputerUseReceiptPresentationPolicy::deferUnboundEditorWarning(result, continuing)) {
            qCInfo(lcLiveOutcomeReports, "deferred unbound-editor receipt during owned Computer Use recovery");
            continue;
        }
        // A duplicate whose text was already there is told: that is the whole outcome.
        if (isTrueArgument(result, kDeduplicated) && !isTrueArgument(result, QStringLiteral("existing_exact_payload")))
            continue;
        const std::optional<ToolName> tool = receiptTool(record);
        if (tool != ToolName::deliverAppPrompt && tool != ToolName::typeText) continue;
        const std::optional<ExternalDeliveryOutcome> outcome = externalDeliveryOutcome(result);
        if (!outcome) continue;
        LocalReceiptNotice notice = externalDeliveryNotice(*outcome, result);
        notice.speak = !ownedWorkflow;
        notices.append(notice);
    }
    return notices;
}

LocalReceiptNotice screenControl(const QJsonObject& result) {
    const QString app = sanitizedAppName(stringArgument(result, QStringLiteral("app")).value_or(QString()));
    const QString control =
        sanitizedAppName(stringArgument(result, QStringLiteral("control"))
                             .or_else([&] { return stringArgument(result, QStringLiteral("clicked")); })
                             .value_or(QStringLiteral("the selected control")));
    const qint64 pressed = integerArgument(result, QStringLiteral("controls_pressed")).value_or(0);
    const bool complete = isTrueArgument(result, QStringLiteral("sequence_complete"));
    // Pressed as one on one reading: the window was read after the last press only.
    const bool together = isTrueArgument(result, QStringLiteral("pressed_together"));
    const QString status = loweredStatus(result);
    if (status == u"succeeded" && isTrueArgument(result, GateKeys::kVerified)) {
        if (pressed > 1 && complete)
            return receipt(QStringLiteral("Control workflow verified"),
                           QStringLiteral("Quillmere pressed ") + QString::number(pressed) +
                               QStringLiteral(" controls in ") + app +
                               (together ? QStringLiteral(" and observed the window change after the last.")
                                         : QStringLiteral(" and observed the window change after every step.")),
                           toastPart(ToastStyle::success));
        return receipt(QStringLiteral("Control action verified"),
                       QStringLiteral("Quillmere pressed ") + control + QStringLiteral(" in ") + app +
                           QStringLiteral(" and observed the window change."),
                       toastPart(ToastStyle::success));
    }
    if (status == u"uncertain") {
        if (complete || pressed < 1)
            return receipt(QStringLiteral("Control action uncertain"),
                           QStringLiteral("The exact ") + control + QStringLiteral(" control was addressed in ") + app +
                               QStringLiteral(", but Quillmere could not verify a visible change and will not claim "
                                              "success."),
                           toastPart(ToastStyle::warning));
        return receipt(
            QStringLiteral("Control workflow interrupted"),
            QStringLiteral("Quillmere ") + (together ? QStringLiteral("pressed ") : QStringLiteral("verified ")) +
                QString::number(pressed) + (together ? QStringLiteral(" control") : QStringLiteral(" completed step")) +
                (pressed == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" in ") + app +
                QStringLiteral(", then stopped the remaining workflow. The partial state is still visible "
                               "and no automatic retry will run."),
            toastPart(ToastStyle::warning));
    }
    const QString error =
        DisplayText::withoutHiddenCharacters(stringArgument(result, GateKeys::kError).value_or(QString())).trimmed();
    return receipt(QStringLiteral("Control was not pressed"),
                   error.isEmpty() ? QStringLiteral("Quillmere could not verify the exact visible control, so no "
                                                    "action is claimed.")
                                   : error,
                   toastPart(ToastStyle::warning));
}

TerminalDeliveryReport terminalDelivery(const QList<ToolResponseRecord>& records, TerminalReceiptKeys& shown,
                                        quint64 epoch, bool armProviderTail) {
    using ToolDispatchAuthorityPolicy::LiveTerminalDeliveryOutcomeNotice;
    TerminalDeliveryReport report;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (!tool) continue;
        // A duplicate answered from a local result that names no terminal it wrote to (a status
        // read, a refusal already told) is no delivery: the local path told its own receipt.
        if (isTrueArgument(result, kDeduplicated) && !result.contains(QStringLiteral("delivered_to")) &&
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

QList<LocalReceiptNotice> terminalRead(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, kDeduplicated) || !tool) continue;
        const LiveTerminalReadOutcomeNotice outcome = ToolDispatchAuthorityPolicy::liveTerminalReadOutcomeNotice(
            wireName(*tool), stringArgument(result, GateKeys::kStatus), booleanValue(result, GateKeys::kVerified),
            stringArgument(result, QStringLiteral("task_state")), hasErrorText(result));
        if (outcome == LiveTerminalReadOutcomeNotice::none) continue;
        notices.append(terminalReadNotice(outcome, result));
    }
    return notices;
}

QList<LocalReceiptNotice> terminalControl(const QList<ToolResponseRecord>& records, bool speak) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, kDeduplicated) || !tool) continue;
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

}  // namespace qm::LiveOutcomeReports
