#include "Core/Stores/Analytics.h"

#include <chrono>
#include <mutex>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "Core/Stores/MakerService.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcAnalytics, "analytics")

// Fixed per build: 23 characters, lower-case words joined by hyphens.
#ifndef QM_MACHINE_ID_SALT
#define QM_MACHINE_ID_SALT "quillmere-machine-salt-"
#endif

namespace qm::Analytics {
namespace {

using namespace std::chrono_literals;

static_assert(sizeof(QM_MACHINE_ID_SALT) - 1 == 23, "the machine-ID salt is 23 characters");

std::mutex servicesMutex;
Services& configured() {
    static Services value;
    return value;
}

// Linux's machine id stands in for the platform UUID.
std::optional<QString> readMachineId() {
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QString text = QString::fromUtf8(file.readLine(256)).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QCoro::Task<> send(QString type, QMap<QString, QString> fields, std::optional<QByteArray> token) {
    const Services current = services();
    if (MakerService::optedOut(current.defaults.get()) || !token) co_return;
    const auto url =
        MakerService::endpoint(current.defaults.get(), QStringLiteral("/api/events"), current.allowLoopbackHttp);
    if (!url) co_return;
    QJsonObject body{
        {QStringLiteral("eventID"), QUuid::createUuid().toString(QUuid::WithoutBraces).toLower()},
        {QStringLiteral("type"), type},
        {QStringLiteral("machineIDHash"), machineIDHash()},
        {QStringLiteral("appVersion"), MakerService::appVersion()},
    };
    if (const auto tool = fields.constFind(QStringLiteral("toolName")); tool != fields.cend())
        body.insert(QStringLiteral("toolName"), *tool);
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    auto request = MakerService::postJson(*url, *token, json, 15s);
    const auto status = co_await request;
    qCDebug(lcAnalytics, "event=event_sent type=%s status=%d", qPrintable(type), status.value_or(-1));
}

}  // namespace

void configure(Services services) {
    std::lock_guard lock(servicesMutex);
    configured() = std::move(services);
}

Services services() {
    std::lock_guard lock(servicesMutex);
    return configured();
}

void track(const QString& type, const QMap<QString, QString>& fields) {
    // The token is read during the call; the rest runs in the background.
    const auto token = MakerService::installationToken(services().secrets.get());
    (void)send(type, fields, token);
}

bool optedOut() { return MakerService::optedOut(services().defaults.get()); }

QString hash(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString machineIdHashFor(const std::optional<QString>& machineId) {
    if (!machineId) return QStringLiteral("unknown");
    return hash(QStringLiteral(QM_MACHINE_ID_SALT) + *machineId);
}

QString machineIDHash() {
    static const QString value = machineIdHashFor(readMachineId());
    return value;
}

}  // namespace qm::Analytics
