#pragma once

#include <optional>

#include <QString>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
struct ToolExecutionContext;
}  // namespace qm

// The gate's decisions around an effect besides whether the user's words authorise it:
// whether the call waits for a spoken yes, which surface it acts on, whether it is a
// computer-control step, the retry brake's key and counting rule, and whether a result
// may carry outside text. All total: a missing or mistyped argument gives the default
// (no question, no surface, false, an empty key part). Pure; any thread.
namespace qm::ConfirmationGatePolicy {

// What the user is asked (`title`) and the object it is about (`detail`).
struct Question {
    QString title;
    QString detail;

    bool operator==(const Question&) const = default;
};

// The question to ask before the call runs; none when it needs no confirmation.
std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args);
// The same, with the call's terminal read from its bindings.
std::optional<Question> confirmationGate(ToolName name, const QJsonObject& args, const GateBindings& bound);
// The same for a name as written on the wire; a name that is no tool asks nothing.
std::optional<Question> confirmationGate(const QString& name, const QJsonObject& args);

// An effect that widens to every card of its scope (close all), asked for in spoken words the
// recogniser was not sure of: another transcript of the same utterance differs from them.
// "Close all 6 terminals?" for the `affected` cards; none for any other call or sure words.
std::optional<Question> uncertainWideningQuestion(ToolName name, const QJsonObject& args,
                                                  const ToolExecutionContext& context, qsizetype affected);

// An effect asked for in spoken words that another hearing of the same utterance (the
// service's transcript, aligned or not) heard otherwise in a word that decides it: the card or
// another name the call acts on, a number, a "don't" or another negation. "Did you mean “…”?"
// with the words that authorised it. The same where the recogniser was unsure of such a word
// (`ToolExecutionContext::unsureHeardWords`). None where the hearings agree on those words and
// the recogniser was sure of them, or for a call that changes nothing.
std::optional<Question> doubtfulHearingQuestion(ToolName name, const QJsonObject& args,
                                                const ToolExecutionContext& context);

// A terminal create whose folder the user's words (`heard`) do not name, where one heard word,
// or two run together, sounds like the folder's name ("London" for ~/code/lantern): "Did you
// mean “lantern”?" with the folder. None for any other call, a call that names no folder, words
// that name it, or words none of which sounds like it.
std::optional<Question> misheardFolderQuestion(ToolName name, const QJsonObject& args, const QString& heard);
// What the user hears when a create is refused only because its folder is not in their words.
QString unsaidFolderMessage(const QJsonObject& args);

// "terminal", "browser", "media", "app_window" or "computer_use" for a tool that acts on
// that surface; none for every other tool.
std::optional<QString> confirmationActuationSurface(ToolName name);
// The same by the exact wire name; none for a name that is no tool.
std::optional<QString> confirmationActuationSurface(const QString& toolName);

// A step of a computer-control task.
bool isComputerControlOperation(ToolName name, const QJsonObject& args);
// The same for a call as the model named it: a facade call is resolved first
// (unresolvable: false), and a name that is no tool is no step.
bool isComputerControlOperation(const QString& name, const QJsonObject& args);

// The key under which the gate counts failed attempts of one action on one target within
// one user turn; none only for a driver or computer-control call that has no identity
// (an observation). The key holds the name as the call gave it.
std::optional<QString> retryBrakeKey(ToolName name, const QJsonObject& args, const ToolExecutionContext& context);
std::optional<QString> retryBrakeKey(const QString& name, const QJsonObject& args, const ToolExecutionContext& context);

// Whether this failure result adds one to the call's brake count.
bool retryFailureCountsTowardBrake(ToolName name, const QJsonObject& args, const QJsonObject& result);
bool retryFailureCountsTowardBrake(const QString& name, const QJsonObject& args, const QJsonObject& result);

// Whether the result may carry text from outside the user (a page, a terminal, the
// clipboard, an application), which taints what follows in the turn.
bool toolResultMayContainUntrustedContent(const QString& name, const QJsonObject& args, const QJsonObject& result);

}  // namespace qm::ConfirmationGatePolicy
