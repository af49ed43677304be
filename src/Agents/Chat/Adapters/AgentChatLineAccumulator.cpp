#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"

namespace qm {

AgentChatLineAccumulator::AgentChatLineAccumulator(qsizetype maximumLineBytes) : m_maximumLineBytes(maximumLineBytes) {}

QList<QByteArray> AgentChatLineAccumulator::consume(const QByteArray& chunk, bool reachedEOF) {
    QList<QByteArray> lines;
    for (QByteArray& line : consumeTogether(chunk, reachedEOF, {}).split('\n'))
        if (!line.isEmpty()) lines << std::move(line);
    return lines;
}

QByteArray AgentChatLineAccumulator::consumeTogether(const QByteArray& chunk, bool reachedEOF, QByteArrayView ending) {
    QByteArray lines;
    const auto finish = [&] {
        lines.append(ending);
        return lines;
    };
    if (m_overflowed) return finish();
    // Each line is checked before its bytes are kept, the waiting ones counted in the first:
    // the buffer never holds more than one line allows.
    qsizetype waiting = m_buffer.size();
    qsizetype from = 0;
    bool over = false;
    for (qsizetype feed = chunk.indexOf('\n'); feed >= 0; feed = chunk.indexOf('\n', from)) {
        if (feed - from > m_maximumLineBytes - waiting) {
            over = true;
            break;
        }
        waiting = 0;
        from = feed + 1;
    }
    over = over || chunk.size() - from > m_maximumLineBytes - waiting;
    // The lines ended before the one past the maximum are still handed on.
    if (from > 0) {
        lines.reserve(m_buffer.size() + from + ending.size());
        lines.append(m_buffer);
        lines.append(chunk.constData(), from);
        m_buffer.clear();
    }
    if (over) {
        m_overflowed = true;
        m_buffer = QByteArray();
        return finish();
    }
    m_buffer.append(chunk.constData() + from, chunk.size() - from);
    if (reachedEOF && !m_buffer.isEmpty()) {
        lines.append(m_buffer);
        lines.append('\n');
        m_buffer.clear();
    }
    return finish();
}

}  // namespace qm
