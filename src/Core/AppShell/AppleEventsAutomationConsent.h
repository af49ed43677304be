#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "Core/AppShell/PermissionStatus.h"
#include "Core/Execution/BoundedProcessRunner.h"

namespace qm {
class SystemPermissions;
}

// Consent to control the music applications through Apple Events has no query of
// its own: it is found by running a harmless script against each one.
namespace qm::AppleEventsAutomationConsent {

// In this order.
const QStringList& musicAppIds();
// Those music applications that run now, in list order.
QStringList runningMusicAppIds(SystemPermissions& system);
// The name a script addresses the application by; nothing for other identifiers.
std::optional<QString> probeName(const QString& appId);

// Runs one line of AppleScript, bounded.
using ScriptRunner = std::function<QCoro::Task<BoundedProcessRunner::Result>(QString script)>;
// /usr/bin/osascript -e <script>, 5 seconds, at most 1,000,000 bytes kept.
QCoro::Task<BoundedProcessRunner::Result> runOsascript(QString script);

// One status for all of `appIds`: denied as soon as one refuses, granted only
// when every probe ran cleanly, otherwise not determined. Await on the main thread.
QCoro::Task<PermissionStatus> boundedAggregateStatus(QStringList appIds, ScriptRunner runner = runOsascript);

}  // namespace qm::AppleEventsAutomationConsent
