#pragma once

#include <QString>

// The one error of the security layer; its description is what the user sees.
namespace qm {

struct RemoteCryptoError {
    enum class Kind { rejected, badKey, badFrame, replayedFrame, macKeyMismatch, unexpectedMessage };
    Kind kind = Kind::badKey;
    // The computer's reason, for `rejected` only.
    QString reason;

    static RemoteCryptoError rejectedWith(const QString& reason) { return {Kind::rejected, reason}; }
    bool operator==(const RemoteCryptoError&) const = default;
};

QString describe(const RemoteCryptoError& error);

}  // namespace qm
