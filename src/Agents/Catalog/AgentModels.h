#pragma once

#include <optional>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Kinds/AgentKind.h"

// The models an agent's program can run: its built-in list, the parsers of what its own
// listing prints, and how a name a user spoke or typed becomes one of its identifiers.
// Pure; any thread.
namespace qm::TerminalPresentationPolicy {

// One model a card can be set to.
struct ModelOption {
    // What the agent's program is handed.
    QString id;
    // What the user is shown.
    QString name;
    // A short remark beside the name ("Default" for the agent's default model).
    std::optional<QString> detail;

    bool operator==(const ModelOption&) const = default;
};

// The list an agent offers when its program cannot say; empty for the shell.
QList<ModelOption> builtInModels(AgentKind agent);

// Not empty, at most 120 characters of letters, marks, digits and "-_./:[]=,+@", with
// at least one letter, and not beginning with "-": listed identifiers reach argv.
bool isPlausibleModelID(const QString& id);

// The Codex app server's "model/list" result; the first of each identifier is kept.
QList<ModelOption> modelsFromCodexResponse(const QJsonObject& result);
// What `grok models`, `opencode models` and `cursor-agent --list-models` print.
QList<ModelOption> modelsFromGrokListing(const QString& output);
QList<ModelOption> modelsFromOpenCodeListing(const QString& output);
QList<ModelOption> modelsFromCursorListing(const QString& output);

// What the user is shown for a model identifier: "Default" for none, the name the
// catalog or the built-in list gives it, else the identifier without a bracketed suffix.
QString modelDisplayName(AgentKind agent, const std::optional<QString>& modelID, const QList<ModelOption>& catalog);
// The model picker's search: every word of the query, folded, occurs in the option.
bool modelSearchMatches(const QString& query, const QString& id, const QString& name,
                        const std::optional<QString>& detail);

// The words of a model name, folded, with number words as digits: "GPT-5.5" is
// gpt, 5, 5.
QStringList normalizedModelWords(const QString& text);
// The identifier of the option (of `catalog`, or the built-in list when it is empty) that
// `requested` names; none when it names none, or when two options fit it equally well.
// With `allowsCustomID` a plausible identifier that names no option answers itself.
std::optional<QString> resolvedModelID(AgentKind agent, const QString& requested, const QList<ModelOption>& catalog,
                                       bool allowsCustomID);
// A well-formed identifier of a listed model family that no option holds yet ("gpt 5.7"
// is "gpt-5.7"); none otherwise.
std::optional<QString> unlistedModelID(AgentKind agent, const QString& requested, const QList<ModelOption>& catalog);

}  // namespace qm::TerminalPresentationPolicy
