#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"
#include "Core/Execution/EffectCancellationToken.h"

// Answers read-only questions about an installed coding agent (its saved conversations,
// its models, its version) by running the agent's own program once with a fixed,
// harmless argument vector, a six-variable environment, a 20-second deadline and
// bounded output. Never starts an interactive agent and writes nothing. Stateless; await
// on the main thread.
namespace qm::TerminalAgentInspector {

enum class Inspection { sessions, models, version };

// Exact lower-case names only.
std::optional<Inspection> inspectionFromRawValue(const QString& text);
QString rawValue(Inspection inspection);

inline constexpr double deadlineSeconds = 20;
inline constexpr qint64 maximumRetainedBytes = 32000;

// The fixed vector, or none where the agent's program has no safe read-only listing.
std::optional<QStringList> arguments(AgentKind agent, Inspection inspection);
// Without terminal control sequences and other control or format characters (tabs and
// line feeds stay), trimmed.
QString sanitizedOutput(const QString& text);

// The result dictionary for the voice model; "status" is "succeeded", "failed" or
// "cancelled". Never throws.
QCoro::Task<QJsonObject> inspect(AgentKind agent, Inspection inspection, QString executablePath,
                                 QString workingDirectory, EffectCancellationTokenPtr cancellationToken);

}  // namespace qm::TerminalAgentInspector
