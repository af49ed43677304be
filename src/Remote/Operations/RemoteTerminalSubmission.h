#pragma once

#include <QString>

namespace qm {

class Clock;
class TerminalDeliveryTicket;
class TerminalSession;
class TerminalTaskRegistry;

// How a prompt typed from the phone is submitted once the terminal has it.
enum class RemoteEnter {
    withPrompt,  // the prompt carried its own submit
    afterQuiet,  // one carriage return once the output has settled
};

// When the ticket ends written, and the session still exists: sends the separate Enter
// if asked, then records the delivery as a task. Nothing for a prompt never written.
void recordWhenWritten(const TerminalDeliveryTicket& ticket, TerminalSession& session, TerminalTaskRegistry& tasks,
                       Clock& clock, QString prompt, RemoteEnter enter);

}  // namespace qm
