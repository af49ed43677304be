#include "Voice/Dispatch/LiveOutcomeReports.h"

#include <algorithm>
#include <chrono>

#include <QJsonArray>
#include <QSet>
#include <QStringView>

#include "DispatchAuthority/Authority/ToolDispatchAuthorityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlRecoveryObservationPolicy.h"
#include "DispatchAuthority/ComputerControl/ScreenGroundedDeliveryPolicy.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Authority/WordRules.h"
#include "Orchestrator/Gate/GateKeys.h"
#include "Voice/Dispatch/ReceiptNoticeParts.h"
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
using namespace ReceiptNoticeParts;

constexpr std::chrono::milliseconds toastShownFor = 12s;
// The workspace toast follows its caption, as the launch toast does.
constexpr std::chrono::milliseconds kWorkspaceToastDelay = 250ms;

const QString deduplicatedKey = QStringLiteral("deduplicated");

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

ToastPart toastPart(ToastStyle style, std::chrono::milliseconds shownFor = toastShownFor,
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
            warns ? std::optional(toastPart(ToastStyle::warning, toastShownFor, kWorkspaceToastDelay)) : std::nullopt);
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

}  // namespace

std::optional<ToolName> receiptTool(const ToolResponseRecord& record) { return toolName(receiptToolText(record)); }

QList<LocalReceiptNotice> systemControl(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        if (isTrueArgument(record.result, deduplicatedKey) || receiptTool(record) != ToolName::systemControl) continue;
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
        if (isTrueArgument(result, deduplicatedKey) || !tool) continue;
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
        if (isTrueArgument(result, deduplicatedKey) || !tool) continue;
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

QList<LocalReceiptNotice> workspace(const QList<ToolResponseRecord>& records) {
    QList<LocalReceiptNotice> notices;
    for (const ToolResponseRecord& record : records) {
        const QJsonObject& result = record.result;
        const std::optional<ToolName> tool = receiptTool(record);
        if (isTrueArgument(result, deduplicatedKey) || !tool) continue;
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
        if (isTrueArgument(result, deduplicatedKey) &&
            !isTrueArgument(result, QStringLiteral("existing_exact_payload")))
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

}  // namespace qm::LiveOutcomeReports
