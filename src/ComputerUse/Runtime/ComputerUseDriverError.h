#pragma once

#include <optional>

#include <QString>

namespace qm {

// Why a computer-control step failed, in the words the user and the voice model get.
// No description names the daemon: its every spelling reads "local control service".
// [detail]: a space and the visible detail, when there is one.
struct ComputerUseDriverError {
    enum class Kind {
        resourceMissing,        // "A bundled Computer Control resource is missing." (payload not shown)
        permissionMissing,      // "Computer Control needs " + payload + " permission."
        failedToStart,          // "Computer Control could not start." [detail]
        exited,                 // "Computer Control stopped unexpectedly (" + status + ")." [detail]
        callFailed,             // "Computer Control could not complete the request." [detail]
        malformedResponse,      // "Computer Control received an unexpected local response." [detail]
        calculatorUnavailable,  // the payload
        surfaceUnavailable,     // the payload, unchanged
        driverRefused,          // as callFailed
        observationUnresolved,  // the fixed degraded-tree text
        fileSystem,             // the file system's own text (a runtime folder or policy file)
        cancelled,              // the task or the call's effect token was cancelled, or the driver stopped
    };
    Kind kind = Kind::callFailed;
    QString detail;
    int exitStatus = 0;                  // exited
    std::optional<QString> refusalCode;  // driverRefused; never shown

    static ComputerUseDriverError make(Kind kind, QString detail = {}) { return {kind, std::move(detail), 0, {}}; }

    QString description() const;
    bool isCancellation() const { return kind == Kind::cancelled; }

    // Every spelling of the daemon's name becomes "local control service".
    static QString visibleDetail(const QString& text);
};

}  // namespace qm
