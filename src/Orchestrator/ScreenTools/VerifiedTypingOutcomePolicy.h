#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

// How far text typed into another application got, read from what the Accessibility
// typing reported, and the result that says so to the model and the user. Pure.
namespace qm::VerifiedTypingOutcomePolicy {

enum class OutcomeClass {
    // An error, an incomplete text, or no Return posted where one was asked for.
    notCompleted,
    submitted,
    submissionPending,
    typedVerified,
    typedUnverified,
};

// The first class that applies, in the order above.
OutcomeClass classify(const QJsonObject& outcome, bool submit);

struct Shaping {
    // The name the caller uses for the application in results and messages.
    QString appName;
    bool submit = false;
    // The destination the user named; none adds no destination evidence.
    std::optional<QString> requestedContext;
    bool contextVerifiedByAX = false;
};

// The tool result of the outcome's class, with a "user_message" on how far the text got.
QJsonObject result(const QJsonObject& outcome, const Shaping& shaping);

}  // namespace qm::VerifiedTypingOutcomePolicy
