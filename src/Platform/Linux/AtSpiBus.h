#pragma once

#include <expected>
#include <optional>
#include <vector>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "Platform/AccessibilityClient.h"

namespace qm {

// The AT-SPI interfaces and coordinate types the client speaks, named once for every file of it.
namespace AtSpiNames {
inline const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString text = QStringLiteral("org.a11y.atspi.Text");
inline const QString editableText = QStringLiteral("org.a11y.atspi.EditableText");
inline const QString value = QStringLiteral("org.a11y.atspi.Value");
inline const QString action = QStringLiteral("org.a11y.atspi.Action");
inline const QString component = QStringLiteral("org.a11y.atspi.Component");
// The screen's coordinates, or those relative to the element's window.
inline constexpr uint screenCoordinates = 0;
inline constexpr uint windowCoordinates = 1;
}  // namespace AtSpiNames

// One connection to the accessibility bus, whose address the session bus's
// org.a11y.Bus gives, and the element ids handed out for objects on it. Every call
// is bounded by the caller's budget and by a per-call time-out, so an application
// that stopped answering costs one time-out, not one per object. Not thread-safe:
// the accessibility client keeps it on its worker thread.
class AtSpiBus {
public:
    // An object on the accessibility bus; the null path stands for no object.
    struct ObjectRef {
        QString service;
        QString path;

        bool isNull() const;
        friend bool operator==(const ObjectRef&, const ObjectRef&) = default;

        // The "(so)" reference at the argument's position, the bus name and the path.
        static ObjectRef read(const QDBusArgument& argument);
    };

    enum class Failure {
        noBus,    // the accessibility bus is not there
        timeout,  // the application did not answer in time, or the budget ran out
        gone,     // the application or object is no longer on the bus
        refused,  // the object does not implement that call
    };

    // The time one public call may take. After a time-out every later call of the same
    // budget fails at once: a hung application is asked only once.
    class Budget {
    public:
        explicit Budget(std::chrono::milliseconds total) : m_deadline(total) {}
        // The time-out for the next call; 0 when the budget is spent.
        int nextTimeoutMs() const;
        void stall() { m_stalled = true; }
        // A call under it went unanswered: the application stopped answering.
        bool stalled() const { return m_stalled; }

    private:
        QDeadlineTimer m_deadline;
        bool m_stalled = false;
    };

    static constexpr int callTimeoutMs = 500;
    static ObjectRef registryRoot();

    AtSpiBus(QDBusConnection session, QString connectionName);
    ~AtSpiBus();
    AtSpiBus(const AtSpiBus&) = delete;
    AtSpiBus& operator=(const AtSpiBus&) = delete;

    // Connects when not connected; false when the session has no accessibility bus.
    bool connect();

    std::expected<QVariantList, Failure> call(const ObjectRef& object, const QString& interface, const QString& method,
                                              const QVariantList& arguments, Budget& budget);
    std::expected<QVariant, Failure> property(const ObjectRef& object, const QString& interface, const QString& name,
                                              Budget& budget);

    // One call of a batch; a property is read through Properties.Get.
    struct Request {
        ObjectRef object;
        QString interface;
        QString method;
        QVariantList arguments;
        static Request ofProperty(const ObjectRef& object, const QString& interface, const QString& name);
    };
    // Calls sent and not yet waited for, under the one time-out they were sent with.
    class Batch {
    public:
        qsizetype size() const { return qsizetype(m_calls.size()); }

    private:
        friend class AtSpiBus;
        std::vector<std::optional<QDBusPendingCall>> m_calls;  // none: not sent
        bool m_noBus = false;
        bool m_spent = false;
    };
    // Sends every call before waiting for any, so a batch costs one round trip under
    // one time-out. A property's result is its value.
    QList<std::expected<QVariantList, Failure>> callAll(const QList<Request>& requests, Budget& budget);
    // callAll in two steps, so the application answers one batch while the caller reads
    // the replies of another.
    Batch send(const QList<Request>& requests, Budget& budget);
    QList<std::expected<QVariantList, Failure>> collect(Batch& batch, Budget& budget);
    static std::expected<QVariant, Failure> propertyValue(const std::expected<QVariantList, Failure>& reply);
    std::expected<QList<ObjectRef>, Failure> children(const ObjectRef& object, Budget& budget);
    std::expected<uint, Failure> role(const ObjectRef& object, Budget& budget);
    std::expected<QList<uint>, Failure> states(const ObjectRef& object, Budget& budget);

    // The process that owns that bus name; none when the bus does not say.
    std::optional<qint64> pidOf(const QString& service, Budget& budget);
    // The process of that bus name as last asked, without asking again.
    std::optional<qint64> knownPidOf(const QString& service) const;
    // What the application's toolkit reports truly.
    struct Toolkit {
        bool reportsShowing = true;       // it sets SHOWING below its windows
        bool screenCoordinates = true;    // its extents can be had in screen coordinates
        bool utf16Offsets = false;        // its text offsets count UTF-16 units, not characters
        bool delaysButtonClicks = false;  // a pressed button clicks a while later (GTK)
    };
    Toolkit toolkit(const ObjectRef& applicationRoot, Budget& budget);

    // The same id for the same object while this bus lives.
    AccessibilityElementId idFor(const ObjectRef& object);
    std::optional<ObjectRef> objectFor(AccessibilityElementId id) const;

    static ObjectRef reference(const QVariant& value);
    static QList<ObjectRef> references(const QVariant& value);
    // A GetExtents reply; none when it is empty or has no area.
    static std::optional<QRect> rectangle(const QVariantList& reply);
    // The names of a GetActions reply, in the order of their indices.
    static QStringList actionNames(const QVariantList& reply);

private:
    QDBusConnection m_session;
    QString m_name;
    std::optional<QDBusConnection> m_bus;
    QHash<QString, AccessibilityElementId> m_ids;  // service + '\n' + path
    QHash<AccessibilityElementId, ObjectRef> m_objects;
    AccessibilityElementId m_nextId = 1;
    QHash<QString, qint64> m_pids;
    QHash<QString, Toolkit> m_toolkits;
};

}  // namespace qm
