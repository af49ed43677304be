#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <QJsonObject>
#include <QString>

#include "Core/Tools/ToolName.h"

namespace qm::IntentAuthority {

// The answer of every explicit routing decision of the dispatcher: go on with this call
// (its name and arguments may differ from the model's), or run nothing and tell the voice
// model why.
struct ExplicitMediaRoutingDecision {
    struct Proceed {
        QString name;
        QJsonObject args;
        // The tool `name` names; none for a name that reaches no tool.
        std::optional<ToolName> tool;
        bool operator==(const Proceed&) const = default;
    };
    struct Reject {
        QString message;
        bool operator==(const Reject&) const = default;
    };

    std::variant<Proceed, Reject> value;

    static ExplicitMediaRoutingDecision proceed(ToolName tool, QJsonObject args) {
        return {Proceed{wireName(tool), std::move(args), tool}};
    }
    // For a call that may reach no tool, as a caller with only the text hands it on.
    static ExplicitMediaRoutingDecision proceed(QString name, QJsonObject args) {
        std::optional<ToolName> tool = qm::toolName(name);
        return {Proceed{std::move(name), std::move(args), tool}};
    }
    static ExplicitMediaRoutingDecision reject(QString message) { return {Reject{std::move(message)}}; }

    const Proceed* proceeding() const { return std::get_if<Proceed>(&value); }
    const Reject* rejection() const { return std::get_if<Reject>(&value); }
    bool operator==(const ExplicitMediaRoutingDecision&) const = default;
};

}  // namespace qm::IntentAuthority
