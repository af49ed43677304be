#include "Core/AppShell/AppleEventsAutomationConsent.h"

#include "Platform/SystemPermissions.h"

namespace qm::AppleEventsAutomationConsent {

namespace {

bool isRefusal(const BoundedProcessRunner::Result& result) {
    const QString& text = result.standardError.isEmpty() ? result.standardOutput : result.standardError;
    return text.contains(QStringLiteral("-1743")) ||
           text.contains(QStringLiteral("not authorized"), Qt::CaseInsensitive) ||
           text.contains(QStringLiteral("not permitted"), Qt::CaseInsensitive);
}

bool isCleanSuccess(const BoundedProcessRunner::Result& result) {
    return !result.launchError && !result.timedOut && !result.cancelled && result.terminationStatus == 0 &&
           result.descendantInspectionComplete && !result.survivingDescendantsWereTerminated &&
           !result.outputReadersWereForceClosed;
}

}  // namespace

const QStringList& musicAppIds() {
    static const QStringList ids{QStringLiteral("com.spotify.client"), QStringLiteral("com.apple.Music")};
    return ids;
}

QStringList runningMusicAppIds(SystemPermissions& system) { return system.runningApplications(musicAppIds()); }

std::optional<QString> probeName(const QString& appId) {
    if (appId == u"com.spotify.client") return QStringLiteral("Spotify");
    if (appId == u"com.apple.Music") return QStringLiteral("Music");
    return std::nullopt;
}

QCoro::Task<BoundedProcessRunner::Result> runOsascript(QString script) {
    auto run = BoundedProcessRunner::run(QStringLiteral("/usr/bin/osascript"), {QStringLiteral("-e"), script}, 5.0,
                                         1'000'000, std::nullopt, {}, std::nullopt, nullptr);
    co_return co_await run;
}

QCoro::Task<PermissionStatus> boundedAggregateStatus(QStringList appIds, ScriptRunner runner) {
    if (appIds.isEmpty()) co_return PermissionStatus::notDetermined;
    bool allGranted = true;
    for (const QString& appId : std::as_const(appIds)) {
        const std::optional<QString> name = probeName(appId);
        if (!name) {
            allGranted = false;
            continue;
        }
        auto run = runner(QStringLiteral("tell application \"%1\" to get player state as string").arg(*name));
        const BoundedProcessRunner::Result result = co_await run;
        if (isRefusal(result)) co_return PermissionStatus::denied;
        if (!isCleanSuccess(result)) allGranted = false;
    }
    co_return allGranted ? PermissionStatus::granted : PermissionStatus::notDetermined;
}

}  // namespace qm::AppleEventsAutomationConsent
