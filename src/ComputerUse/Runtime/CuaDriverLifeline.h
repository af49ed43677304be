#pragma once

#include <sys/types.h>

#include <chrono>

#include <QDateTime>
#include <QString>

namespace qm {

// Stand-in until this service is built: it keeps the interface the container
// calls and does nothing.
class CuaDriverLifeline {
public:
    struct SweepResult {
        int processesTerminated = 0;
        int foldersRemoved = 0;
    };
    QString shellPath = QStringLiteral("/bin/zsh");
    int writeDescriptor = -1;

    static SweepResult sweepStaleRuntimes(const QString& root, uid_t uid, const QDateTime& now,
                                          std::chrono::milliseconds grace) {
        (void)root;
        (void)uid;
        (void)now;
        (void)grace;
        return {};
    }
};

}  // namespace qm
