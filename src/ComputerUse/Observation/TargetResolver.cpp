#include "ComputerUse/Observation/TargetResolver.h"

#include <QFileInfo>

#include "ComputerUse/Observation/ComputerControlText.h"
#include "ComputerUse/Observation/ObservationStore.h"
#include "ComputerUse/Observation/WindowStateParsing.h"
#include "Core/Execution/AsyncDeadline.h"
#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlAppIdentityPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlAppResolver.h"
#include "Foundation/Runtime/Clock.h"
#include "Platform/AccessibilityClient.h"
#include "Platform/WindowServer.h"

namespace qm::ComputerControl {
namespace {

constexpr int kResolverSmallestWindowSide = 80;
constexpr double kResolverFramesDeadlineSeconds = 0.5;
constexpr auto kResolverLeaseAge = std::chrono::seconds(30);
constexpr auto kResolverEmptyListStep = std::chrono::milliseconds(120);

std::optional<Target> targetOf(const RunningApplication& application) {
    if (application.id.isEmpty() || application.name.isEmpty()) return std::nullopt;
    return Target{application.id, application.name, application.pid};
}

SemanticAppDeliveryTarget deliveryTarget(const QString& key, const RunningApplication& application,
                                         const QString& appId) {
    return {key, application.name, appId, qint32(application.pid),
            ComputerControlAppIdentityPolicy::spokenNames(application.name, appId, executableName(application))};
}

bool namesExactlyOne(const QString& utterance, const SemanticAppDeliveryTarget& target) {
    return SemanticAppDeliveryPolicy::exactlyMentionedTargets(utterance, {target}, {}).size() == 1;
}

bool resolverWordCharacter(QChar character) { return character.isLetterOrNumber() || character.isMark(); }

// The needle in the haystack with no letter or number right before or after it.
bool occursAsWhole(const QString& haystack, const QString& needle) {
    if (needle.isEmpty()) return false;
    for (qsizetype from = haystack.indexOf(needle); from >= 0; from = haystack.indexOf(needle, from + 1)) {
        const qsizetype end = from + needle.size();
        const bool before = from == 0 || !resolverWordCharacter(haystack.at(from - 1));
        const bool after = end >= haystack.size() || !resolverWordCharacter(haystack.at(end));
        if (before && after) return true;
    }
    return false;
}

}  // namespace

std::optional<QString> executableName(const RunningApplication& application) {
    if (application.executable.trimmed().isEmpty()) return std::nullopt;
    return QFileInfo(application.executable).completeBaseName();
}

TargetResolver::TargetResolver(ObservationEnvironment& environment, ObservationHost& host,
                               const ObservationStore& store)
    : m_environment(environment), m_host(host), m_store(store) {}

QList<RunningApplication> TargetResolver::eligibleApplications() const {
    QList<RunningApplication> eligible;
    if (!m_environment.desktop.running) return eligible;
    const auto listed = m_environment.desktop.running->runningApplications();
    if (!listed) return eligible;
    for (const RunningApplication& application : *listed)
        if (application.pid >= 1 && !application.id.isEmpty()) eligible.append(application);
    return eligible;
}

std::optional<RunningApplication> TargetResolver::runningApplication(qint64 pid) const {
    if (!m_environment.desktop.running) return std::nullopt;
    const auto listed = m_environment.desktop.running->runningApplications();
    if (!listed) return std::nullopt;
    for (const RunningApplication& application : *listed)
        if (application.pid == pid) return application;
    return std::nullopt;
}

std::optional<qint64> TargetResolver::frontmostPid() const {
    if (!m_environment.desktop.running) return std::nullopt;
    const auto front = m_environment.desktop.running->frontmostApplication();
    if (!front || !*front) return std::nullopt;
    return (*front)->pid;
}

TargetResolution TargetResolver::resolveTargetOutcome(const std::optional<QString>& name) const {
    const QList<RunningApplication> eligible = eligibleApplications();
    const std::optional<qint64> front = frontmostPid();
    const QString trimmed = name.value_or(QString()).trimmed();
    if (!trimmed.isEmpty()) {
        QList<ComputerControlAppResolver::Candidate> candidates;
        for (const RunningApplication& application : eligible) {
            if (application.name.isEmpty()) continue;
            candidates.append({QString::number(application.pid), application.name, application.id,
                               executableName(application), front && *front == application.pid});
        }
        const std::optional<QString> preferred =
            m_environment.preferredAppId ? m_environment.preferredAppId(trimmed) : std::nullopt;
        const ComputerControlAppResolver::Decision decision =
            ComputerControlAppResolver::resolve(trimmed, candidates, preferred);
        if (const auto* matched = std::get_if<ComputerControlAppResolver::Matched>(&decision)) {
            for (const RunningApplication& application : eligible)
                if (QString::number(application.pid) == matched->key)
                    if (const std::optional<Target> target = targetOf(application)) return TargetMatched{*target};
            return TargetNotFound{name};
        }
        if (const auto* ambiguous = std::get_if<ComputerControlAppResolver::Ambiguous>(&decision))
            return TargetAmbiguous{trimmed, ambiguous->names};
        return TargetNotFound{trimmed};
    }
    std::optional<RunningApplication> chosen;
    for (const RunningApplication& application : eligible) {
        if (!front || application.pid != *front) continue;
        if (application.id != m_environment.ownAppId) chosen = application;
        break;
    }
    if (!chosen) chosen = topmostExternalApplication(eligible);
    if (chosen)
        if (const std::optional<Target> target = targetOf(*chosen)) return TargetMatched{*target};
    return TargetNotFound{name};
}

std::optional<RunningApplication> TargetResolver::topmostExternalApplication(
    const QList<RunningApplication>& eligible) const {
    if (!m_environment.desktop.windows) return std::nullopt;
    const auto windows = m_environment.desktop.windows->windows();
    if (!windows) return std::nullopt;
    for (const DesktopWindow& window : *windows) {
        if (!window.onScreen || window.layer != 0 || window.ownerPid == m_environment.ownProcessIdentifier) continue;
        if (window.frame.width() <= kResolverSmallestWindowSide || window.frame.height() <= kResolverSmallestWindowSide)
            continue;
        // Every listed application is an ordinary one here: the desktop knows no accessory kind.
        for (const RunningApplication& application : eligible)
            if (application.pid == window.ownerPid) return application;
    }
    return std::nullopt;
}

QCoro::Task<std::expected<QList<ComputerControlPolicy::WindowCandidate>, ComputerUseDriverError>>
TargetResolver::listWindows(qint64 pid) {
    auto calling = m_host.callDaemon(QStringLiteral("list_windows"), QJsonObject{{"pid", pid}}, {});
    const std::expected<QJsonObject, ComputerUseDriverError> listed = co_await calling;
    if (!listed) co_return std::unexpected(listed.error());
    co_return parsedWindows(*listed);
}

QCoro::Task<std::expected<WindowChoice, ComputerUseDriverError>> TargetResolver::resolveWindow(
    Target target, std::optional<QString> requestedTitle) {
    auto listing = listWindows(target.processIdentifier);
    auto windows = co_await listing;
    for (int retry = 0; windows && windows->isEmpty() && retry < emptyWindowListRetries; ++retry) {
        if (m_environment.clock) {
            auto waiting = m_environment.clock->sleep(kResolverEmptyListStep * (retry + 1));
            co_await waiting;
        }
        auto again = listWindows(target.processIdentifier);
        windows = co_await again;
    }
    if (!windows) co_return std::unexpected(windows.error());
    if (windows->isEmpty()) {
        co_return std::unexpected(ComputerUseDriverError::make(
            ComputerUseDriverError::Kind::surfaceUnavailable,
            target.appName + QStringLiteral(" exposes no addressable top-level window. Use a supported native "
                                            "system action, Shortcut or exact file path; this controller cannot "
                                            "guess a windowless desktop target.")));
    }
    const QString title = requestedTitle.value_or(QString()).trimmed();
    if (!title.isEmpty()) {
        const QString wanted = ComputerControlText::normalizedIdentity(title);
        QList<WindowChoice> kept;
        for (const ComputerControlPolicy::WindowCandidate& window : *windows)
            if (ComputerControlText::normalizedIdentity(window.title) == wanted) kept.append({window.id, window.title});
        if (kept.size() == 1) co_return kept.front();
        co_return std::unexpected(ComputerUseDriverError::make(
            ComputerUseDriverError::Kind::callFailed, QStringLiteral("I could not bind that request to one exact ") +
                                                          target.appName + QStringLiteral(" window.")));
    }
    const QList<ComputerControlPolicy::WindowCandidate> candidates = *windows;
    auto reading = accessibilityMainWindowFrames(target.processIdentifier);
    const QList<QRectF> frames = co_await reading;
    if (const auto chosen = ComputerControlPolicy::preferredWindow(candidates, frames))
        co_return WindowChoice{chosen->id, chosen->title};
    co_return std::unexpected(ComputerUseDriverError::make(
        ComputerUseDriverError::Kind::callFailed,
        QStringLiteral("I could not choose a stable ") + target.appName + QStringLiteral(" window.")));
}

std::optional<WindowChoice> TargetResolver::reusableWindow(const Target& target,
                                                           const std::optional<QString>& requestedTitle,
                                                           const std::optional<TaskAuthorization>& task) const {
    const std::optional<WindowLease>& lease = m_store.windowLease();
    if (!task || !lease || !m_environment.clock) return std::nullopt;
    if (!m_host.activeSessionServes(target)) return std::nullopt;
    const Nanoseconds age = m_environment.clock->uptime() - lease->capturedAt;
    if (age < Nanoseconds::zero() || age > kResolverLeaseAge) return std::nullopt;
    if (lease->taskToken != task->publicToken || !(lease->taskScope == task->scope)) return std::nullopt;
    if (lease->target.targetKey() != target.targetKey()) return std::nullopt;
    const QString title = requestedTitle.value_or(QString()).trimmed();
    if (!title.isEmpty() &&
        ComputerControlText::normalizedIdentity(title) != ComputerControlText::normalizedIdentity(lease->windowTitle))
        return std::nullopt;
    return WindowChoice{lease->windowID, lease->windowTitle};
}

QCoro::Task<QList<QRectF>> TargetResolver::accessibilityMainWindowFrames(qint64 processIdentifier) {
    const std::shared_ptr<AccessibilityClient> accessibility = m_environment.desktop.accessibility;
    if (!accessibility || !m_environment.clock) co_return QList<QRectF>{};
    auto reading = AsyncDeadline::value(
        *m_environment.clock, kResolverFramesDeadlineSeconds,
        [accessibility, processIdentifier](std::stop_token) -> QCoro::Task<std::optional<QList<QRectF>>> {
            auto walking = WorkerThread::run<QList<QRectF>>([accessibility, processIdentifier] {
                // Only the window element itself: its frame is all that is read.
                const auto tree = accessibility->focusedWindowTree(processIdentifier, {1, 0});
                QList<QRectF> frames;
                if (tree && *tree && (*tree)->frame) frames.append(QRectF(*(*tree)->frame));
                return frames;
            });
            co_return co_await walking;
        });
    const std::optional<QList<QRectF>> frames = co_await reading;
    co_return frames.value_or(QList<QRectF>{});
}

bool TargetResolver::appWasExplicitlyNamed(const QString& appName, const QString& utterance) const {
    const TargetResolution resolution = resolveTargetOutcome(appName);
    const auto* matched = std::get_if<TargetMatched>(&resolution);
    if (!matched) return false;
    const std::optional<RunningApplication> application = runningApplication(matched->target.processIdentifier);
    if (!application || application->name.isEmpty() || application->id.isEmpty()) return false;
    return namesExactlyOne(utterance, deliveryTarget(QStringLiteral("authorized-app"), *application, application->id));
}

bool TargetResolver::targetKeyIsMentioned(const QString& targetKey, const QString& utterance) const {
    const qsizetype separator = targetKey.indexOf(QChar(u'\0'));
    if (separator < 0) return false;
    const QString appId = targetKey.left(separator);
    if (!m_environment.desktop.running) return false;
    const auto listed = m_environment.desktop.running->runningApplications();
    if (!listed) return false;
    for (const RunningApplication& application : *listed) {
        if (application.id.compare(appId, Qt::CaseInsensitive) != 0) continue;
        if (application.name.isEmpty()) return false;
        return namesExactlyOne(utterance, deliveryTarget(QStringLiteral("owned-app"), application, appId));
    }
    return false;
}

bool TargetResolver::targetIsMentioned(const Target& target, const QString& utterance) const {
    // Whole words only: "mail" is not named by "email".
    const SemanticAppDeliveryTarget named{
        QStringLiteral("continued-app"), target.appName, target.appId, qint32(target.processIdentifier),
        ComputerControlAppIdentityPolicy::spokenNames(target.appName, target.appId, {})};
    if (!ComputerControlText::normalizedIdentity(target.appName).isEmpty() && namesExactlyOne(utterance, named))
        return true;
    return occursAsWhole(ComputerControlText::normalizedIdentity(utterance),
                         ComputerControlText::normalizedIdentity(target.appId));
}

}  // namespace qm::ComputerControl
