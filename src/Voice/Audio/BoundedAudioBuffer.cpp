#include "Voice/Audio/BoundedAudioBuffer.h"

#include <utility>

namespace qm {

void BoundedAudioBuffer::append(const QByteArray& pcm, qsizetype byteLimit) {
    m_chunks.append(pcm);
    m_bytes += pcm.size();
    while (m_bytes > byteLimit && !m_chunks.isEmpty()) m_bytes -= m_chunks.takeFirst().size();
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
