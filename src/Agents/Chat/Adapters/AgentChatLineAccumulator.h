#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace qm {

// Splits one output stream of an agent into lines at each line feed. The bytes of a
// line not yet ended wait in the buffer, so a character split across chunks reaches the
// reader whole and each chunk is searched once. A protocol message is never cut: a line longer
// than the maximum spends the accumulator instead, so that a line that never ends cannot
// take all memory. Used from the thread that owns the stream's reader.
class AgentChatLineAccumulator {
public:
    // `maximumLineBytes` counts a line's bytes without its line feed.
    explicit AgentChatLineAccumulator(qsizetype maximumLineBytes);

    // The lines completed by `chunk`, in order, their bytes as the agent wrote them: the
    // reader decodes them (simdjson reads the bytes themselves). Only the line feed ends a
    // line; a carriage return before it stays. Empty lines yield nothing. At the end of the stream an unended rest is
    // the last line. The lines a chunk completes before one passes the maximum are
    // still returned; from there on nothing is.
    QList<QByteArray> consume(const QByteArray& chunk, bool reachedEOF);
    // The same lines side by side in one buffer, each ended by a line feed (empty ones may
    // stay), then `ending`, which is no line's (what a reader of them all together needs
    // after them).
    QByteArray consumeTogether(const QByteArray& chunk, bool reachedEOF, QByteArrayView ending);
    // A line passed the maximum; its bytes and everything after were dropped.
    bool overflowed() const { return m_overflowed; }

private:
    QByteArray m_buffer;
    qsizetype m_maximumLineBytes;
    bool m_overflowed = false;
};

}  // namespace qm
