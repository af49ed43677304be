#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Orchestrator/Gate/GateBindings.h"
#include "Terminal/Sessions/TerminalSessionReferencePolicy.h"

class QJsonObject;

namespace qm {
class TerminalSession;
struct ToolExecutionContext;
}  // namespace qm

// Whether the user's words name the coding-agent terminal a call targets, and whether a
// terminal the binder already resolved may stand as that target; also the small binders of
// the same family (a screenshot's terminal, an agent's pending question, the live session
// check, a canvas card by reference). Words are compared as `normalizedWords` reads them.
// Pure: no state, no logging; a missing or mistyped argument gives false, empty or none.
// Any thread.
namespace qm::IntentAuthority {

// The eight phrases that point at a terminal without naming it ("this agent", "the terminal").
const QSet<QString>& deicticTerminalReferences();
// Whether the reference's normalised words, joined by single spaces, are one of them.
bool isDeicticTerminalReference(const QString& reference);
// The 41 words that refer to a target without grounding it ("the", "it", "window", "first").
const QSet<QString>& ungroundedReferenceTokens();

// Ascending word offsets into `userIntent` at which `reference` stands where an addressee
// of an instruction stands (tell codex to..., send claude the prompt, run it in codex,
// paste it into the nova terminal, tell atlas to A and nova to B). The reference must also occur in `evidenceIntent`
// (the clause that governs the call; pass the utterance itself when there is none). With `allowsOneEdit`, a word may
// also match by `oneEditApart`.
QList<qsizetype> terminalReferenceSpokenTargetSlotOffsets(const QString& reference, const QString& userIntent,
                                                          const QString& evidenceIntent, bool allowsOneEdit);

// The same over words already read by `normalizedWords`, for callers that test many
// references against one utterance.
QList<qsizetype> terminalReferenceSlotOffsetsInWords(const QStringList& referenceWords, const QStringList& intentWords,
                                                     const QStringList& evidenceWords, bool allowsOneEdit);

// "_resolved_terminal_id" when it is UUID text (36 characters, either case); none otherwise.
std::optional<QUuid> boundTerminalID(const QJsonObject& args);

// The binder's identity keys read as a complete `BoundTerminal::locallyBound` identity: a
// UUID id, a known agent, a non-empty directory and title.
bool terminalTargetIsLocallyBound(const QJsonObject& args);

// The reference occurs anywhere in the words; no target slot is needed.
bool terminalReferenceIsMentionedInReadIntent(const QString& reference, const QString& userIntent, bool allowsOneEdit);

// The same over words already read by `normalizedWords`.
bool terminalReferenceIsMentionedInWords(const QStringList& referenceWords, const QStringList& intentWords,
                                         bool allowsOneEdit);

// A final turn bound the focused terminal implicitly and the binding is complete.
bool terminalInstructionAllowsImplicitFocusedTarget(const QJsonObject& args, const ToolExecutionContext& context);
bool terminalInstructionAllowsImplicitFocusedTarget(const GateBindings& bound, const ToolExecutionContext& context);

// By what authority a screenshot may go to the selected terminal: "spoken_exact" (the words
// name it), "focused", "sole"; none when the words name another terminal or nothing fits.
std::optional<QString> terminalAttachmentTargetAuthority(const QString& userIntent, const QUuid& selectedID,
                                                         const std::optional<QUuid>& focusedID,
                                                         const QList<TerminalSessionReferenceCandidate>& candidates);

// An answer bound to one of an agent's open questions, or why not.
struct PendingQuestionBinding {
    enum class Kind : std::uint8_t { bound, stale, ambiguous };

    Kind kind = Kind::stale;
    // The question's id; empty unless bound.
    QString id;

    static PendingQuestionBinding bound(QString id) { return {Kind::bound, std::move(id)}; }
    static PendingQuestionBinding stale() { return {Kind::stale, {}}; }
    static PendingQuestionBinding ambiguous() { return {Kind::ambiguous, {}}; }

    bool operator==(const PendingQuestionBinding&) const = default;
};

// Generations are the agent's question generation; ids compare as exact strings.
PendingQuestionBinding bindPendingQuestion(const std::optional<QString>& proposedID,
                                           std::optional<std::uint64_t> proposedGeneration,
                                           std::uint64_t currentGeneration, const QStringList& pendingIDs);

// The session is still the one bound: id (upper-case UUID text), agent raw value, directory
// and title all equal the bound keys as exact strings.
bool terminalSessionMatchesBinding(const TerminalSession& session, const QJsonObject& args);
bool terminalSessionMatchesBinding(const TerminalSession& session, const BoundTerminal& bound);

// A canvas card as a spoken reference may name it.
struct CanvasNodeCandidate {
    QUuid id;
    QString title;

    bool operator==(const CanvasNodeCandidate&) const = default;
};

// The one card a reference names: an identifier prefix, the exact title, a title holding
// the reference, then a title spoken inside the reference; each tier decides as soon as it
// matches anything, and more than one match gives none.
std::optional<QUuid> uniqueCanvasNodeID(const QString& reference, const QList<CanvasNodeCandidate>& candidates);

// The words nearly name a card other than the focused one (and not the focused one), so
// acting on the focused card would likely act on the wrong one.
bool spokenWordsNearlyNameAnotherPanel(const QString& words, const QList<CanvasNodeCandidate>& candidates,
                                       const QUuid& focused);

}  // namespace qm::IntentAuthority
