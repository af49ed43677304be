#pragma once

#include <QString>

namespace qm {

// What a session does with one reading of its screen: keep polling, open the
// card for input, or ask the user to clear a blocking question first.
class TerminalReadinessDecision {
public:
    enum class Kind { waiting, ready, blocked };

    static TerminalReadinessDecision waiting() { return {Kind::waiting, {}}; }
    static TerminalReadinessDecision ready() { return {Kind::ready, {}}; }
    static TerminalReadinessDecision blocked(QString reason) { return {Kind::blocked, std::move(reason)}; }

    Kind kind() const { return m_kind; }
    bool isReady() const { return m_kind == Kind::ready; }
    // Empty unless blocked.
    const QString& reason() const { return m_reason; }

    friend bool operator==(const TerminalReadinessDecision&, const TerminalReadinessDecision&) = default;

private:
    TerminalReadinessDecision(Kind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_reason;
};

// "waiting", "ready" or "blocked(<reason>)".
QString debugDescription(const TerminalReadinessDecision& decision);

}  // namespace qm
