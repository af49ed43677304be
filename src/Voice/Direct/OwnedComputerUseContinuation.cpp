#include <chrono>

#include <QPointer>

#include "Core/AppShell/AppState.h"
#include "Core/Stores/RequestMetricsStore.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Voice/Direct/OwnedComputerUse.h"
#include "Voice/Dispatch/DirectLocalPaths.h"
#include "Voice/Session/VoiceTurn.h"

QM_LOGGING_CATEGORY(lcOwnedComputerUseContinuation, "voice")

namespace qm {

using namespace std::chrono_literals;

void OwnedComputerUse::scheduleContinuation() {
    if (!isCurrent()) return;
    DirectLocalPaths& paths = m_host.directPaths();
    const OwnedComputerUseWorkflow& workflow = *paths.ownedComputerUseWorkflow;
    if (workflow.awaitingUserTurnResolution || workflow.recoveryExhausted) return;
    // A finished handle left behind must not stall every later resume.
    if (paths.ownedComputerUseContinuationTask && !paths.ownedComputerUseContinuationTask->isDone()) return;
    paths.ownedComputerUseContinuationTask.reset();
    if (m_bookkeeping.continuationCount >= OwnedComputerUseBookkeeping::continuationLimit) {
        failAfterRecovery(std::nullopt);
        return;
    }
    const int attempt = ++m_bookkeeping.continuationCount;
    const quint64 serial = ++m_continuationSerial;
    paths.ownedComputerUseContinuationTask = SharedTask<>([this, workflow, attempt, serial](std::stop_token stop) {
        return continueWorkflow(workflow, attempt, serial, std::move(stop));
    });
    // The task may have ended before its handle was stored.
    if (serial == m_continuationSerial && paths.ownedComputerUseContinuationTask &&
        paths.ownedComputerUseContinuationTask->isDone())
        paths.ownedComputerUseContinuationTask.reset();
}

void OwnedComputerUse::clearContinuation(quint64 serial) {
    if (serial == m_continuationSerial) m_host.directPaths().ownedComputerUseContinuationTask.reset();
}

bool OwnedComputerUse::continuationMayGoOn(const OwnedComputerUseWorkflow& workflow) const {
    return m_host.isActive() && !m_host.privacyPurgeInProgress() && m_host.turn().epoch() == workflow.epoch &&
           m_host.sessionGeneration() == workflow.generation &&
           m_host.directPaths().ownsComputerUseTurn(workflow.epoch, workflow.generation);
}

QCoro::Task<void> OwnedComputerUse::continueWorkflow(OwnedComputerUseWorkflow workflow, int attempt, quint64 serial,
                                                     std::stop_token stop) {
    QPointer<OwnedComputerUse> self(this);
    DirectLocalPaths& paths = m_host.directPaths();
    const auto cancelled = [&] { return !self || stop.stop_requested() || serial != m_continuationSerial; };
    Clock& clock = m_host.directServices().clock ? *m_host.directServices().clock : Clock::system();
    QCoro::Task<bool> sleeping = clock.sleep(20ms, stop);
    const bool slept = co_await std::move(sleeping);
    if (!self) co_return;
    if (!slept || cancelled() || !continuationMayGoOn(workflow)) {
        clearContinuation(serial);
        co_return;
    }
    auto planning = plannerTurn(workflow, attempt);
    const QString text = co_await std::move(planning);
    if (!self) co_return;
    const auto stillOwned = [&] {
        if (cancelled() || !continuationMayGoOn(workflow)) return false;
        const OwnedComputerUseWorkflow& stored = *paths.ownedComputerUseWorkflow;
        return !stored.recoveryExhausted && !stored.awaitingUserTurnResolution;
    };
    if (!stillOwned()) {
        clearContinuation(serial);
        co_return;
    }
    if (!text.isEmpty()) {
        auto stepping = performLocalStep(workflow);
        const bool handled = co_await std::move(stepping);
        if (!self) co_return;
        if (handled) {
            const bool mayGoOn = !cancelled() && continuationMayGoOn(workflow);
            clearContinuation(serial);
            if (mayGoOn && stillOwned()) scheduleContinuation();
            co_return;
        }
        if (cancelled()) {
            clearContinuation(serial);
            co_return;
        }
    }
    clearContinuation(serial);
    afterPlannerText(workflow, text, attempt);
}

void OwnedComputerUse::afterPlannerText(const OwnedComputerUseWorkflow& workflow, const QString& text, int attempt) {
    DirectLocalPaths& paths = m_host.directPaths();
    if (!continuationMayGoOn(workflow)) return;
    if (text.isEmpty()) {
        const int empty = ++m_emptyPlannerTurns;
        qCInfo(lcOwnedComputerUseContinuation, "Computer Use planner turn empty count=%ld", static_cast<long>(empty));
        if (empty < 3) {
            scheduleContinuation();
            return;
        }
        failAfterRecovery(
            QStringLiteral("Quillmere couldn't read the app's screen after several tries, so it "
                           "stopped. Nothing further will run. Say the request again to retry."));
        return;
    }
    m_emptyPlannerTurns = 0;
    if (!m_session.sendPlannerText(text)) {
        qCWarning(lcOwnedComputerUseContinuation, "Computer Use planner turn could not be sent; reconnecting");
        failAfterRecovery(
            QStringLiteral("The voice connection dropped while Quillmere was working, so it stopped. "
                           "Nothing further will run."));
        if (!m_host.isTextOnlySession() && m_host.isActive())
            m_session.attemptReconnectAfterAudio(QStringLiteral("planner turn not sent"));
        return;
    }
    if (paths.ownsComputerUseTurn(workflow.epoch, workflow.generation))
        paths.ownedComputerUseWorkflow->controllerTurnPending = false;
    setActivityHint(QStringLiteral("Computer Use · Continuing automatically…"));
    VoiceSessionServices& services = m_host.directServices();
    if (const std::optional<QString>& metric = m_host.turn().metricRequestID(); metric && services.requestMetrics)
        services.requestMetrics->markPlannerStep(*metric, QStringLiteral("live"));
    qCInfo(lcOwnedComputerUseContinuation, "Computer Use planner turn sent attempt=%ld", static_cast<long>(attempt));
    m_session.armTurnStallWatchdog();
}

}  // namespace qm
