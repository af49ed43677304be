#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace qm {

// A download from the model hub that did not finish: the sentence the user reads.
struct HubError {
    QString message;
    friend bool operator==(const HubError&, const HubError&) = default;
};

inline QString describe(const HubError& error) { return error.message; }

// A model's files fetched by name from the hub's `resolve` addresses into the hub's cache
// layout (blobs named by their ETag, snapshots/<commit>/<file> linking to them,
// refs/<revision>), so the hub's own clients and this one share what either fetched. A file
// already there is not fetched again; a partial one resumes with a Range request. The hub's
// answer must name each file's hash (its ETag: SHA-256 for large files, the git blob hash for
// the others) and a commit of 40 hex digits: a file without one is refused, and its bytes are
// linked only once they match it. A transfer stops at the size the hub declared, or at
// `maximumFileBytes` where it declared none. Called on the main thread; the bytes are hashed
// and written on a thread of their own, and two processes fetching one file take turns (a
// holder that stops making progress for `stallTimeout` ends the wait).
class HubDownload {
public:
    struct Settings {
        QNetworkAccessManager* network = nullptr;
        QString cacheRoot;  // HubCache::defaultRoot() unless a test or the user chose another
        QString endpoint;   // HubCache::endpoint()
        QString repository;
        QString revision = QStringLiteral("main");
        QStringList files;
        // Without a byte for this long the transfer fails.
        std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
        // No model file is larger: a larger declared size is refused, and an undeclared one is
        // cut off here.
        qint64 maximumFileBytes = qint64(16) << 30;
        std::stop_token stop;
    };

    // The snapshot folder holding every file, or why not. `progress` gets the fraction of
    // all files' bytes present (0 to 1) on the main thread, now and then.
    static QCoro::Task<std::expected<QString, HubError>> fetch(Settings settings, std::function<void(double)> progress);
};

}  // namespace qm
