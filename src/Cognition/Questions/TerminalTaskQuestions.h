#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

#include "Cognition/Questions/QuestionRequest.h"

namespace qm {

// A second opinion on how a finished agent task ended, measured against the
// state the deterministic screen rules reached; it never changes the task.
struct ShadowTaskVerdict {
    // One of the schema's states, or "unclear" when the answer had none.
    QString state;
    QString summary;
    qint64 latencyMs = 0;
    QString model;
    bool agreesWithDeterministic = false;

    friend bool operator==(const ShadowTaskVerdict&, const ShadowTaskVerdict&) = default;
};

// The state of an agent's input box right now.
enum class ComposerVerdict { emptyIdle, hasDraft, busy, blocked, unclear };
// "empty_idle", "has_draft", "busy", "blocked", "unclear"; anything else gives none.
std::optional<ComposerVerdict> composerVerdict(const QString& raw);
QString rawValue(ComposerVerdict verdict);

struct ComposerReading {
    ComposerVerdict verdict = ComposerVerdict::unclear;
    qint64 latencyMs = 0;

    friend bool operator==(const ComposerReading&, const ComposerReading&) = default;
};

// Questions about what a coding agent's terminal shows or what the user asked
// it: how a task ended, a short card label, and the composer's state. Terminal
// text goes in as fenced data. Pure; any thread.
namespace TerminalTaskQuestions {

QuestionRequest shadowVerdict(const QString& terminalTitle, const QString& agentName, const QString& promptSummary,
                              const QString& outputTail);
QuestionRequest title(const QString& agentName, const QString& currentTitle, const QString& userRequest);
QuestionRequest titleFromScreen(const QString& agentName, const QString& currentTitle, const QString& screenTail);
QuestionRequest composer(const QString& agentName, const QString& tail);

// State ("unclear" when missing) and summary (empty when missing).
std::pair<QString, QString> readShadowVerdict(const QJsonObject& answer);
// The trimmed title; none when it is empty.
std::optional<QString> readTitle(const QJsonObject& answer);
std::optional<ComposerVerdict> readComposer(const QJsonObject& answer);

}  // namespace TerminalTaskQuestions

}  // namespace qm
