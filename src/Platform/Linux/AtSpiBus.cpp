#include "Platform/Linux/AtSpiBus.h"

#include <vector>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include "Platform/Linux/AtSpiElementPolicy.h"

namespace qm {

namespace {

const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");

AtSpiBus::Failure failureOf(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        return AtSpiBus::Failure::timeout;
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownObject") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return AtSpiBus::Failure::gone;
    return AtSpiBus::Failure::refused;
}

}  // namespace

AtSpiBus::ObjectRef AtSpiBus::ObjectRef::read(const QDBusArgument& argument) {
    ObjectRef object;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> object.service >> path;
    argument.endStructure();
    object.path = path.path();
    return object;
}

bool AtSpiBus::ObjectRef::isNull() const { return service.isEmpty() || path.isEmpty() || path == kNullPath; }

int AtSpiBus::Budget::nextTimeoutMs() const {
    if (m_stalled) return 0;
    return int(std::min<qint64>(callTimeoutMs, m_deadline.remainingTime()));
}

AtSpiBus::ObjectRef AtSpiBus::registryRoot() {
    return {QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")};
}

AtSpiBus::AtSpiBus(QDBusConnection session, QString connectionName)
    : m_session(std::move(session)), m_name(std::move(connectionName)) {}

AtSpiBus::~AtSpiBus() {
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_name);
}

bool AtSpiBus::connect() {
    if (m_bus && m_bus->isConnected()) return true;
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_name);
    if (!m_session.isConnected()) return false;
    const QDBusMessage reply =
        m_session.call(QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                       QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const QString address = reply.arguments().first().toString();
    if (address.isEmpty()) return false;
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(m_name);
        return false;
    }
    // Names are never reused on a bus, but a new bus starts the counting again.
    m_pids.clear();
    m_toolkits.clear();
    m_bus = bus;
    return true;
}

std::expected<QVariantList, AtSpiBus::Failure> AtSpiBus::call(const ObjectRef& object, const QString& interface,
                                                              const QString& method, const QVariantList& arguments,
                                                              Budget& budget) {
    if (!connect()) return std::unexpected(Failure::noBus);
    if (object.isNull()) return std::unexpected(Failure::gone);
    const int timeout = budget.nextTimeoutMs();
    if (timeout <= 0) return std::unexpected(Failure::timeout);
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus->call(message, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ReplyMessage) return reply.arguments();
    const Failure failure = failureOf(reply);
    if (failure == Failure::timeout) budget.stall();
    return std::unexpected(failure);
}

AtSpiBus::Request AtSpiBus::Request::ofProperty(const ObjectRef& object, const QString& interface,
                                                const QString& name) {
    return {object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name}};
}

QList<std::expected<QVariantList, AtSpiBus::Failure>> AtSpiBus::callAll(const QList<Request>& requests,
                                                                        Budget& budget) {
    Batch batch = send(requests, budget);
    return collect(batch, budget);
}

AtSpiBus::Batch AtSpiBus::send(const QList<Request>& requests, Budget& budget) {
    Batch batch;
    batch.m_calls.resize(size_t(requests.size()));
    if (!connect()) {
        batch.m_noBus = true;
        return batch;
    }
    const int timeout = budget.nextTimeoutMs();
    batch.m_spent = timeout <= 0;
    if (batch.m_spent) return batch;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        if (request.object.isNull()) continue;
        QDBusMessage message = QDBusMessage::createMethodCall(request.object.service, request.object.path,
                                                              request.interface, request.method);
        message.setArguments(request.arguments);
        batch.m_calls[size_t(i)] = m_bus->asyncCall(message, timeout);
    }
    return batch;
}

QList<std::expected<QVariantList, AtSpiBus::Failure>> AtSpiBus::collect(Batch& batch, Budget& budget) {
    QList<std::expected<QVariantList, Failure>> results;
    results.reserve(batch.size());
    bool stalled = false;
    for (auto& call : batch.m_calls) {
        if (!call) {
            results.append(std::unexpected(batch.m_noBus   ? Failure::noBus
                                           : batch.m_spent ? Failure::timeout
                                                           : Failure::gone));
            continue;
        }
        call->waitForFinished();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ReplyMessage) {
            results.append(reply.arguments());
            continue;
        }
        const Failure failure = failureOf(reply);
        if (failure == Failure::timeout) stalled = true;
        results.append(std::unexpected(failure));
    }
    batch.m_calls.clear();
    if (stalled) budget.stall();
    return results;
}

std::expected<QVariant, AtSpiBus::Failure> AtSpiBus::propertyValue(const std::expected<QVariantList, Failure>& reply) {
    if (!reply) return std::unexpected(reply.error());
    if (reply->isEmpty()) return std::unexpected(Failure::refused);
    return reply->first().value<QDBusVariant>().variant();
}

std::expected<QVariant, AtSpiBus::Failure> AtSpiBus::property(const ObjectRef& object, const QString& interface,
                                                              const QString& name, Budget& budget) {
    const auto reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                            {interface, name}, budget);
    if (!reply) return std::unexpected(reply.error());
    if (reply->isEmpty()) return std::unexpected(Failure::refused);
    return reply->first().value<QDBusVariant>().variant();
}

