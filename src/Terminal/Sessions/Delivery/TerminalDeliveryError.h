#pragma once

#include <optional>

#include <QString>

namespace qm {

// Why a prompt handed to a terminal session was not written: refused at once,
// or ended while it waited in the queue.
class TerminalDeliveryError {
public:
    enum class Kind {
        controlCharacters,
        chatNotReady,
        processExited,
        draftBusy,
        noVerifiedDraft,
        notAtEmptyPrompt,
        needsAttention,  // carries the card's attention message
        draftMismatch,
        authoredDraftChanged,
        liveInputExited,
        composerChangedBeforeSubmit,
        composerChangedBeforeInsert,
        exitedWhileQueued,  // carries the exit code when known
        closedWhileQueued,
        switchedToChatWhileQueued,
        restartedWhileQueued,
    };

    // The kinds that carry nothing.
    static TerminalDeliveryError of(Kind kind);
    static TerminalDeliveryError needsAttention(QString message);
    static TerminalDeliveryError exitedWhileQueued(std::optional<int> exitCode);

    Kind kind() const { return m_kind; }
    const QString& attentionMessage() const { return m_attentionMessage; }  // needsAttention
    std::optional<int> exitCode() const { return m_exitCode; }              // exitedWhileQueued

    bool operator==(const TerminalDeliveryError&) const = default;

private:
    explicit TerminalDeliveryError(Kind kind);
    Kind m_kind;
    QString m_attentionMessage;
    std::optional<int> m_exitCode;
};

// The sentence the user or the model is shown: what was not written, and why.
QString describe(const TerminalDeliveryError& error);

}  // namespace qm
