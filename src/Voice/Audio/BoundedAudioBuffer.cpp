#include "Voice/Audio/BoundedAudioBuffer.h"

#include <utility>

namespace qm {

qsizetype BoundedAudioBuffer::append(const QByteArray& pcm, qsizetype byteLimit) {
    m_chunks.append(pcm);
    m_bytes += pcm.size();
    qsizetype dropped = 0;
    while (m_bytes > byteLimit && !m_chunks.isEmpty()) {
        const qsizetype size = m_chunks.takeFirst().size();
        m_bytes -= size;
        dropped += size;
    }
    return dropped;
}

QList<QByteArray> BoundedAudioBuffer::take() {
    m_bytes = 0;
    return std::exchange(m_chunks, {});
}

void BoundedAudioBuffer::clear() {
    m_chunks.clear();
    m_bytes = 0;
}

}  // namespace qm
