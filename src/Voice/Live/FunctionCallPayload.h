#pragma once

#include <optional>
#include <utility>

#include <QJsonObject>
#include <QString>

#include "Core/Tools/ToolName.h"
#include "Orchestrator/Tools/ToolSurface.h"

namespace qm::GeminiLiveEvent {

// One function call of the voice model, parsed where it arrives: a facade is resolved to
// the internal tool it stands for, once, and a name that reaches no tool carries the
// refusal the model is answered with. Nothing later parses the name again.
struct FunctionCallPayload {
    FunctionCallPayload() = default;
    FunctionCallPayload(std::optional<QString> callID, QString calledName, QJsonObject calledArgs)
        : id(std::move(callID)), name(std::move(calledName)), args(std::move(calledArgs)), facade(toolFacade(name)) {
        if (std::optional<ToolSurface::ResolvedToolCall> resolved = ToolSurface::resolveLiveToolCall(name, args)) {
            tool = resolved->name;
            toolArgs = std::move(resolved->args);
        }
        if (!tool) {
            toolArgs = args;
            refusal = ToolSurface::unresolvedCallRefusal(name, args);
        }
    }

    std::optional<QString> id;
    // The name the model called: its answer goes back under it.
    QString name;
    // The model's own arguments.
    QJsonObject args;
    // The facade the model called; none for a name of its own.
    std::optional<ToolFacade> facade;
    // The internal tool; none when the name reaches no tool.
    std::optional<ToolName> tool;
    // The arguments the internal tool runs with; the model's when the name reaches no tool.
    QJsonObject toolArgs;
    // Set exactly when `tool` is none.
    std::optional<QJsonObject> refusal;

    // Drops every key that begins with "_" from both argument sets: only the application's
    // own stages may set such keys.
    void dropPrivateKeys() {
        args = ToolSurface::withoutPrivateKeys(args);
        toolArgs = ToolSurface::withoutPrivateKeys(toolArgs);
    }
    // The internal tool's name, else the model's: for logs and traces.
    const QString& toolWireName() const { return tool ? wireName(*tool) : name; }
};

}  // namespace qm::GeminiLiveEvent
