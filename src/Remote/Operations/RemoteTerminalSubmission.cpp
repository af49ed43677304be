#include "Remote/Operations/RemoteTerminalSubmission.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include "Foundation/Runtime/Clock.h"
#include "Remote/Operations/RemoteDelivery.h"
#include "Terminal/Sessions/Delivery/TerminalDeliveryTicket.h"
#include "Terminal/Sessions/TerminalSession.h"
#include "Terminal/Tasks/TerminalTaskRegistry.h"

namespace qm {

namespace {

// Waits until the agent's output has been unchanged for the quiet time (or the longest
// wait is over), then submits what it was given.
QCoro::Task<> submitOnceQuiet(QPointer<TerminalSession> session, QPointer<TerminalTaskRegistry> tasks, Clock& clock,
                              QString prompt) {
    const Nanoseconds start = clock.uptime();
    Nanoseconds lastChange = start;
    std::uint64_t lastRevision = session->terminalOutputRevision();
    for (;;) {
        auto pause = clock.sleep(RemoteDelivery::enterCheckPeriod);
        co_await pause;
        if (!session) co_return;
        const Nanoseconds now = clock.uptime();
        const std::uint64_t revision = session->terminalOutputRevision();
        if (revision != lastRevision) {
            lastRevision = revision;
            lastChange = now;
        } else if (now - lastChange >= RemoteDelivery::enterQuietTime) {
            break;
        }
        if (now - start >= RemoteDelivery::enterLongestWait) break;
    }
    // A terminal that can no longer take the Enter has not been asked anything.
    if (!session->sendInput("\r")) co_return;
    if (tasks) (void)tasks->recordSubmittedDelivery(*session, prompt);
}

}  // namespace

void recordWhenWritten(const TerminalDeliveryTicket& ticket, TerminalSession& session, TerminalTaskRegistry& tasks,
                       Clock& clock, QString prompt, RemoteEnter enter) {
    TerminalDeliveryTicket held = ticket;
    held.whenFinished([session = QPointer<TerminalSession>(&session), tasks = QPointer<TerminalTaskRegistry>(&tasks),
                       clock = &clock, prompt = std::move(prompt), enter](const TerminalDeliveryTicket& ended) {
        if (ended.state() != TerminalDeliveryTicket::State::written || !session) return;
        if (enter == RemoteEnter::afterQuiet) {
            (void)submitOnceQuiet(session, tasks, *clock, prompt);
            return;
        }
        // The returned task id is not needed: the registry follows the task itself.
        if (tasks) (void)tasks->recordSubmittedDelivery(*session, prompt);
    });
}

}  // namespace qm
