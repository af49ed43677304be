#include "LocalModels/Hub/HubBlobWriter.h"

#include <memory>

#include <QFile>
#include <QPromise>

namespace qm {

HubBlobWriter::HubBlobWriter(QString partialPath, QCryptographicHash::Algorithm algorithm, QByteArray hashPrefix,
                             std::function<void()> drained)
    : m_path(std::move(partialPath)),
      m_algorithm(algorithm),
      m_hashPrefix(std::move(hashPrefix)),
      m_drained(std::move(drained)) {
    // One thread: the pieces are hashed and written in the order they came.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("hub-blob-writer"));
}

HubBlobWriter::~HubBlobWriter() {
    m_pool.waitForDone();
    delete m_file;
}

void HubBlobWriter::post(std::function<void()> job) { m_pool.start(std::move(job)); }

void HubBlobWriter::startHash() {
    m_hash = std::make_unique<QCryptographicHash>(m_algorithm);
    m_hash->addData(m_hashPrefix);
}

QFuture<qint64> HubBlobWriter::open(qint64 resumeAt) {
    auto promise = std::make_shared<QPromise<qint64>>();
    QFuture<qint64> future = promise->future();
    promise->start();
    post([this, promise, resumeAt] {
        startHash();
        m_file = new QFile(m_path);
        qint64 kept = 0;
        if (resumeAt > 0 && m_file->open(QIODevice::ReadWrite)) {
            // The bytes already there go into the same hash as the rest will: the ETag is of the whole.
            while (kept < resumeAt) {
                const QByteArray chunk = m_file->read(std::min<qint64>(resumeAt - kept, 1 << 20));
                if (chunk.isEmpty()) break;
                m_hash->addData(chunk);
                kept += chunk.size();
            }
            if (!m_file->resize(kept) || !m_file->seek(kept)) kept = -1;
        } else {
            m_file->close();
            kept = m_file->open(QIODevice::WriteOnly | QIODevice::Truncate) ? 0 : -1;
        }
        m_outcome.written = std::max<qint64>(0, kept);
        promise->addResult(kept);
        promise->finish();
    });
    return future;
}

void HubBlobWriter::restart() {
    post([this] {
        startHash();
        m_outcome.written = 0;
        if (m_file && (!m_file->resize(0) || !m_file->seek(0))) m_outcome.writeFailed = true;
    });
}

void HubBlobWriter::append(QByteArray bytes) {
    const qint64 size = bytes.size();
    m_backlog += size;
    post([this, bytes = std::move(bytes), size] {
        m_hash->addData(bytes);
        if (!m_file || m_file->write(bytes) != size) m_outcome.writeFailed = true;
        m_outcome.written += size;
        m_backlog -= size;
        if (m_drained) m_drained();
    });
}

QFuture<HubBlobWriter::Outcome> HubBlobWriter::finish() {
    auto promise = std::make_shared<QPromise<Outcome>>();
    QFuture<Outcome> future = promise->future();
    promise->start();
    post([this, promise] {
        if (m_file) {
            if (!m_file->flush()) m_outcome.writeFailed = true;
            m_file->close();
        }
        if (m_hash) m_outcome.digest = m_hash->result().toHex();
        promise->addResult(m_outcome);
        promise->finish();
    });
    return future;
}

}  // namespace qm
