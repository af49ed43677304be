#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;

namespace qm::test {

struct LoopbackHttpRequest;

// The hub's `resolve` answers on loopback for one model's files: a HEAD gives each file's
// ETag (SHA-256 for the weights, the git blob hash for the rest), size and commit; a GET its
// bytes, from a Range's start when asked. It can cut the weights' first transfer short, or
// send bytes its ETag does not name.
class LoopbackModelHub {
public:
    static constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";

    // The weights (model.safetensors) are 3 MB, so that a download passes whole percents.
    explicit LoopbackModelHub(const QStringList& files);

    QString endpoint() const;
    // The weights' first GET ends after this many bytes.
    qint64 cutAfter = -1;
    // The weights go out with one byte changed.
    bool damaged = false;
    QList<QByteArray> rangesAsked;

private:
    void answer(QTcpSocket& socket, const LoopbackHttpRequest& request);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
};

}  // namespace qm::test