std::expected<QList<AtSpiBus::ObjectRef>, AtSpiBus::Failure> AtSpiBus::children(const ObjectRef& object,
                                                                                Budget& budget) {
    const auto reply = call(object, AtSpiNames::accessible, QStringLiteral("GetChildren"), {}, budget);
    if (!reply) return std::unexpected(reply.error());
    return reply->isEmpty() ? QList<ObjectRef>{} : references(reply->first());
}

std::expected<uint, AtSpiBus::Failure> AtSpiBus::role(const ObjectRef& object, Budget& budget) {
    const auto reply = call(object, AtSpiNames::accessible, QStringLiteral("GetRole"), {}, budget);
    if (!reply) return std::unexpected(reply.error());
    if (reply->isEmpty()) return std::unexpected(Failure::refused);
    return reply->first().toUInt();
}

std::expected<QList<uint>, AtSpiBus::Failure> AtSpiBus::states(const ObjectRef& object, Budget& budget) {
    const auto reply = call(object, AtSpiNames::accessible, QStringLiteral("GetState"), {}, budget);
    if (!reply) return std::unexpected(reply.error());
    return reply->isEmpty() ? QList<uint>{} : qdbus_cast<QList<uint>>(reply->first());
}

std::optional<qint64> AtSpiBus::pidOf(const QString& service, Budget& budget) {
    if (const auto known = m_pids.constFind(service); known != m_pids.cend()) return *known;
    const ObjectRef daemon{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")};
    const auto reply = call(daemon, QStringLiteral("org.freedesktop.DBus"),
                            QStringLiteral("GetConnectionUnixProcessID"), {service}, budget);
    if (!reply || reply->isEmpty()) return std::nullopt;
    const qint64 pid = reply->first().toLongLong();
    m_pids.insert(service, pid);
    return pid;
}

std::optional<qint64> AtSpiBus::knownPidOf(const QString& service) const {
    if (const auto known = m_pids.constFind(service); known != m_pids.cend()) return *known;
    return std::nullopt;
}

AtSpiBus::Toolkit AtSpiBus::toolkit(const ObjectRef& applicationRoot, Budget& budget) {
    if (const auto known = m_toolkits.constFind(applicationRoot.service); known != m_toolkits.cend()) return *known;
    const QString application = QStringLiteral("org.a11y.atspi.Application");
    const auto name = property(applicationRoot, application, QStringLiteral("ToolkitName"), budget);
    if (!name) {
        // A toolkit that does not say is taken at its word; a silent one is asked again.
        if (name.error() == Failure::refused) m_toolkits.insert(applicationRoot.service, {});
        return {};
    }
    const auto version = property(applicationRoot, application, QStringLiteral("Version"), budget);
    const QString versionText = version ? version->toString() : QString();
    const Toolkit toolkit{
        .reportsShowing = AtSpiElementPolicy::reportsShowing(name->toString(), versionText),
        .screenCoordinates = AtSpiElementPolicy::reportsScreenCoordinates(name->toString(), versionText),
        .utf16Offsets = AtSpiElementPolicy::countsUtf16Offsets(name->toString()),
        .delaysButtonClicks = AtSpiElementPolicy::delaysButtonClicks(name->toString())};
    m_toolkits.insert(applicationRoot.service, toolkit);
    return toolkit;
}

AccessibilityElementId AtSpiBus::idFor(const ObjectRef& object) {
    const QString key = object.service + u'\n' + object.path;
    if (const auto known = m_ids.constFind(key); known != m_ids.cend()) return *known;
    const AccessibilityElementId id = m_nextId++;
    m_ids.insert(key, id);
    m_objects.insert(id, object);
    return id;
}

std::optional<AtSpiBus::ObjectRef> AtSpiBus::objectFor(AccessibilityElementId id) const {
    if (const auto known = m_objects.constFind(id); known != m_objects.cend()) return *known;
    return std::nullopt;
}

AtSpiBus::ObjectRef AtSpiBus::reference(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) return {};
    return ObjectRef::read(value.value<QDBusArgument>());
}

QList<AtSpiBus::ObjectRef> AtSpiBus::references(const QVariant& value) {
    QList<ObjectRef> objects;
    if (!value.canConvert<QDBusArgument>()) return objects;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) objects.append(ObjectRef::read(argument));
    argument.endArray();
    return objects;
}

std::optional<QRect> AtSpiBus::rectangle(const QVariantList& reply) {
    if (reply.isEmpty() || !reply.first().canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = reply.first().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    if (width <= 0 || height <= 0) return std::nullopt;
    return QRect(x, y, width, height);
}

QStringList AtSpiBus::actionNames(const QVariantList& reply) {
    QStringList names;
    if (reply.isEmpty() || !reply.first().canConvert<QDBusArgument>()) return names;
    const QDBusArgument argument = reply.first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keyBinding;
        argument.beginStructure();
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        names.append(name);
    }
    argument.endArray();
    return names;
}

}  // namespace qm
