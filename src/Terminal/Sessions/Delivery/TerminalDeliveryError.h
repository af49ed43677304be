#pragma once

#include <optional>

#include <QString>

#include "Terminal/Sessions/Reading/TerminalModalChoicePolicy.h"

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
        // The agent holds up a choice of its own, which typing would answer; carries it.
        agentChoicePending,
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
    // `message` is the choice as the card's attention line tells it.
    static TerminalDeliveryError agentChoicePending(TerminalModalChoice choice, QString message);
    static TerminalDeliveryError exitedWhileQueued(std::optional<int> exitCode);
    static TerminalDeliveryError writeFailed(PseudoTerminalError error);

    Kind kind() const { return m_kind; }
    const QString& attentionMessage() const { return m_attentionMessage; }         // needsAttention, agentChoicePending
    const std::optional<TerminalModalChoice>& choice() const { return m_choice; }  // agentChoicePending
    std::optional<int> exitCode() const { return m_exitCode; }                     // exitedWhileQueued
    PseudoTerminalError writeError() const { return m_writeError; }                // writeFailed

    bool operator==(const TerminalDeliveryError&) const = default;

private:
    explicit TerminalDeliveryError(Kind kind);
    Kind m_kind;
    QString m_attentionMessage;
    std::optional<TerminalModalChoice> m_choice;
    std::optional<int> m_exitCode;
    PseudoTerminalError m_writeError;
};

// The sentence the user or the model is shown: what was not written, and why.
QString describe(const TerminalDeliveryError& error);

}  // namespace qm
