#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qm {

// Splits one output stream of an agent into lines at each line feed. The bytes of a
// line not yet ended wait in the buffer, so a character split across chunks decodes
// whole and each chunk is searched once. No limit on a line's length: a protocol
// message is never cut. Used from the thread that owns the stream's reader.
class AgentChatLineAccumulator {
public:
    // The lines completed by `chunk`, in order, decoded as UTF-8 (invalid sequences
    // become U+FFFD). Only the line feed ends a line; a carriage return before it
    // stays. Empty lines yield nothing. At the end of the stream an unended rest is
    // the last line.
    QStringList consume(const QByteArray& chunk, bool reachedEOF);

private:
    QByteArray m_buffer;
};

}  // namespace qm
