#pragma once

#include <QByteArray>
#include <QList>

namespace qm {

// Audio chunks kept up to a byte limit: past it the oldest chunks go first.
class BoundedAudioBuffer {
public:
    // How many bytes of older chunks went to make room.
    qsizetype append(const QByteArray& pcm, qsizetype byteLimit);
    // The chunks in order, leaving the buffer empty.
    QList<QByteArray> take();
    void clear();
    qsizetype bytes() const { return m_bytes; }

private:
    QList<QByteArray> m_chunks;
    qsizetype m_bytes = 0;
};

}  // namespace qm
