#pragma once

#include <optional>

#include <QString>

// Checks on text bound for a terminal.
namespace qm::TerminalPromptInputPolicy {

// The single line in which a prompt is written into a composer: each line
// break becomes one space (a CR LF pair one space in all); none when the text
// holds any other control character, which could act as a key.
std::optional<QString> normalizedForDelivery(const QString& text);

// The utterance only asks to retry or resend a delivery.
bool isTransportRetryControl(const QString& text);

}  // namespace qm::TerminalPromptInputPolicy
