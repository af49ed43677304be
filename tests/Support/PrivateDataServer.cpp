#include "Support/PrivateDataServer.h"

#include <csignal>
#include <utility>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include "Support/TestSupport.h"

namespace qm::test {

namespace {

constexpr char kInsideSessionBus[] = "QM_TEST_INSIDE_PRIVATE_SESSION_BUS";

// Listens in the temporary folder only, and names no service folder: nothing is started
// because a client asked for its name, so a stopped registry stays stopped.
constexpr char kBusConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

const QString kRegistryName = QStringLiteral("org.gnome.evolution.dataserver.Sources5");
const QString kCalendarName = QStringLiteral("org.gnome.evolution.dataserver.Calendar8");
const QString kBookName = QStringLiteral("org.gnome.evolution.dataserver.AddressBook10");

QString dataServerProgram(const QString& name) {
    for (const char* folder : {"/usr/libexec/", "/usr/lib/evolution/", "/usr/libexec/evolution-data-server/"}) {
        const QString path = QString::fromLatin1(folder) + name;
        if (QFileInfo(path).isExecutable()) return path;
    }
    return {};
}

bool nameOwned(const QString& name) {
    const auto* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(name).value();
}

template <typename T>
struct Owned {
    T* object = nullptr;
    ~Owned() {
        if (object) g_object_unref(object);
    }
};

// The default list of `type` opened; null (with a recorded failure) when it cannot be.
ECalClient* openDefault(ECalClientSourceType type) {
    GError* error = nullptr;
    Owned<ESourceRegistry> registry{e_source_registry_new_sync(nullptr, &error)};
    if (!registry.object) {
        ADD_FAILURE() << "no source registry: " << error->message;
        g_error_free(error);
        return nullptr;
    }
    Owned<ESource> source{type == E_CAL_CLIENT_SOURCE_TYPE_TASKS
                              ? e_source_registry_ref_default_task_list(registry.object)
                              : e_source_registry_ref_default_calendar(registry.object)};
    EClient* client = e_cal_client_connect_sync(source.object, type, guint32(-1), nullptr, &error);
    if (!client) {
        ADD_FAILURE() << "the default list would not open: " << error->message;
        g_error_free(error);
        return nullptr;
    }
    return E_CAL_CLIENT(client);
}

// Whether the registry serves its sources: it owns its name a moment before it does, and
// until then answers that it has none.
bool registryServes() {
    GError* error = nullptr;
    Owned<ESourceRegistry> registry{e_source_registry_new_sync(nullptr, &error)};
    if (error) g_error_free(error);
    if (!registry.object) return false;
    Owned<ESource> book{e_source_registry_ref_default_address_book(registry.object)};
    return book.object != nullptr;
}

// The zone the desktop's reminder service reads floating times in: the user's own.
ICalTimezone* userZone() {
    ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(QTimeZone::systemTimeZoneId().constData());
    return zone ? zone : i_cal_timezone_get_utc_timezone();
}

}  // namespace

QString dataServerSanitizerOptions() { return QStringLiteral("fast_unwind_on_malloc=0"); }

bool insidePrivateSessionBus() { return qEnvironmentVariableIsSet(kInsideSessionBus); }

void runOnPrivateSessionBus(std::chrono::milliseconds limit) {
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (session.isEmpty()) GTEST_FAIL() << "needs dbus-run-session (scripts/bootstrap installs package dbus)";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QFile configuration(home.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(configuration.open(QIODevice::WriteOnly));
    configuration.write(QString::fromLatin1(kBusConfiguration).arg(home.path()).toUtf8());
    configuration.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideSessionBus), QStringLiteral("1"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (sanitizer.isEmpty() ? QString() : sanitizer + u':') + dataServerSanitizerOptions());
    rerunCurrentTest({session, QStringLiteral("--config-file=") + configuration.fileName(), QStringLiteral("--")},
                     environment, limit);
    // The bus's socket is in the home, and the bus may still be leaving.
    removeFolderOnceLeft(home.path());
}

std::optional<QString> PrivateDataServer::missing() {
    for (const char* name :
         {"evolution-source-registry", "evolution-calendar-factory", "evolution-addressbook-factory"})
        if (dataServerProgram(QString::fromLatin1(name)).isEmpty())
            return QStringLiteral("needs %1 (package evolution-data-server)").arg(QString::fromLatin1(name));
    return std::nullopt;
}

PrivateDataServer::~PrivateDataServer() {
    freezeRegistry(false);
    for (const Factory each : {Factory::calendar, Factory::addressBook}) freeze(each, false);
    for (QProcess* program : std::as_const(m_programs)) {
        program->terminate();
        if (!program->waitForFinished(5000)) {
            program->kill();
            program->waitForFinished(5000);
        }
        delete program;
    }
}

bool PrivateDataServer::start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The server's settings are its defaults; no settings daemon is asked for them.
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    // One at a time, each once it owns its name: a factory that starts before the registry
    // owns its own has the bus start a second registry, and the two fight over the name.
    // The time limits only guard against a hang; a loaded machine takes its time.
    const std::pair<const char*, QString> programs[] = {{"evolution-source-registry", kRegistryName},
                                                        {"evolution-calendar-factory", kCalendarName},
                                                        {"evolution-addressbook-factory", kBookName}};
    for (const auto& [name, busName] : programs) {
        auto* program = new QProcess;
        program->setProcessEnvironment(environment);
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->start(dataServerProgram(QString::fromLatin1(name)), {});
        m_programs.append(program);
        if (!program->waitForStarted(10000)) return false;
        if (m_registry == nullptr) m_registry = program;
        if (!waitUntil([&busName] { return nameOwned(busName); }, std::chrono::seconds(60))) return false;
        if (program == m_registry && !waitUntil(registryServes, std::chrono::seconds(60))) return false;
    }
    return true;
}

