#pragma once

namespace qm {

// What a prompt needs of the composer before it may be written.
enum class TerminalInjectionComposerRequirement {
    // A verified empty prompt (for the shell: its ready prompt).
    empty,
    // One verified draft whose identity is the expected one; the text is appended.
    draft,
    // The application's own intact draft with the expected identity, submittable
    // now; the text (usually none) is appended and submitted.
    authoredDraftSubmit,
    // Input for a live agent (never the shell), written while it runs.
    liveAgentInput,
};

}  // namespace qm
