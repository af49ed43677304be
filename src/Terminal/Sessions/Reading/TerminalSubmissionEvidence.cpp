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
    m_busyBeforeSubmit = current == TerminalActivitySignal::Kind::busy;
    m_probe = TerminalComposerPreviewPolicy::comparisonText(prompt.left(kProbeLength));
}

void TerminalSubmissionEvidence::observe(TerminalActivitySignal::Kind kind) {
    using Kind = TerminalActivitySignal::Kind;
    if ((kind == Kind::busy && !m_busyBeforeSubmit) || (kind == Kind::blocked && !m_blockedBeforeSubmit))
        m_seenWorking = true;
}

bool TerminalSubmissionEvidence::shownTaken(bool awaitingFreshPrompt, const std::optional<QString>& composer,
                                            const QString& output) const {
    if (m_busyBeforeSubmit) {
        if (!composer) return false;
        if (!m_probe.isEmpty() && TerminalComposerPreviewPolicy::comparisonText(*composer).contains(m_probe))
            return false;
    } else if (awaitingFreshPrompt) {
        return false;
    }
    return shownIn(output);
}

bool TerminalSubmissionEvidence::shownIn(const QString& output) const {
    return m_probe.isEmpty() || TerminalComposerPreviewPolicy::comparisonText(output).contains(m_probe);
}

}  // namespace qm
