#include "Terminal/Sessions/Delivery/TerminalDeliveryError.h"

#include "Terminal/Pty/PseudoTerminal.h"

namespace qm {

TerminalDeliveryError::TerminalDeliveryError(Kind kind) : m_kind(kind), m_writeError(PseudoTerminalError::notRunning) {}

TerminalDeliveryError TerminalDeliveryError::of(Kind kind) { return TerminalDeliveryError(kind); }

TerminalDeliveryError TerminalDeliveryError::needsAttention(QString message) {
    TerminalDeliveryError error(Kind::needsAttention);
    error.m_attentionMessage = std::move(message);
    return error;
}

TerminalDeliveryError TerminalDeliveryError::agentChoicePending(TerminalModalChoice choice, QString message) {
    TerminalDeliveryError error(Kind::agentChoicePending);
    error.m_choice = std::move(choice);
    error.m_attentionMessage = std::move(message);
    return error;
}

TerminalDeliveryError TerminalDeliveryError::exitedWhileQueued(std::optional<int> exitCode) {
    TerminalDeliveryError error(Kind::exitedWhileQueued);
    error.m_exitCode = exitCode;
    return error;
}

TerminalDeliveryError TerminalDeliveryError::writeFailed(PseudoTerminalError writeError) {
    TerminalDeliveryError error(Kind::writeFailed);
    error.m_writeError = writeError;
    return error;
}

QString describe(const TerminalDeliveryError& error) {
    using Kind = TerminalDeliveryError::Kind;
    switch (error.kind()) {
    case Kind::controlCharacters:
        return QStringLiteral("The terminal prompt contained control characters, so nothing was written.");
    case Kind::chatNotReady: return QStringLiteral("The native chat is not ready to accept a message yet.");
    case Kind::processExited:
        return QStringLiteral("The terminal process has exited. Open a new terminal and try again.");
    case Kind::draftBusy: return QStringLiteral("The terminal draft changed or is busy. Nothing was queued.");
    case Kind::noVerifiedDraft:
        return QStringLiteral("The terminal does not have one verified editable draft. Nothing was changed.");
    case Kind::notAtEmptyPrompt:
        return QStringLiteral(
            "The terminal is not at a verified empty interactive prompt yet. Read it and retry after it is ready.");
    case Kind::needsAttention: return error.attentionMessage();
    case Kind::agentChoicePending: return error.attentionMessage();
    case Kind::draftMismatch:
        return QStringLiteral("The terminal draft no longer matches the approved draft. Nothing was written.");
    case Kind::authoredDraftChanged:
        return QStringLiteral(
            "The Quillmere-authored draft changed or a blocking dialog appeared. Nothing was submitted.");
    case Kind::liveInputExited:
        return QStringLiteral(
            "The exact coding-agent process exited before Quillmere could serialize the immediate input write.");
    case Kind::composerChangedBeforeSubmit:
        return QStringLiteral(
            "The terminal composer changed before delivery, so Quillmere did not write or submit anything.");
    case Kind::composerChangedBeforeInsert:
        return QStringLiteral("The terminal composer changed before delivery, so Quillmere did not write anything.");
    case Kind::exitedWhileQueued: {
        QString reason = QStringLiteral("The terminal process exited");
        if (error.exitCode()) reason += QStringLiteral(" (exit code %1)").arg(*error.exitCode());
        return reason + QStringLiteral(" before the queued content reached a safe prompt.");
    }
    case Kind::closedWhileQueued:
        return QStringLiteral("The terminal was closed before the queued content reached a safe prompt.");
    case Kind::switchedToChatWhileQueued:
        return QStringLiteral("The card switched to its native chat before the queued content reached the terminal.");
    case Kind::restartedWhileQueued:
        return QStringLiteral("The agent was restarted before the queued content reached a safe prompt.");
    case Kind::writeFailed:
        if (error.writeError() == PseudoTerminalError::notRunning) {
            return QStringLiteral(
                "The terminal process ended before the prompt could be written, so it was not delivered.");
        }
        return QStringLiteral("The terminal did not take the prompt, so it was not delivered: %1")
            .arg(describe(error.writeError()));
    case Kind::returnNotWritten:
        return QStringLiteral(
            "The prompt was typed into the agent's composer, but the terminal stopped or restarted before Return, "
            "so it was not submitted.");
    }
    return {};
}

}  // namespace qm
