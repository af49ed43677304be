#include "ComputerUse/Actions/ControlTypingResults.h"

#include "DispatchAuthority/ComputerControl/ComputerControlOutcomeJudge.h"

namespace qm::ControlTypingResults {
namespace {

QJsonObject typingRefusal(const QString& status, const QString& error) {
    return {{"status", status}, {"verified", true}, {"effect_committed", false}, {"error", error}};
}

QString typingInputPurpose(const Outcome& outcome) {
    return outcome.navigationQuery ? QStringLiteral("navigation_query") : QStringLiteral("text_delivery");
}

// The keys every typed and submitted result carries.
QJsonObject typingDelivered(const Outcome& outcome, bool verified, const QString& next) {
    return {
        {"status", verified ? "succeeded" : "uncertain"},
        {"verified", verified},
        {"effect_committed", true},
        {"requested_outcome_verified", verified},
        {"continue_computer_use", true},
        {"next_required_action", next},
        {"automatic_recovery", next},
        {"repeat_same_effect", false},
        {"text_complete", true},
        {"app", outcome.app},
        {"window", outcome.window},
    };
}

QString typingNextAction(bool verified) {
    return verified ? QStringLiteral("list_controls") : QStringLiteral("list_controls_visual");
}

}  // namespace

QJsonObject inputRejected() {
    QJsonObject result = typingRefusal(
        QStringLiteral("denied"),
        QStringLiteral("The requested text is empty, too long, or contains unsupported control characters."));
    result.insert("failure_code", "computer_control_input_rejected");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject destinationNotVerified(const QString& expectedDestination, const QString& resolvedEditor) {
    QJsonObject result =
        typingRefusal(QStringLiteral("failed"), QStringLiteral("The exact bound editor does not visibly identify the "
                                                               "user-named destination. No text was inserted."));
    result.insert("failure_code", "computer_control_destination_not_verified");
    result.insert("expected_destination", expectedDestination);
    result.insert("resolved_editor", resolvedEditor);
    result.insert("automatic_recovery", "list_controls_visual");
    result.insert("next_required_action", "list_controls_visual");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject existingText() {
    QJsonObject result = typingRefusal(QStringLiteral("failed"),
                                       QStringLiteral("The message box already holds other text that Quillmere can't "
                                                      "safely move aside, so it left it unchanged and sent nothing."));
    result.insert("existing_text_present", true);
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject existingExactPayload(const QString& app, const QString& window) {
    return ComputerControlOutcomeJudge::annotate({
        {"status", "succeeded"},
        {"verified", true},
        {"effect_committed", false},
        {"requested_outcome_verified", true},
        {"deduplicated", true},
        {"existing_exact_payload", true},
        {"text_complete", true},
        {"return_posted", false},
        {"app", app},
        {"window", window},
        {"note",
         "The exact bound editor already equals the requested replacement. Quillmere preserved that "
         "independently observed value."},
    });
}

QJsonObject searchIdentityChanged() {
    return ComputerControlOutcomeJudge::annotate({
        {"status", "uncertain"},
        {"verified", false},
        {"effect_committed", true},
        {"insertion_value_verified", true},
        {"requested_outcome_verified", false},
        {"return_posted", false},
        {"submission_accepted", false},
        {"continue_computer_use", true},
        {"failure_code", "computer_control_search_identity_changed"},
        {"next_required_action", "list_controls"},
        {"error",
         "The search field changed identity after insertion. Return was not pressed; inspect the current app "
         "without repeating the query."},
    });
}

QJsonObject typed(const Outcome& outcome, bool proven) {
    QJsonObject result = typingDelivered(outcome, proven, typingNextAction(proven));
    result.insert("action_delivery_verified", proven);
    result.insert("driver_delivery_confirmed", outcome.typingConfirmed);
    result.insert("insertion_value_verified", proven);
    result.insert("return_posted", false);
    result.insert("input_purpose", typingInputPurpose(outcome));
    result.insert("post_action_change_verified", proven);
    if (proven) {
        result.insert("note",
                      QStringLiteral("Quillmere independently read back the exact field after the ") +
                          (outcome.replacing ? QStringLiteral("replacement") : QStringLiteral("inserted text")) +
                          QStringLiteral(". Return was not pressed."));
    } else {
        result.insert("note",
                      "The exact text request was accepted locally, but this app did not expose a trustworthy "
                      "read-back. Inspect the app now; do not type the text again unless the fresh field value "
                      "proves it is absent. Return was not pressed.");
    }
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject submitUnproven(const Outcome& outcome) {
    QJsonObject result = typingDelivered(outcome, false, typingNextAction(false));
    result.insert("action_delivery_verified", true);
    result.insert("driver_delivery_confirmed", outcome.typingConfirmed);
    result.insert("insertion_value_verified", false);
    result.insert("return_posted", false);
    result.insert("submission_accepted", false);
    result.insert("partial_changes_possible", true);
    result.insert("note",
                  "The exact text request returned, but the editor did not expose a trustworthy complete-value "
                  "read-back. Quillmere did not press Return and will inspect the current app state without "
                  "typing the text again or claiming insertion success.");
    return ComputerControlOutcomeJudge::annotate(result);
}

QJsonObject submitted(const Outcome& outcome) {
    const bool seen = outcome.changeSeen;
    QJsonObject result = typingDelivered(outcome, seen, typingNextAction(seen));
    result.insert("action_delivery_verified", seen);
    result.insert("driver_delivery_confirmed", outcome.typingConfirmed && outcome.returnConfirmed);
    result.insert("insertion_value_verified", true);
    result.insert("return_posted", seen);
    result.insert("return_may_have_posted", true);
    result.insert("submission_accepted", seen && !outcome.navigationQuery);
    result.insert("navigation_submission_verified", seen && outcome.navigationQuery);
    result.insert("input_purpose", typingInputPurpose(outcome));
    result.insert("post_action_change_verified", seen);
    if (seen) {
        result.insert("note",
                      "Quillmere independently read back the complete insertion, delivered Return to that "
                      "freshly rebound editor, and observed the bound app change. Inspect the final app state "
                      "once; never repeat the submission.");
    } else {
        result.insert("note",
                      "Quillmere independently read back the complete insertion and sent one Return request to "
                      "that freshly rebound editor. The app did not expose a conclusive post-submit change, so "
                      "inspect it once without repeating the submission or claiming it was accepted.");
    }
    return ComputerControlOutcomeJudge::annotate(result);
}

void addDraft(QJsonObject& result, const QString& draft, bool restored) {
    result.insert("draft_set_aside", true);
    result.insert("draft_restored", restored);
    if (!restored) result.insert("draft_text_to_recover", draft);
}

}  // namespace qm::ControlTypingResults
