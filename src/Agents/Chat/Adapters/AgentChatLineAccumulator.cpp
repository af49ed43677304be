#include "Agents/Chat/Adapters/AgentChatLineAccumulator.h"

namespace qm {

AgentChatLineAccumulator::AgentChatLineAccumulator(qsizetype maximumLineBytes) : m_maximumLineBytes(maximumLineBytes) {}

QList<QByteArray> AgentChatLineAccumulator::consume(const QByteArray& chunk, bool reachedEOF) {
    QList<QByteArray> lines;
    if (m_overflowed) return lines;
    // Checked before the bytes are kept: the buffer never holds more than one line allows.
    const auto append = [&](const char* data, qsizetype size) {
        if (size > m_maximumLineBytes - m_buffer.size()) {
            m_overflowed = true;
            m_buffer = QByteArray();
            return false;
        }
        m_buffer.append(data, size);
        return true;
    };
    qsizetype from = 0;
    for (qsizetype feed = chunk.indexOf('\n'); feed >= 0; feed = chunk.indexOf('\n', from)) {
        if (!append(chunk.constData() + from, feed - from)) return lines;
        if (!m_buffer.isEmpty()) {
            lines << m_buffer;
            m_buffer.clear();
        }
        from = feed + 1;
    }
    if (!append(chunk.constData() + from, chunk.size() - from)) return lines;
    if (reachedEOF && !m_buffer.isEmpty()) {
        lines << m_buffer;
        m_buffer.clear();
    }
    return lines;
}

}  // namespace qm
