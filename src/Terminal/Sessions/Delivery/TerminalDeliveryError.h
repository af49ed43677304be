#pragma once

#include <optional>

#include <QString>

namespace qm {

enum class PseudoTerminalError;

// Why a prompt handed to a terminal session was not written: refused at once,
// ended while it waited in the queue, or the terminal did not take the bytes.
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
        writeFailed,  // carries the terminal's error
        // The prompt reached the composer, but the child stopped or restarted before its Return.
        returnNotWritten,
    };

    // The kinds that carry nothing.
    static TerminalDeliveryError of(Kind kind);
    static TerminalDeliveryError needsAttention(QString message);
    static TerminalDeliveryError exitedWhileQueued(std::optional<int> exitCode);
    static TerminalDeliveryError writeFailed(PseudoTerminalError error);

    Kind kind() const { return m_kind; }
    const QString& attentionMessage() const { return m_attentionMessage; }  // needsAttention
    std::optional<int> exitCode() const { return m_exitCode; }              // exitedWhileQueued
    PseudoTerminalError writeError() const { return m_writeError; }         // writeFailed

    bool operator==(const TerminalDeliveryError&) const = default;

private:
    explicit TerminalDeliveryError(Kind kind);
    Kind m_kind;
    QString m_attentionMessage;
    std::optional<int> m_exitCode;
    PseudoTerminalError m_writeError;
};

// The sentence the user or the model is shown: what was not written, and why.
QString describe(const TerminalDeliveryError& error);

}  // namespace qm
