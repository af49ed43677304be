#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace qm {

// What a coding-agent card runs: the plain shell or one of six agent programs.
// Declaration order is the order of every list of kinds.
enum class AgentKind { shell, claude, codex, gemini, opencode, cursor, grok };

// A display colour in sRGB, components 0...1.
struct AgentTint {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const AgentTint&) const = default;
};

// The stored and wire name of the kind; also its `id`.
QString rawValue(AgentKind kind);
QString displayName(AgentKind kind);
// The agent program's command name; the shell has none because it runs the user's login shell.
std::optional<QString> executableName(AgentKind kind);
AgentTint tint(AgentKind kind);
// Lower-case phrases a spoken request may use to name the agent.
QStringList spokenTargetAliases(AgentKind kind);
// What the agent's program can be asked at launch, as the voice model is told:
// "agent", "display_name", "session_modes", "permission_modes" and the Booleans
// "model", "reasoning_effort", "fast_mode", "fork_session", "update", "new_session_id".
QJsonObject lifecycleCapabilities(AgentKind kind);

inline size_t qHash(AgentKind kind, size_t seed = 0) noexcept {
    return std::hash<int>{}(static_cast<int>(kind)) ^ seed;
}

namespace AgentKinds {

QList<AgentKind> allCases();
// Every kind but the shell.
QList<AgentKind> codingAgents();
// The raw values in order, "shell" first: the allowed values of agent parameters
// in the voice model's tool declarations.
QStringList schemaValues();
// One "raw = description" line per kind, joined with "; ", so the voice model can
// map a request to a raw value.
QString semanticPlannerCatalog();

// Exact raw values only.
std::optional<AgentKind> fromRawValue(const QString& text);
// A stored kind: a JSON string holding an exact raw value.
std::optional<AgentKind> fromJson(const QJsonValue& value);
// Free text (a tool argument, a spoken phrase): compared with the known names once
// lower-cased and stripped of everything but letters, marks and numbers; whole-name
// matches only.
std::optional<AgentKind> parse(const QString& text);

}  // namespace AgentKinds

}  // namespace qm