bool PrivateDataServer::stopRegistry() {
    if (!m_registry) return false;
    m_registry->kill();
    m_registry->waitForFinished(5000);
    return waitUntil([] { return !nameOwned(kRegistryName); }, std::chrono::seconds(10));
}

void PrivateDataServer::freezeRegistry(bool frozen) {
    if (m_registry && m_registry->state() == QProcess::Running)
        ::kill(pid_t(m_registry->processId()), frozen ? SIGSTOP : SIGCONT);
}

QProcess* PrivateDataServer::factory(Factory which) const {
    const qsizetype index = which == Factory::calendar ? 1 : 2;
    return index < m_programs.size() ? m_programs[index] : nullptr;
}

void PrivateDataServer::freeze(Factory which, bool frozen) {
    QProcess* program = factory(which);
    if (program && program->state() == QProcess::Running)
        ::kill(pid_t(program->processId()), frozen ? SIGSTOP : SIGCONT);
}

qint64 PrivateDataServer::factoryPid(Factory which) const {
    QProcess* program = factory(which);
    return program ? program->processId() : 0;
}

qint64 PrivateDataServer::servingPid(Factory which) {
    const auto* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return 0;
    const QDBusReply<uint> pid = bus->servicePid(which == Factory::calendar ? kCalendarName : kBookName);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

bool PrivateDataServer::kill(Factory which) {
    QProcess* program = factory(which);
    if (!program) return false;
    program->kill();
    program->waitForFinished(5000);
    const QString name = which == Factory::calendar ? kCalendarName : kBookName;
    return waitUntil([&name] { return !nameOwned(name); }, std::chrono::seconds(10));
}

QString PrivateDataServer::log() const {
    QString text;
    for (QProcess* program : m_programs) text += QString::fromUtf8(program->readAll());
    return text;
}

bool PrivateDataServer::addContact(const QString& name, const QStringList& phones, const QStringList& emails) {
    GError* error = nullptr;
    Owned<ESourceRegistry> registry{e_source_registry_new_sync(nullptr, &error)};
    if (!registry.object) {
        g_error_free(error);
        return false;
    }
    Owned<ESource> source{e_source_registry_ref_default_address_book(registry.object)};
    Owned<EClient> client{e_book_client_connect_sync(source.object, guint32(-1), nullptr, &error)};
    if (!client.object) {
        g_error_free(error);
        return false;
    }
    Owned<EContact> contact{e_contact_new()};
    e_contact_set(contact.object, E_CONTACT_FULL_NAME, name.toUtf8().constData());
    const EContactField phoneFields[] = {E_CONTACT_PHONE_MOBILE, E_CONTACT_PHONE_HOME, E_CONTACT_PHONE_BUSINESS};
    for (qsizetype i = 0; i < phones.size() && i < 3; ++i)
        e_contact_set(contact.object, phoneFields[i], phones[i].toUtf8().constData());
    // Past the three named fields, as plain numbers of their own.
    for (qsizetype i = 3; i < phones.size(); ++i)
        e_vcard_add_attribute_with_value(E_VCARD(contact.object), e_vcard_attribute_new(nullptr, EVC_TEL),
                                         phones[i].toUtf8().constData());
    const EContactField emailFields[] = {E_CONTACT_EMAIL_1, E_CONTACT_EMAIL_2, E_CONTACT_EMAIL_3};
    for (qsizetype i = 0; i < emails.size() && i < 3; ++i)
        e_contact_set(contact.object, emailFields[i], emails[i].toUtf8().constData());
    const bool added =
        e_book_client_add_contact_sync(E_BOOK_CLIENT(client.object), contact.object, 0, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return added;
}

bool PrivateDataServer::addEvent(const QString& icalendar) {
    Owned<ECalClient> client{openDefault(E_CAL_CLIENT_SOURCE_TYPE_EVENTS)};
    if (!client.object) return false;
    Owned<ICalComponent> component{i_cal_component_new_from_string(icalendar.toUtf8().constData())};
    if (!component.object) return false;
    GError* error = nullptr;
    const bool added = e_cal_client_create_object_sync(client.object, component.object, E_CAL_OPERATION_FLAG_NONE,
                                                       nullptr, nullptr, &error);
    if (error) {
        ADD_FAILURE() << "the event was not added: " << error->message;
        g_error_free(error);
    }
    return added;
}

bool PrivateDataServer::addEvents(const QStringList& icalendars) {
    Owned<ECalClient> client{openDefault(E_CAL_CLIENT_SOURCE_TYPE_EVENTS)};
    if (!client.object) return false;
    GSList* components = nullptr;
    for (const QString& icalendar : icalendars) {
        ICalComponent* component = i_cal_component_new_from_string(icalendar.toUtf8().constData());
        if (!component) {
            g_slist_free_full(components, g_object_unref);
            return false;
        }
        components = g_slist_prepend(components, component);
    }
    GError* error = nullptr;
    const bool added = e_cal_client_create_objects_sync(client.object, components, E_CAL_OPERATION_FLAG_NONE, nullptr,
                                                        nullptr, &error);
    g_slist_free_full(components, g_object_unref);
    if (error) {
        ADD_FAILURE() << "the events were not added: " << error->message;
        g_error_free(error);
    }
    return added;
}

std::optional<QList<PrivateDataServer::Task>> PrivateDataServer::tasks() { return items(true); }

std::optional<QList<PrivateDataServer::Task>> PrivateDataServer::events() { return items(false); }

std::optional<QList<PrivateDataServer::Task>> PrivateDataServer::items(bool taskList) {
    Owned<ECalClient> client{openDefault(taskList ? E_CAL_CLIENT_SOURCE_TYPE_TASKS : E_CAL_CLIENT_SOURCE_TYPE_EVENTS)};
    if (!client.object) return std::nullopt;
    GSList* found = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_object_list_as_comps_sync(client.object, "#t", &found, nullptr, &error)) {
        g_error_free(error);
        return std::nullopt;
    }
    QList<Task> tasks;
    for (GSList* item = found; item; item = item->next) {
        ICalComponent* component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(item->data));
        Task task{QString::fromUtf8(i_cal_component_get_summary(component)), std::nullopt};
        ICalTime* due = taskList ? i_cal_component_get_due(component) : i_cal_component_get_dtstart(component);
        if (due && !i_cal_time_is_null_time(due)) {
            ICalTimezone* zone = i_cal_time_get_timezone(due);
            if (ICalProperty* property = i_cal_component_get_first_property(
                    component, taskList ? I_CAL_DUE_PROPERTY : I_CAL_DTSTART_PROPERTY);
                !zone && property) {
                gchar* tzid = i_cal_property_get_parameter_as_string(property, "TZID");
                if (tzid) zone = e_cal_client_tzlookup_cb(tzid, client.object, nullptr, nullptr);
                g_free(tzid);
                g_object_unref(property);
            }
            task.due = QDateTime::fromSecsSinceEpoch(
                qint64(i_cal_time_as_timet_with_zone(due, zone ? zone : i_cal_timezone_get_utc_timezone())),
                QTimeZone::utc());
        }
        if (due) g_object_unref(due);
        if (ICalProperty* property =
                i_cal_component_get_first_property(component, taskList ? I_CAL_DUE_PROPERTY : I_CAL_DTSTART_PROPERTY)) {
            gchar* tzid = i_cal_property_get_parameter_as_string(property, "TZID");
            task.dueZone = QString::fromUtf8(tzid);
            g_free(tzid);
            g_object_unref(property);
        }
        const time_t now = time(nullptr);
        ECalComponentAlarmAction omitted[] = {ECalComponentAlarmAction(-1)};
        ECalComponentAlarms* alarms =
            e_cal_util_generate_alarms_for_comp(E_CAL_COMPONENT(item->data), now - 86400, now + 366 * 86400, omitted,
                                                e_cal_client_tzlookup_cb, client.object, userZone());
        if (alarms) {
            for (GSList* each = e_cal_component_alarms_get_instances(alarms); each; each = each->next)
                task.alarms.append(QDateTime::fromSecsSinceEpoch(
                    qint64(
                        e_cal_component_alarm_instance_get_time(static_cast<ECalComponentAlarmInstance*>(each->data))),
                    QTimeZone::utc()));
            e_cal_component_alarms_free(alarms);
        }
        tasks.append(task);
    }
    g_slist_free_full(found, g_object_unref);
    return tasks;
}

}  // namespace qm::test
