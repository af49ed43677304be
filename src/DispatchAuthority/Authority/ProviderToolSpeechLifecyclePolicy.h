#pragma once

#include <QtGlobal>

// Whether the model's speech of the current turn belongs to a tool execution
// (and is withheld) or is its reply after the results. The voice session holds
// an optional phase; none means no tool speech rule is in force.
namespace qm::ProviderToolSpeechLifecyclePolicy {

struct Phase {
    enum class Kind { executing, awaitingPostResult };

    Kind kind = Kind::executing;
    quint64 epoch = 0;
    qint64 generation = 0;

    friend bool operator==(const Phase&, const Phase&) = default;
};

}  // namespace qm::ProviderToolSpeechLifecyclePolicy
