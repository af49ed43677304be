#pragma once

#include <QString>

namespace qm {

// What one reading of an agent's screen says about the agent: working, waiting
// at its prompt, stopped on a question for the user, or nothing conclusive.
class TerminalActivitySignal {
public:
    enum class Kind { blocked, busy, idlePrompt, indeterminate };

    // `reason` tells the user what to do before the card can take input.
    static TerminalActivitySignal blocked(QString reason) { return {Kind::blocked, std::move(reason)}; }
    static TerminalActivitySignal busy() { return {Kind::busy, {}}; }
    static TerminalActivitySignal idlePrompt() { return {Kind::idlePrompt, {}}; }
    static TerminalActivitySignal indeterminate() { return {Kind::indeterminate, {}}; }

    Kind kind() const { return m_kind; }
    // Empty unless blocked.
    const QString& reason() const { return m_reason; }

    friend bool operator==(const TerminalActivitySignal&, const TerminalActivitySignal&) = default;

private:
    TerminalActivitySignal(Kind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {}

    Kind m_kind;
    QString m_reason;
};

// "busy", "idlePrompt", "indeterminate" or "blocked(<reason>)", for logs of
// non-private state and test output.
QString debugDescription(const TerminalActivitySignal& signal);

}  // namespace qm
