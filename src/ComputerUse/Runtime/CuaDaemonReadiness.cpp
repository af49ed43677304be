#include "ComputerUse/Runtime/CuaDaemonReadiness.h"

#include <QFileInfo>

#include "ComputerUse/Runtime/CuaDaemonProcess.h"
#include "ComputerUse/Runtime/CuaDaemonTransport.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

namespace {

using Outcome = std::expected<void, ComputerUseDriverError>;
using Kind = ComputerUseDriverError::Kind;

std::unexpected<ComputerUseDriverError> given(Kind kind, QString detail = {}) {
    return std::unexpected(ComputerUseDriverError::make(kind, std::move(detail)));
}

}  // namespace

QCoro::Task<Outcome> CuaDaemonReadiness::wait(CuaDaemonReadiness readiness, Clock* clock,
                                              std::shared_ptr<CuaDaemonProcess> process, QString socket,
                                              std::stop_token stop) {
    const Nanoseconds deadline = saturatingAdd(clock->uptime(), timeout);
    const bool oursFirst = readiness.firstQuestion == FirstQuestion::isItStillOurs;
    for (;;) {
        if (oursFirst && !readiness.stillOurs()) co_return given(Kind::cancelled);
        if (clock->uptime() >= deadline) {
            const QString detail = readiness.lateDetail();
            readiness.stopOurs();
            co_return given(Kind::failedToStart, detail);
        }
        if (process->hasExited()) {
            // Its owner let it go while the start waited: the exit that followed is the
            // owner's doing, however soon it was reported, and the start is given up.
            if (process->wasRetired() && !readiness.stillOurs()) co_return given(Kind::cancelled);
            ComputerUseDriverError exited = ComputerUseDriverError::make(Kind::exited, readiness.exitDetail());
            exited.exitStatus = process->exitStatus();
            readiness.stopOurs();
            co_return std::unexpected(exited);
        }
        if (!oursFirst && !readiness.stillOurs()) co_return given(Kind::cancelled);
        if (QFileInfo::exists(socket)) {
            auto probing = CuaDaemonTransport::isReady(socket);
            const bool ready = co_await probing;
            if (!readiness.ownerAlive()) co_return given(Kind::cancelled);
            // Not wanted here any more: the next poll finds out why.
            if (ready &&
                (readiness.goodProbe == GoodProbe::isReady || (readiness.stillOurs() && !stop.stop_requested())))
                co_return Outcome{};
        }
        auto sleeping = clock->sleep(pollInterval, stop);
        const bool slept = co_await sleeping;
        if (!readiness.ownerAlive()) co_return given(Kind::cancelled);
        if (!slept) {
            // Nobody waits for this daemon any more.
            readiness.stopOurs();
            co_return given(Kind::cancelled);
        }
    }
}

}  // namespace qm
