#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

// The results of typing into a bound editor, in the words the voice model gets. Every
// builder here completes its result with the outcome judge. Pure; any thread.
namespace qm::ControlTypingResults {

// Where the typing ended and what it saw; a flag is false unless the step happened.
struct Outcome {
    QString app;
    QString window;
    bool navigationQuery = false;
    bool replacing = false;
    bool typingConfirmed = false;
    bool returnConfirmed = false;
    // Return was sent and the window was seen to change after it.
    bool changeSeen = false;
};

QJsonObject inputRejected();
QJsonObject destinationNotVerified(const QString& expectedDestination, const QString& resolvedEditor);
QJsonObject existingText();
QJsonObject existingExactPayload(const QString& app, const QString& window);
QJsonObject searchIdentityChanged();

// Without "submit": the field read back (proven) or not.
QJsonObject typed(const Outcome& outcome, bool proven);
// With "submit" and no read-back: Return was not pressed.
QJsonObject submitUnproven(const Outcome& outcome);
// Return was sent to the freshly re-bound editor.
QJsonObject submitted(const Outcome& outcome);

// The draft keys: set aside, whether it is back in the box, and its text when it is not.
void addDraft(QJsonObject& result, const QString& draft, bool restored);

}  // namespace qm::ControlTypingResults
