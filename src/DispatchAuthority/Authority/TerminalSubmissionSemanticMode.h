#pragma once

#include <optional>

#include <QString>

namespace qm {

// Whether a terminal request submits its text, leaves it as a draft, or cannot tell.
enum class TerminalSubmissionSemanticMode { submit, draftOnly, ambiguous };

// "submit", "draft_only", "ambiguous"; any other value gives none.
inline std::optional<TerminalSubmissionSemanticMode> terminalSubmissionSemanticMode(const QString& raw) {
    if (raw == u"submit") return TerminalSubmissionSemanticMode::submit;
    if (raw == u"draft_only") return TerminalSubmissionSemanticMode::draftOnly;
    if (raw == u"ambiguous") return TerminalSubmissionSemanticMode::ambiguous;
    return std::nullopt;
}

inline QString rawValue(TerminalSubmissionSemanticMode mode) {
    switch (mode) {
    case TerminalSubmissionSemanticMode::submit: return QStringLiteral("submit");
    case TerminalSubmissionSemanticMode::draftOnly: return QStringLiteral("draft_only");
    case TerminalSubmissionSemanticMode::ambiguous: return QStringLiteral("ambiguous");
    }
    return {};
}

}  // namespace qm
