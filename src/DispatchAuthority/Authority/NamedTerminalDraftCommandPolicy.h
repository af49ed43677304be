#pragma once

#include <optional>

#include <QString>

// "pass this prompt to TITLE and execute": a command that names one terminal
// by its exact title and submits its draft, optionally after new draft text.
namespace qm::NamedTerminalDraftCommandPolicy {

struct Command {
    // "submit_existing_draft" or "append_to_draft".
    QString operation;
    // The matched command, from the send verb to the end of the utterance.
    QString routingSuffix;

    friend bool operator==(const Command&, const Command&) = default;
};

// The title is matched literally; the execute clause must end the utterance.
std::optional<Command> command(const QString& utterance, const QString& exactTerminalTitle);

}  // namespace qm::NamedTerminalDraftCommandPolicy
