#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Reading/TerminalActivitySignal.h"
#include "Terminal/Sessions/Reading/TerminalComposerState.h"
#include "Terminal/Sessions/Reading/TerminalEditorEvidence.h"
#include "Terminal/Sessions/Reading/TerminalModalChoicePolicy.h"
#include "Terminal/Sessions/Reading/TerminalReadinessDecision.h"

// Reads an agent's screen to tell whether it is busy, idle at its prompt, blocked
// on a question for the user, or not conclusive. The agents give no structured
// status, so these are literal heuristics on each program's own wording; every
// doubt resolves toward not ready. Only the six coding agents have prompt rules.
namespace qm::TerminalReadinessPolicy {

// One reading of an agent's screen and what the session knows about it.
struct ActivityInput {
    AgentKind agent = AgentKind::shell;
    // The visible screen, rows separated by line feeds.
    QString visibleText;
    // The visible rows with the composer's own cells blanked out; absent when the
    // session has none, and then the screen's lines stand in for them.
    std::optional<QStringList> statusEvidenceRows;
    // The window title the program last set.
    QString reportedTitle;
    bool usesAlternateBuffer = false;
    bool acceptsBracketedPaste = false;
    // The session has reached this agent's ready prompt before.
    bool identityPreviouslyVerified = false;
    // The editor style evidence: true = composer verified empty, false = not
    // verified empty, absent = no style evidence.
    std::optional<bool> emptyEditorIsStyleVerified;
};

TerminalActivitySignal activity(const ActivityInput& input);

// The agent's own numbered choice on screen while it is not idle at its prompt, which
// `activity` reads as blocked; none otherwise (its answered history, a list in its output).
std::optional<TerminalModalChoice> modalChoice(const ActivityInput& input);

// Busy markers that only one agent prints, sought line by line in the last 8 of
// `lines` (normalized screen lines).
bool hasAgentOwnedBusyMarker(AgentKind agent, const QStringList& lines);

struct ComposerStateInput;
// The texts one reading derives from the screen; known to the rules below only.
struct Texts;

// One coding agent's prompt rules, named by its profile; the shell has none.
struct AgentPromptRules {
    // Idle at its own empty prompt, for the activity reading. `editorGate`: the
    // screen uses the alternate buffer or takes bracketed paste.
    bool (*idle)(const ActivityInput& input, const Texts& texts, bool editorGate) = nullptr;
    // Positively at its prompt, for the composer reading.
    bool (*atPrompt)(const ComposerStateInput& input, const Texts& texts, bool editorGate) = nullptr;
    // A busy marker only this agent prints, on one normalized line; null when none.
    bool (*ownBusyLine)(const QString& normalizedLine) = nullptr;
    // May leave a terms prompt it has passed on screen above its live prompt.
    bool keepsPassedTermsOnScreen = false;
};

namespace AgentRules {
extern const AgentPromptRules claude;
extern const AgentPromptRules codex;
extern const AgentPromptRules gemini;
extern const AgentPromptRules opencode;
extern const AgentPromptRules cursor;
extern const AgentPromptRules grok;
}  // namespace AgentRules

// The screen reading of `activity` with what the session knows of the composer.
struct ComposerStateInput {
    AgentKind agent = AgentKind::shell;
    QString visibleText;
    std::optional<QStringList> statusEvidenceRows;
    QString reportedTitle;
    bool usesAlternateBuffer = false;
    bool acceptsBracketedPaste = false;
    bool identityPreviouslyVerified = false;
    TerminalEditorContentState editorContentState = TerminalEditorContentState::unavailable;
    // The prompt-cycle gate is armed: the prompt on screen may be the old one.
    bool promptCycleAwaitingFreshPrompt = false;
    // The composer holds a draft the application itself rendered there.
    bool hasBoundAuthoredDraftCapability = false;
    bool processIsRunning = false;
};

// `empty` or `draft` only with the agent positively at its prompt; every doubt
// is busyOrUnverified.
TerminalComposerState composerState(const ComposerStateInput& input);

// Before submitting a draft the application rendered itself: `draft` unless a
// blocked marker shows; the agent may still be busy.
TerminalComposerState authoredDraftSubmissionState(const QString& visibleText,
                                                   const std::optional<QStringList>& statusEvidenceRows,
                                                   bool hasBoundAuthoredDraftCapability, bool processIsRunning);

// blocked gives blocked with the same reason, idlePrompt gives ready, the rest waiting.
TerminalReadinessDecision decision(const TerminalActivitySignal& activity);

// --- Shared with the composer reading ---------------------------------------

// Case and diacritics folded under the current locale, lower-cased, every run
// of white space (line breaks and no-break spaces included) made one space,
// no space at either end. All screen markers are sought in normalized text.
QString normalized(const QString& text);
// The same text folded the long way for every input, which `normalized` skips
// for text it can fold unit by unit; the two must always agree.
QString normalizedByFullFold(const QString& text);

namespace TranscriptBufferCompatibleLines {
// Lines as the transcript buffer splits them: CR LF and lone CR count as LF,
// no-break spaces become spaces, each line trimmed, empty lines dropped.
QStringList split(const QString& text);
}  // namespace TranscriptBufferCompatibleLines

// `fallback` unchanged when `rows` is absent; otherwise every row normalized and
// blank rows dropped, as the screen's own lines drop them: the blank rows below
// a screen's content would otherwise push every marker out of the last lines.
QStringList normalizedStatusLines(const std::optional<QStringList>& rows, const QStringList& fallback);

// The busy markers every agent shares: sought in `normalizedRegion`, and a line
// that is only the word "thinking" among the last 8 of `lines`.
bool hasBusyMarker(const QStringList& lines, const QString& normalizedRegion);

// Claude Code's current footer: its shortcuts hint, or its mode-cycle hint with a mode.
bool hasCurrentClaudeFooter(const QString& text);

// A prompt chevron with nothing typed, optionally inside frame bars.
bool hasCurrentGrokEmptyPrompt(const QStringList& lines);

struct BlockedMarker {
    QString marker;  // lower-case, sought in the normalized status region
    QString reason;  // what the user is told to do
    // A terms prompt, which Claude Code may leave on screen above its live prompt.
    bool isTermsMarker = false;
};

// In the order that decides which reason wins when several markers show.
const QList<BlockedMarker>& blockedMarkers();

// The host of Claude Code's service API as that agent prints it in connection
// errors; a build setting (QM_CLAUDE_API_HOST).
QString claudeApiHost();

}  // namespace qm::TerminalReadinessPolicy
