#pragma once

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QSet>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Gate/GateBindings.h"

namespace qm {
struct GateBindings;
struct ToolExecutionContext;
}  // namespace qm

// Effects in other applications: whether a call continues a computer-control task the
// user already authorised in this turn, whether a typing target is bound to one exact
// editable element, the conversation-reference rewriting of typed and delivered text,
// and the small tests the gate applies around typing. Pure, no logging; any thread.
namespace qm::IntentAuthority {

// The six keys the local typing-target binding writes.
const QSet<QString>& typingTargetBindingMetadataKeys();
// Lower-case app ids of document editors, where Return adds a line.
const QSet<QString>& documentEditorAppIds();

// A step of the computer-control task authorised in this very conversation, session
// and user turn, with the resolved control, window, point or chord the tool needs.
bool computerControlTaskContinuationIsBound(ToolName tool, const QJsonObject& args,
                                            const ToolExecutionContext& context);
// The same with the gate's bindings, which carry the task, control, window, point and menu path.
bool computerControlTaskContinuationIsBound(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                            const ToolExecutionContext& context);
// A name that is no tool is no step of the task.
bool computerControlTaskContinuationIsBound(const QString& tool, const QJsonObject& args,
                                            const ToolExecutionContext& context);

// A press of keypad keys the words' own arithmetic says ("23 plus 8", "what's 23 plus 8 in
// the calculator"), in an application the words name or a calculator: each key one the sum
// needs (Clear where it starts afresh), a sequence exactly the sum. The listing it was bound
// on only showed where the keys are.
bool keypadPressIsBound(ToolName tool, const QJsonObject& args, const QString& utterance);

// The verified terminal draft the binder resolved: an id and its identity, agent,
// directory and title.
bool verifiedTerminalDraftIsLocallyBound(const QJsonObject& args);
bool verifiedTerminalDraftIsLocallyBound(const GateBindings& bound);

// The typing target is one exact editable element: token, process id, application,
// window (may be empty) and role.
bool typingTargetIsLocallyBound(const QJsonObject& args);

bool typingIsScreenGroundingCandidate(const QJsonObject& args);
// Whether a type_text call without an exact editable target may go on with
// screen-grounded delivery: a final plan of the voice model, no submit, some text,
// no typing-binding keys.
bool typingIsScreenGroundingEligible(const QJsonObject& args, const ToolExecutionContext& context);

// `text` is the folded, lower-cased utterance.
bool hasExplicitTypingDeictic(const QString& text);

// The tool result when no exact editable field exists: nothing was typed.
QJsonObject unboundTypingTargetFailure();

// Under a final plan of the voice model, marks the target and binds "text" to what the
// user said earlier; otherwise clears the marks. The keyed forms answer the arguments with
// the model's conversation markers replaced by these.
void bindAppDeliveryConversationReference(QJsonObject& args, BoundAppDelivery& app,
                                          const ToolExecutionContext& context);
void bindTypingConversationReference(QJsonObject& args, BoundAppDelivery& app, const ToolExecutionContext& context);
QJsonObject appDeliveryArgumentsByBindingConversationReference(const QJsonObject& args,
                                                               const ToolExecutionContext& context);
QJsonObject typingArgumentsByBindingConversationReference(const QJsonObject& args, const ToolExecutionContext& context);

// "Visual Studio Code" and "visual-studio-code.app" are the same; an empty first name is no name.
bool sameApplicationName(const QString& a, const QString& b);

// Unknown (none) matches; otherwise equal, or one extends the other by "." and more components.
bool launchedBundleMatches(const QString& expected, const std::optional<QString>& actual);

// The user asked for Return or a line break ("press enter", "send it", "new line").
bool userAsksForNewLine(const QString& utterance);
// Whether a typing call's Return would go to a document editor, where it adds a line, when
// the user did not ask for one: "submit" is true and the bound process id runs an
// application in `documentEditorAppIds`. `applicationIdentifier` names the running
// application of a process id; anything unknown answers false.
bool returnIsUnaskedInDocumentEditor(const QJsonObject& args, const QString& utterance,
                                     const std::function<std::optional<QString>(qint64)>& applicationIdentifier);
// Whether the user's own words ask to send what a typing call types: "text" is a string
// and the bound process id runs an application that is neither in `documentEditorAppIds`
// nor a terminal. Anything unknown answers false.
bool userAsksToSendIntoComposer(const QJsonObject& args, const QString& utterance,
                                const std::function<std::optional<QString>(qint64)>& applicationIdentifier);

}  // namespace qm::IntentAuthority
