#include "ComputerUse/Observation/WindowStateReader.h"

#include <algorithm>

#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/TargetResolver.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Execution/EffectCancellationToken.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/ComputerControl/ComputerControlObservationIntegrityPolicy.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/ImageCodec.h"
#include "Platform/RunningApplications.h"

namespace qm::ComputerControl {
namespace {

constexpr int kReaderMaxDepth = 24;
constexpr int kReaderTimeoutMs = 3000;
constexpr int kReaderLongTimeoutMs = 6000;
constexpr int kReaderReenabledRereads = 3;
constexpr int kReaderForegroundRereads = 4;
constexpr auto kReaderRereadWait = std::chrono::milliseconds(150);

ComputerUseDriverError readerCancelled() {
    return ComputerUseDriverError::make(ComputerUseDriverError::Kind::cancelled);
}

}  // namespace

WindowStateReader::WindowStateReader(ObservationEnvironment& environment, ObservationHost& host,
                                     const ObservationStore& store, const TargetResolver& resolver)
    : m_environment(environment), m_host(host), m_store(store), m_resolver(resolver) {}

QJsonObject WindowStateReader::requestArguments(const Read& read) {
    QJsonObject arguments{
        {"pid", read.target.processIdentifier},
        {"window_id", read.windowID},
        {"include_screenshot", read.screenshotPath.has_value()},
        {"max_elements", std::clamp(read.maxElements, 1, maximumElements)},
        {"max_depth", kReaderMaxDepth},
        {"timeout_ms", kReaderTimeoutMs},
    };
    if (read.screenshotPath) arguments.insert("screenshot_out_file", *read.screenshotPath);
    return arguments;
}

bool WindowStateReader::mayBringForward(const Target& target) const {
    const std::optional<TaskAuthorization>& task = m_store.taskAuthorization();
    if (!task || !task->targets.contains(target.targetKey())) return false;
    const std::optional<RunningApplication> running = m_resolver.runningApplication(target.processIdentifier);
    return running && running->id == target.appId;
}

QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> WindowStateReader::rereadUntilResolved(
    QJsonObject arguments, int attempts, ComputerControlEffectContext effect) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (m_environment.clock) {
            auto waiting = m_environment.clock->sleep(kReaderRereadWait, effect.stop);
            co_await waiting;
        }
        if (effect.isCancelled()) co_return std::unexpected(readerCancelled());
        auto reading = m_host.callDaemon(QStringLiteral("get_window_state"), arguments, effect);
        std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
        if (!state) co_return state;
        if (ComputerControlObservationIntegrityPolicy::hasResolvedWindow(*state)) co_return state;
    }
    co_return std::unexpected(ComputerUseDriverError::make(ComputerUseDriverError::Kind::observationUnresolved));
}

QCoro::Task<std::expected<QJsonObject, ComputerUseDriverError>> WindowStateReader::windowState(Read read) {
    const qint64 pid = read.target.processIdentifier;
    auto enabling = m_host.enableManualAccessibility(pid, false);
    co_await enabling;
    QJsonObject arguments = requestArguments(read);
    auto reading = m_host.callDaemon(QStringLiteral("get_window_state"), arguments, read.effect);
    std::expected<QJsonObject, ComputerUseDriverError> state = co_await reading;
    if (!state) co_return state;
    if (!read.screenshotPath && stringValue(QStringLiteral("truncation_reason"), *state) == u"timeout") {
        arguments.insert("timeout_ms", kReaderLongTimeoutMs);
        auto longer = m_host.callDaemon(QStringLiteral("get_window_state"), arguments, read.effect);
        state = co_await longer;
        if (!state) co_return state;
    }
    if (ComputerControlObservationIntegrityPolicy::hasResolvedWindow(*state)) co_return state;
    if (read.screenshotPath && m_environment.desktop.images) {
        auto loading = WorkerThread::run<bool>([codec = m_environment.desktop.images, path = *read.screenshotPath] {
            return loadVisualFrame(path, *codec).has_value();
        });
        if (co_await loading) co_return state;
    }
    auto reenabling = m_host.enableManualAccessibility(pid, true);
    co_await reenabling;
    auto rereading = rereadUntilResolved(arguments, kReaderReenabledRereads, read.effect);
    std::expected<QJsonObject, ComputerUseDriverError> reread = co_await rereading;
    if (reread || reread.error().kind != ComputerUseDriverError::Kind::observationUnresolved) co_return reread;
    if (!read.allowForegroundRecovery || !mayBringForward(read.target) || !m_environment.desktop.running)
        co_return reread;
    if (read.effect.isCancelled()) co_return std::unexpected(readerCancelled());
    bool activated = false;
    const auto activate = [&] { activated = m_environment.desktop.running->activate(pid).has_value(); };
    if (read.effect.cancellationToken)
        (void)read.effect.cancellationToken->performIfActive(activate);  // a cancelled token activates nothing
    else
        activate();
    if (!activated) co_return reread;
    auto forward = rereadUntilResolved(arguments, kReaderForegroundRereads, read.effect);
    co_return co_await forward;
}

}  // namespace qm::ComputerControl
