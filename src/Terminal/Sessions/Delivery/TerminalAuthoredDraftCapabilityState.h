#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// The application typed the draft now in the composer (a write without submit)
// and nothing has touched the editor since, so it may submit that draft without
// reading its text back.
struct TerminalAuthoredDraftCapabilityState {
    struct Binding {
        // A "terminal-authored-draft-v1:" identity; independent of the text.
        QString opaqueIdentity;
        QString sessionID;
        AgentKind agent = AgentKind::shell;
        std::uint64_t editorMutationGeneration = 0;
        std::uint64_t outputRevisionAtWrite = 0;

        friend bool operator==(const Binding&, const Binding&) = default;
    };

    std::optional<Binding> binding;
    // The output revision at which the composer was first read empty after the write.
    std::optional<std::uint64_t> contradictoryEmptyRevision;
    // When that reading was taken (monotonic uptime).
    std::optional<Nanoseconds> contradictoryEmptyObservedAt;

    bool hasCapability() const { return binding.has_value(); }

    // Drops the binding and the contradiction record; true when a binding was held.
    bool invalidate() {
        const bool held = binding.has_value();
        binding.reset();
        clearContradiction();
        return held;
    }

    void clearContradiction() {
        contradictoryEmptyRevision.reset();
        contradictoryEmptyObservedAt.reset();
    }

    friend bool operator==(const TerminalAuthoredDraftCapabilityState&,
                           const TerminalAuthoredDraftCapabilityState&) = default;
};

}  // namespace qm
