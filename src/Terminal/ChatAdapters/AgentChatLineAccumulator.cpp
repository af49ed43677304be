#include "Terminal/ChatAdapters/AgentChatLineAccumulator.h"

namespace qm {

QStringList AgentChatLineAccumulator::consume(const QByteArray& chunk, bool reachedEOF) {
    QStringList lines;
    qsizetype from = 0;
    for (qsizetype feed = chunk.indexOf('\n'); feed >= 0; feed = chunk.indexOf('\n', from)) {
        m_buffer.append(chunk.constData() + from, feed - from);
        if (!m_buffer.isEmpty()) {
            lines << QString::fromUtf8(m_buffer);
            m_buffer.clear();
        }
        from = feed + 1;
    }
    m_buffer.append(chunk.constData() + from, chunk.size() - from);
    if (reachedEOF && !m_buffer.isEmpty()) {
        lines << QString::fromUtf8(m_buffer);
        m_buffer.clear();
    }
    return lines;
}

}  // namespace qm
