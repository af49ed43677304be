#pragma once

#include <cstdint>
#include <optional>

#include <QList>
#include <QString>

#include "Agents/Kinds/AgentKind.h"
#include "Terminal/Sessions/Delivery/TerminalAuthoredDraftRenderSegment.h"

namespace qm {

// What a Codex composer should show after the application typed into it, as
// digests in composer order; valid only for the session, agent and editor
// generation it was recorded at.
struct TerminalAuthoredDraftRenderBindingState {
    struct Binding {
        QString sessionID;
        AgentKind agent = AgentKind::shell;
        std::uint64_t editorMutationGeneration = 0;
        QList<TerminalAuthoredDraftRenderSegment> segments;  // never empty

        friend bool operator==(const Binding&, const Binding&) = default;
    };

    std::optional<Binding> binding;

    friend bool operator==(const TerminalAuthoredDraftRenderBindingState&,
                           const TerminalAuthoredDraftRenderBindingState&) = default;
};

}  // namespace qm
