#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

// The maker's service that receives opt-in analytics and telemetry. Its base
// address is a user-defaults setting with no built-in host: without one nothing
// is sent. The installation token is read from the keyring and never logged.
namespace qm::MakerService {

inline constexpr char kBaseURLKey[] = "serviceBaseURL";
inline constexpr char kOptOutKey[] = "analyticsOptOut";
inline constexpr char kInstallationTokenAccount[] = "installation-token";

// True while "analyticsOptOut" is absent; otherwise its Boolean value.
bool optedOut(const UserDefaults* defaults);

// The base address joined with `path`, when the base is an https address (or,
// only when `allowLoopbackHttp`, plain http to a loopback host for local fakes).
std::optional<QUrl> endpoint(const UserDefaults* defaults, const QString& path, bool allowLoopbackHttp);

// The non-empty installation token, or nothing.
std::optional<QByteArray> installationToken(SecretStore* secrets);

// The application's short version; "dev" when it has none.
QString appVersion();

// POSTs JSON with the bearer token; the HTTP status, or nothing on a transport
// error or time-out. Call on the main thread.
QCoro::Task<std::optional<int>> postJson(QUrl url, QByteArray token, QByteArray body,
                                         std::chrono::milliseconds timeout);

// Requests sent and not yet answered; lets shutdown and tests wait for them.
int requestsInFlight();

}  // namespace qm::MakerService
