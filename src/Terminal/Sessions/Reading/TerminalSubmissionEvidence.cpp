#include "Terminal/Sessions/Reading/TerminalSubmissionEvidence.h"

#include "Terminal/Sessions/Reading/TerminalComposerPreviewPolicy.h"

namespace qm {

namespace {

// How much of a submitted prompt is sought in the agent's output.
constexpr qsizetype kProbeLength = 48;

}  // namespace

void TerminalSubmissionEvidence::submitted(const QString& prompt, TerminalActivitySignal::Kind current) {
    m_seenWorking = false;
    m_blockedBeforeSubmit = current == TerminalActivitySignal::Kind::blocked;
    m_probe = TerminalComposerPreviewPolicy::comparisonText(prompt.left(kProbeLength));
}

void TerminalSubmissionEvidence::observe(TerminalActivitySignal::Kind kind) {
    using Kind = TerminalActivitySignal::Kind;
    if (kind == Kind::busy || (kind == Kind::blocked && !m_blockedBeforeSubmit)) m_seenWorking = true;
}

bool TerminalSubmissionEvidence::shownIn(const QString& output) const {
    return m_probe.isEmpty() || TerminalComposerPreviewPolicy::comparisonText(output).contains(m_probe);
}

}  // namespace qm
