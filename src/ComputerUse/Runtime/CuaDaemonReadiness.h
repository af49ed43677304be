#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QString>

#include "ComputerUse/Runtime/ComputerUseDriverError.h"

namespace qm {

class Clock;
class CuaDaemonProcess;

// The wait for a freshly launched daemon to answer on its private socket: a probe every
// 100 ms for at most 8 s on the owner's clock. Its owners differ in which question each poll
// asks first, in whether a stop that comes while a good probe is in flight still counts,
// in who is stopped on the way out and in their words, so those are given. Main thread.
struct CuaDaemonReadiness {
    static constexpr std::chrono::milliseconds timeout{8000};
    static constexpr std::chrono::milliseconds pollInterval{100};

    enum class FirstQuestion {
        hasItExited,    // a daemon that ended is an exit even when its owner let it go meanwhile
        isItStillOurs,  // a daemon its owner let go is a cancelled start, however it ended
    };
    enum class GoodProbe {
        isReady,                   // an answer is enough; the owner checks what changed meanwhile
        isReadyIfStillWantedHere,  // only while the daemon is still ours and no stop was asked for
    };

    FirstQuestion firstQuestion = FirstQuestion::hasItExited;
    GoodProbe goodProbe = GoodProbe::isReady;
    // The owner still exists; asked after every await.
    std::function<bool()> ownerAlive;
    // The daemon is still the one this start launched.
    std::function<bool()> stillOurs;
    // Stops this start's daemon when the wait gives it up (not when its owner let it go).
    std::function<void()> stopOurs;
    // The detail of an exit (the daemon's recent output, or nothing).
    std::function<QString()> exitDetail;
    // The detail of a start that was not ready in time.
    std::function<QString()> lateDetail;

    // Nothing when the daemon answered; else why it did not: `exited` with its status,
    // `failedToStart` at the deadline, `cancelled` when its owner or `stop` gave up on it.
    static QCoro::Task<std::expected<void, ComputerUseDriverError>> wait(CuaDaemonReadiness readiness, Clock* clock,
                                                                         std::shared_ptr<CuaDaemonProcess> process,
                                                                         QString socket, std::stop_token stop);
};

}  // namespace qm
