#pragma once

#include <optional>

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include "Core/Execution/EffectCancellationToken.h"

// Copies or moves one entry (a file, or a folder with everything in it) so that the
// destination appears complete in one atomic step or not at all, nothing existing
// is ever overwritten, and the outcome says exactly what changed. A move is a pair
// of exclusive renames on one volume; a copy is staged beside the destination and
// renamed into place. The source's identity is re-read around every step, so a
// concurrent change stops the operation instead of being carried along.
namespace qm::TransactionalFileOperation {

enum class Action { copy, move };

enum class State { succeeded, cancelled, uncertain, failed };

// "succeeded", "cancelled", "uncertain", "failed".
QString rawValue(State state);

struct Outcome {
    State state = State::failed;
    // One sentence for the user.
    QString message;
    bool targetCommitted = false;
    // Nothing is left at the source path.
    bool sourceRemoved = false;
    // The file system may hold changes the operation did not finish or clean up.
    bool partialChangesPossible = false;
    // A private leftover (staging folder, or a move's claim holding the user's data)
    // that the user may need to recover or remove.
    std::optional<QString> cleanupPath;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

// `target` is the full path the entry is to have afterwards, not a folder to put it
// in. Never throws: every failure is an outcome. The blocking work runs on a worker
// thread; await on the main thread.
QCoro::Task<Outcome> perform(Action action, QUrl source, QUrl target, EffectCancellationTokenPtr cancellationToken);

// The same, blocking the calling thread; for callers already off the main thread.
Outcome performBlocking(Action action, const QUrl& source, const QUrl& target,
                        const EffectCancellationTokenPtr& cancellationToken);

}  // namespace qm::TransactionalFileOperation
