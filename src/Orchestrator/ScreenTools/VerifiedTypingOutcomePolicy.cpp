#include "Orchestrator/ScreenTools/VerifiedTypingOutcomePolicy.h"

#include <QJsonValue>

namespace qm::VerifiedTypingOutcomePolicy {
namespace {

bool isTrue(const QJsonObject& outcome, const QString& key) { return outcome.value(key) == QJsonValue(true); }

QJsonValue stringOr(const QJsonObject& outcome, const QString& key, const QString& fallback) {
    const QJsonValue value = outcome.value(key);
    return value.isString() ? value : QJsonValue(fallback);
}

QJsonValue boolOr(const QJsonObject& outcome, const QString& key, bool fallback) {
    const QJsonValue value = outcome.value(key);
    return value.isBool() ? value : QJsonValue(fallback);
}

// The typing step says "succeeded" once the text is in even when the Return after it never
// went: the request did not complete, and no result of it may read as done.
QJsonValue unfinishedStatus(const QJsonObject& outcome, const QString& fallback) {
    const QJsonValue status = stringOr(outcome, QStringLiteral("status"), fallback);
    return status == QJsonValue(QStringLiteral("succeeded")) ? QJsonValue(fallback) : status;
}

QString submittedMessage(const QJsonObject& outcome, const QString& app) {
    if (isTrue(outcome, QStringLiteral("existing_message_sent")))
        return QStringLiteral(
                   "The message was already in the box in %1, so I sent it, and Accessibility verified it "
                   "was accepted.")
            .arg(app);
    if (isTrue(outcome, QStringLiteral("draft_restored")))
        return QStringLiteral(
                   "I sent the message in %1 and verified it was accepted. The text that was already in the "
                   "box is back there.")
            .arg(app);
    if (isTrue(outcome, QStringLiteral("draft_set_aside")))
        return QStringLiteral(
                   "I sent the message in %1 and verified it was accepted, but I couldn't put back the "
                   "text that was already in the box.")
            .arg(app);
    return QStringLiteral(
               "I entered the full prompt in %1, pressed Return, and Accessibility verified that the "
               "composer accepted it.")
        .arg(app);
}

QJsonObject typedResult(const QJsonObject& outcome, const QString& app, bool verified) {
    QJsonObject result{
        {"status", stringOr(outcome, QStringLiteral("status"), QStringLiteral("uncertain"))},
        {"verified", verified},
        {"effect_committed", boolOr(outcome, QStringLiteral("effect_committed"), true)},
        {"text_complete", true},
        {"app", app},
    };
    if (verified) {
        result.insert("user_message",
                      QStringLiteral("I entered the full text in %1 without pressing Return.").arg(app));
    } else {
        result.insert("user_message", QStringLiteral("I tried to enter the full text in %1 without pressing Return, "
                                                     "but %1 did not let me verify it.")
                                          .arg(app));
        result.insert("partial_changes_possible", true);
    }
    if (isTrue(outcome, QStringLiteral("deduplicated"))) {
        result.insert("deduplicated", true);
        result.insert("existing_exact_payload", true);
        result.insert("requested_outcome_verified", true);
        result.insert("effect_committed", false);
    }
    return result;
}

QJsonObject notCompletedResult(const QJsonObject& outcome, const QString& app) {
    const bool textComplete = isTrue(outcome, QStringLiteral("text_complete"));
    const bool partial = isTrue(outcome, QStringLiteral("partial_changes_possible"));
    QJsonObject result;
    if (const QJsonValue error = outcome.value(QStringLiteral("error")); error.isString()) {
        // Only the refusal to touch text that stood there says more than that it stopped.
        result.insert("error",
                      isTrue(outcome, QStringLiteral("existing_text_present"))
                          ? error
                          : QJsonValue(QStringLiteral("Text entry in %1 could not be completed safely.").arg(app)));
        result.insert("status", unfinishedStatus(outcome, QStringLiteral("failed")));
        result.insert("verified", boolOr(outcome, QStringLiteral("verified"), false));
        result.insert("app", app);
        if (textComplete) {
            result.insert("user_message",
                          QStringLiteral("The full text may be in %1, but I did not press Return.").arg(app));
        } else if (partial) {
            result.insert("user_message",
                          QStringLiteral("Part of the text may be in %1; I did not press Return.").arg(app));
        } else {
            result.insert("user_message", QStringLiteral("I stopped before claiming the prompt was sent."));
        }
    } else {
        result.insert("status", unfinishedStatus(outcome, QStringLiteral("uncertain")));
        result.insert("verified", false);
        result.insert("app", app);
        if (textComplete) {
            result.insert("note",
                          QStringLiteral("The full text was entered, but submission was not completed or verified."));
            result.insert("user_message",
                          QStringLiteral("I entered the full text in %1, but I did not press Return.").arg(app));
        } else if (partial) {
            result.insert(
                "note",
                QStringLiteral("Part of the text may be present, but the full text was not completed or verified."));
            result.insert("user_message",
                          QStringLiteral("Part of the text may be in %1; I did not press Return.").arg(app));
        } else {
            result.insert("note", QStringLiteral("The request ended before the full text could be verified."));
            result.insert("user_message",
                          QStringLiteral("I could not verify that the full text reached %1, so I did not press Return.")
                              .arg(app));
        }
    }
    if (outcome.contains(QStringLiteral("partial_changes_possible")))
        result.insert("partial_changes_possible", boolOr(outcome, QStringLiteral("partial_changes_possible"), false));
    return result;
}

// What became of text that stood in the box before: it must never be lost unsaid.
QJsonObject withDraftEvidence(QJsonObject result, const QJsonObject& outcome) {
    for (const char* key :
         {"draft_set_aside", "draft_restored", "existing_message_sent", "draft_included_in_message"}) {
        const QString name = QString::fromLatin1(key);
        if (outcome.contains(name)) result.insert(name, outcome.value(name));
    }
    if (const QJsonValue draft = outcome.value(QStringLiteral("draft_text_to_recover")); draft.isString()) {
        result.insert("draft_text_to_recover", draft);
        result.insert("note", QStringLiteral("The message box held other text before this. Tell the user it could not "
                                             "be put back, and read it to them so nothing is lost."));
    }
    return result;
}

}  // namespace

OutcomeClass classify(const QJsonObject& outcome, bool submit) {
    if (outcome.contains(QStringLiteral("error")) || !isTrue(outcome, QStringLiteral("text_complete")) ||
        (submit && !isTrue(outcome, QStringLiteral("return_posted"))))
        return OutcomeClass::notCompleted;
    if (submit)
        return isTrue(outcome, QStringLiteral("submission_accepted")) ? OutcomeClass::submitted
                                                                      : OutcomeClass::submissionPending;
    return isTrue(outcome, QStringLiteral("verified")) ? OutcomeClass::typedVerified : OutcomeClass::typedUnverified;
}

QJsonObject result(const QJsonObject& outcome, const Shaping& shaping) {
    const QString& app = shaping.appName;
    const OutcomeClass outcomeClass = classify(outcome, shaping.submit);
    QJsonObject result;
    switch (outcomeClass) {
    case OutcomeClass::submissionPending:
        result =
            withDraftEvidence({{"status", "pending"},
                               {"verified", false},
                               {"app", app},
                               {"user_message", QStringLiteral("I entered the full prompt in %1 and pressed Return. "
                                                               "%1 has not confirmed that it accepted the "
                                                               "submission yet.")
                                                    .arg(app)}},
                              outcome);
        break;
    case OutcomeClass::submitted:
        result = withDraftEvidence({{"status", "succeeded"},
                                    {"verified", true},
                                    {"app", app},
                                    {"user_message", submittedMessage(outcome, app)},
                                    {"submission_accepted", true}},
                                   outcome);
        break;
    case OutcomeClass::typedVerified: result = typedResult(outcome, app, true); break;
    case OutcomeClass::typedUnverified: result = typedResult(outcome, app, false); break;
    case OutcomeClass::notCompleted: result = withDraftEvidence(notCompletedResult(outcome, app), outcome); break;
    }
    if (shaping.requestedContext) {
        result.insert("context", *shaping.requestedContext);
        result.insert("context_verified", outcomeClass != OutcomeClass::notCompleted && shaping.contextVerifiedByAX);
    }
    return result;
}

}  // namespace qm::VerifiedTypingOutcomePolicy
