#pragma once

#include <QString>

namespace qm {

// The outcome of one attachment of files to an agent card, as the caller's receipt
// callback hears it. A queued delivery reports again when it is written or refused.
struct TerminalFileAttachmentReceipt {
    enum class Kind {
        failed,     // nothing was attached; `reason` says why
        queued,     // accepted, not yet visible to the agent
        attached,   // in the chat's attachments, or typed into the agent's prompt box
        duplicate,  // the same drop onto the same card was accepted under a second ago
    };

    Kind kind = Kind::failed;
    QString reason;

    static TerminalFileAttachmentReceipt failed(QString reason) { return {Kind::failed, std::move(reason)}; }
    static TerminalFileAttachmentReceipt queued() { return {Kind::queued, {}}; }
    static TerminalFileAttachmentReceipt attached() { return {Kind::attached, {}}; }
    static TerminalFileAttachmentReceipt duplicate() { return {Kind::duplicate, {}}; }

    bool operator==(const TerminalFileAttachmentReceipt&) const = default;
};

}  // namespace qm
