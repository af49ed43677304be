#pragma once

#include <utility>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QtGlobal>

class QTcpSocket;

namespace qm::test {

struct LoopbackHttpRequest;

// The hub's variables of the user's environment, pointed at a loopback hub and an empty
// cache for a test, and given back after it.
class HubVariables {
public:
    HubVariables(const QString& endpoint, const QString& cache) {
        for (const char* name : {"HF_ENDPOINT", "HF_HUB_CACHE"}) m_saved.append({name, qgetenv(name)});
        qputenv("HF_ENDPOINT", endpoint.toUtf8());
        qputenv("HF_HUB_CACHE", cache.toUtf8());
    }
    ~HubVariables() {
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    HubVariables(const HubVariables&) = delete;
    HubVariables& operator=(const HubVariables&) = delete;

private:
    QList<std::pair<const char*, QByteArray>> m_saved;
};

// The hub's `resolve` answers on loopback for one model's files: a HEAD gives each file's
// ETag (SHA-256 for the weights, the git blob hash for the rest), size and commit; a GET its
// bytes, from a Range's start when asked. It can cut the weights' first transfer short, or
// send bytes its ETag does not name; as a hostile hub, give headers of its choosing, leave out
// the sizes, and send a body that runs on without end.
class LoopbackModelHub {
public:
    static constexpr const char* commit = "0123456789abcdef0123456789abcdef01234567";

    // The weights (model.safetensors) are 3 MB, so that a download passes whole percents.
    explicit LoopbackModelHub(const QStringList& files);

    QString endpoint() const;
    // Serves `bytes` as the file, its ETag their hash.
    void serve(const QString& file, QByteArray bytes);
    // The weights' first GET ends after this many bytes.
    qint64 cutAfter = -1;
    // The weights go out with one byte changed.
    bool damaged = false;
    QList<QByteArray> rangesAsked;
    // What the HEAD says in place of a file's ETag (the header left out where empty).
    QHash<QString, QByteArray> etagFor;
    // The X-Repo-Commit sent (left out where empty).
    QByteArray commitHeader = commit;
    // The HEAD says no size; the GET says none either, its body ending when the connection closes.
    bool headDeclaresSize = true;
    bool getDeclaresSize = true;
    // After a file's bytes the GET goes on sending 'X' until the client closes.
    bool endlessBodies = false;
    // Bytes the endless bodies sent.
    qint64 runOnSent = 0;

private:
    void answer(QTcpSocket& socket, const LoopbackHttpRequest& request);
    void runOn(QTcpSocket& socket);

    QTcpServer m_server;
    QHash<QString, QByteArray> m_files;
    // Each file's hash, worked out once: a large file's would hold up the server's thread at every request.
    QHash<QString, QByteArray> m_etags;
};

}  // namespace qm::test
