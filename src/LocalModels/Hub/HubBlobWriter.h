#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFuture>
#include <QString>
#include <QThreadPool>

class QFile;

namespace qm {

// A blob's bytes as a download reads them, hashed and written to its partial file on a thread
// of its own, in the order given, so that neither stalls the thread the reply lives on. The
// hash begins with `hashPrefix` (the git blob header, or nothing). `drained` is called on the
// writer's thread each time a piece is written: a reader that held back while the backlog was
// full reads on. Its destructor waits for the pieces under way.
class HubBlobWriter {
public:
    struct Outcome {
        qint64 written = 0;
        QByteArray digest;  // lower-case hex
        bool writeFailed = false;
    };

    HubBlobWriter(QString partialPath, QCryptographicHash::Algorithm algorithm, QByteArray hashPrefix,
                  std::function<void()> drained);
    ~HubBlobWriter();
    HubBlobWriter(const HubBlobWriter&) = delete;
    HubBlobWriter& operator=(const HubBlobWriter&) = delete;

    // Opens the partial file, keeping (and hashing) its first `resumeAt` bytes; the number kept,
    // or -1 when it cannot be written.
    QFuture<qint64> open(qint64 resumeAt);
    // The file and the hash start again from nothing (the server sent the whole file).
    void restart();
    void append(QByteArray bytes);
    // Bytes handed over and not yet written.
    qint64 backlog() const { return m_backlog.load(); }
    // After every piece: the file closed, what it holds and its hash.
    QFuture<Outcome> finish();

private:
    void post(std::function<void()> job);
    void startHash();

    QString m_path;
    QCryptographicHash::Algorithm m_algorithm;
    QByteArray m_hashPrefix;
    std::function<void()> m_drained;
    std::atomic<qint64> m_backlog{0};
    // Touched only on the pool's one thread.
    QFile* m_file = nullptr;
    std::unique_ptr<QCryptographicHash> m_hash;
    Outcome m_outcome;
    QThreadPool m_pool;
};

}  // namespace qm
