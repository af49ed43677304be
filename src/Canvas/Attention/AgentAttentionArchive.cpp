#include "Canvas/Attention/AgentAttentionArchive.h"

#include <algorithm>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "Core/Execution/SerialWorkQueue.h"
#include "Core/Stores/StoreFiles.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"

QM_LOGGING_CATEGORY(lcAttentionArchive, "attention")

namespace qm {
namespace {

constexpr int kArchiveVersion = 1;

std::optional<QUuid> uuidValue(const QJsonValue& value) {
    const QUuid id = QUuid::fromString(value.toString());
    if (id.isNull()) return std::nullopt;
    return id;
}

std::optional<QString> optionalText(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

QJsonObject encodeEvent(const AgentAttentionEvent& event) {
    QJsonObject object{
        {"id", event.id},
        {"kind", rawValue(event.kind)},
        {"terminalID", attentionUuidString(event.terminalID)},
        {"terminalTitle", event.terminalTitle},
        {"agent", rawValue(event.agent)},
        {"origin", rawValue(event.origin)},
        {"isInActiveWorkspace", event.isInActiveWorkspace},
        {"title", event.title},
        {"detail", event.detail},
        {"createdAt", StoreFiles::storedSeconds(event.createdAt)},
        {"isRead", event.isRead},
        {"repeatCount", event.repeatCount},
    };
    if (event.taskID) object.insert("taskID", attentionUuidString(*event.taskID));
    if (event.workspaceID) object.insert("workspaceID", attentionUuidString(*event.workspaceID));
    if (event.workspaceName) object.insert("workspaceName", *event.workspaceName);
    if (event.attentionMessage) object.insert("attentionMessage", *event.attentionMessage);
    return object;
}

std::optional<AgentAttentionEvent> decodeEvent(const QJsonObject& object) {
    AgentAttentionEvent event;
    const auto id = optionalText(object, QStringLiteral("id"));
    const auto kind = AgentAttentionKinds::fromRawValue(object.value(QStringLiteral("kind")).toString());
    const auto terminal = uuidValue(object.value(QStringLiteral("terminalID")));
    const auto agent = AgentKinds::fromJson(object.value(QStringLiteral("agent")));
    const auto createdAt = StoreFiles::dateFromStoredSeconds(object.value(QStringLiteral("createdAt")));
    if (!id || id->isEmpty() || !kind || !terminal || !agent || !createdAt) return std::nullopt;
    event.id = *id;
    event.kind = *kind;
    event.terminalID = *terminal;
    event.agent = *agent;
    event.createdAt = *createdAt;
    event.taskID = uuidValue(object.value(QStringLiteral("taskID")));
    event.terminalTitle = object.value(QStringLiteral("terminalTitle")).toString();
    event.origin = object.value(QStringLiteral("origin")).toString() == rawValue(TerminalTaskOrigin::observed)
                       ? TerminalTaskOrigin::observed
                       : TerminalTaskOrigin::submitted;
    event.workspaceID = uuidValue(object.value(QStringLiteral("workspaceID")));
    event.workspaceName = optionalText(object, QStringLiteral("workspaceName"));
    event.isInActiveWorkspace = object.value(QStringLiteral("isInActiveWorkspace")).toBool();
    event.title = object.value(QStringLiteral("title")).toString();
    event.detail = object.value(QStringLiteral("detail")).toString();
    event.attentionMessage = optionalText(object, QStringLiteral("attentionMessage"));
    event.isRead = object.value(QStringLiteral("isRead")).toBool();
    const qint64 repeats = StoreFiles::wholeNumber(object.value(QStringLiteral("repeatCount"))).value_or(1);
    event.repeatCount = int(std::clamp<qint64>(repeats, 1, 1'000'000));
    // A card shows once, as the event happens: an event of an earlier run comes back in the
    // inbox only.
    event.isCardDismissed = true;
    return event;
}

}  // namespace

AgentAttentionArchive::AgentAttentionArchive(QString path)
    : m_path(std::move(path)), m_writes(std::make_unique<SerialWorkQueue>(QStringLiteral("attention archive"))) {}

// The queue's destruction writes what is still queued.
AgentAttentionArchive::~AgentAttentionArchive() = default;

QByteArray AgentAttentionArchive::encode(const QList<AgentAttentionEvent>& events) {
    QJsonArray list;
    for (const AgentAttentionEvent& event : events) list.append(encodeEvent(event));
    return QJsonDocument(QJsonObject{{"version", kArchiveVersion}, {"events", list}}).toJson(QJsonDocument::Compact);
}

std::optional<QList<AgentAttentionEvent>> AgentAttentionArchive::decode(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    const QJsonValue events = document.object().value(QStringLiteral("events"));
    if (!document.isObject() || !events.isArray()) return std::nullopt;
    QList<AgentAttentionEvent> decoded;
    for (const QJsonValue& each : events.toArray()) {
        if (auto event = decodeEvent(each.toObject())) decoded.append(std::move(*event));
    }
    return decoded;
}

QList<AgentAttentionEvent> AgentAttentionArchive::load() {
    StoreFiles::ReadResult status = StoreFiles::ReadResult::read;
    const std::optional<QByteArray> data = StoreFiles::readFile(m_path, &status);
    if (status == StoreFiles::ReadResult::missing) return {};
    if (!data) {
        qCWarning(lcAttentionArchive, "event=archive_unreadable");
        return {};
    }
    if (auto events = decode(*data)) return *events;
    const auto moved = StoreFiles::setAside(m_path, QDateTime::currentDateTimeUtc());
    qCWarning(lcAttentionArchive, "event=archive_damaged set_aside=%s", moved ? "true" : "false");
    return {};
}

void AgentAttentionArchive::save(const QList<AgentAttentionEvent>& events) {
    m_writes->async([path = m_path, data = encode(events)] {
        const auto written = LocalDataProtection::write(data, path, LocalDataProtection::trustedRootFor(path));
        // The events stay in memory; the next change writes them all again.
        if (!written) qCWarning(lcAttentionArchive, "event=archive_not_saved errno=%d", written.error().code);
    });
}

}  // namespace qm
