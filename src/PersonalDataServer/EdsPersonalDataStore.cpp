#include "PersonalDataServer/EdsPersonalDataStore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include <QFuture>
#include <QPromise>
#include <QTimeZone>
#include <QTimer>

#include <QCoro/QCoroFuture>

#include <libebook/libebook.h>
#include <libecal/libecal.h>

#include "Foundation/Runtime/Logging.h"
#include "PersonalDataServer/VCardText.h"

QM_LOGGING_CATEGORY(lcPersonalData, "personaldata")

namespace qm {

// What one call's job works with on the store's thread.
struct EdsPersonalDataStore::Call {
    GCancellable* cancellable = nullptr;
    // The store's registry, lent for the call; present when the job runs.
    ESourceRegistry* registry = nullptr;
    // Set once a write has gone to the server: from then on a failure may have changed it.
    std::atomic<bool> writeSent = false;
};

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace edsStore {

using Call = EdsPersonalDataStore::Call;
using Kind = PersonalDataError::Kind;

// Only these many occurrences are gathered before sorting, however full a calendar is.
constexpr qsizetype kGatheredEvents = 20 * PersonalDataStore::maximumEvents;
// Occurrences of one repeating event gathered in a window.
constexpr qsizetype kOccurrencesPerEvent = PersonalDataStore::maximumEvents;
// Steps the expansion of one repeating event may take to cross the window: past them the
// day is not read whole.
constexpr qint64 kExpansionSteps = 100'000;
// Not waiting for a remote calendar to come online: the call's bound covers the whole call.
constexpr guint32 kNoConnectionWait = guint32(-1);

template <typename T>
struct GObjectRef {
    T* object = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* owned) : object(owned) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (object) g_object_unref(object);
    }
    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }
};

struct ErrorRef {
    GError* error = nullptr;
    ErrorRef() = default;
    ErrorRef(const ErrorRef&) = delete;
    ErrorRef& operator=(const ErrorRef&) = delete;
    ~ErrorRef() {
        if (error) g_error_free(error);
    }
    GError** out() { return &error; }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

struct SourceList {
    GList* list = nullptr;
    SourceList(const SourceList&) = delete;
    SourceList& operator=(const SourceList&) = delete;
    explicit SourceList(GList* owned) : list(owned) {}
    ~SourceList() { g_list_free_full(list, g_object_unref); }
};

QString text(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }
QByteArray utf8(const QString& value) { return value.toUtf8(); }

PersonalDataError errorFor(PersonalStore store, const Call& call, const ErrorRef& error, Kind otherwise) {
    const bool cancelled = g_cancellable_is_cancelled(call.cancellable) ||
                           (error.error && g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    Kind kind = otherwise;
    if (cancelled) {
        kind = Kind::timedOut;
    } else if (error.error && (g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                               g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                               g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                               g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CLOSED))) {
        kind = Kind::unreachable;
    }
    return {store, kind, call.writeSent.load(), error.message()};
}

PersonalDataError timedOut(PersonalStore store, const Call& call) {
    return {store, Kind::timedOut, call.writeSent.load(), {}};
}

// The registry's bus name, as this version of the server owns it.
constexpr char kRegistryName[] = "org.gnome.evolution.dataserver.Sources5";

// Whether the registry is on the bus, started by the bus when the desktop installs it as a
// service: a registry object made without one would only list no sources.
std::optional<PersonalDataError> registryPresence(PersonalStore store, Call& call) {
    ErrorRef error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable, error.out());
    if (!bus) return errorFor(store, call, error, Kind::unreachable);
    GObjectRef<GDBusConnection> ownedBus(bus);
    const auto ask = [&](const char* method, GVariant* arguments, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, arguments, type, G_DBUS_CALL_FLAGS_NONE,
                                           int(std::chrono::milliseconds(PersonalDataStore::callBound).count()),
                                           call.cancellable, error.out());
    };
    GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", kRegistryName), G_VARIANT_TYPE("(b)"));
    if (!owned) return errorFor(store, call, error, Kind::unreachable);
    gboolean running = FALSE;
    g_variant_get(owned, "(b)", &running);
    g_variant_unref(owned);
    if (running) return std::nullopt;
    // The bus refuses a name no installed service provides.
    GVariant* started = ask("StartServiceByName", g_variant_new("(su)", kRegistryName, 0u), G_VARIANT_TYPE("(u)"));
    if (!started) return errorFor(store, call, error, Kind::unreachable);
    g_variant_unref(started);
    return std::nullopt;
}

ECalClient* connectCalendar(ESource* source, ECalClientSourceType type, PersonalStore store, Call& call,
                            std::optional<PersonalDataError>& failure) {
    ErrorRef error;
    EClient* client = e_cal_client_connect_sync(source, type, kNoConnectionWait, call.cancellable, error.out());
    if (!client) {
        failure = errorFor(store, call, error, Kind::unreachable);
        return nullptr;
    }
    return E_CAL_CLIENT(client);
}

// --- Times -------------------------------------------------------------------------------

ICalTimezone* localZone() {
    const QByteArray id = QTimeZone::systemTimeZoneId();
    ICalTimezone* zone = id.isEmpty() ? nullptr : i_cal_timezone_get_builtin_timezone(id.constData());
    return zone ? zone : i_cal_timezone_get_utc_timezone();
}

// Takes ownership of `time`. A date reads as its midnight in the local zone.
std::optional<QDateTime> moment(ICalTime* time, ICalTimezone* fallbackZone) {
    if (!time) return std::nullopt;
    std::optional<QDateTime> result;
    if (!i_cal_time_is_null_time(time) && i_cal_time_is_valid_time(time)) {
        if (i_cal_time_is_date(time)) {
            const QDate date(i_cal_time_get_year(time), i_cal_time_get_month(time), i_cal_time_get_day(time));
            if (date.isValid()) result = QDateTime(date, QTime(0, 0), QTimeZone::systemTimeZone());
        } else {
            ICalTimezone* zone = i_cal_time_get_timezone(time);
            const time_t seconds = i_cal_time_as_timet_with_zone(time, zone ? zone : fallbackZone);
            result = QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc());
        }
    }
    g_object_unref(time);
    return result;
}

// A moment in the user's own zone, so that it is kept with its TZID; in UTC when the
// zone is not one the library knows.
ICalTime* icalMoment(const QDateTime& when) {
    ICalTimezone* zone = localZone();
    if (zone == i_cal_timezone_get_utc_timezone())
        return i_cal_time_new_from_timet_with_zone(time_t(when.toSecsSinceEpoch()), FALSE, zone);
    const QDateTime local = when.toTimeZone(QTimeZone::systemTimeZone());
    ICalTime* time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, local.date().year(), local.date().month(), local.date().day());
    i_cal_time_set_time(time, local.time().hour(), local.time().minute(), local.time().second());
    i_cal_time_set_timezone(time, zone);
    return time;
}

// Names the user's zone on the `kind` time of `component`, which the library may leave out.
void nameZone(ICalComponent* component, ICalPropertyKind kind) {
    ICalTimezone* zone = localZone();
    if (zone == i_cal_timezone_get_utc_timezone()) return;
    ICalProperty* property = i_cal_component_get_first_property(component, kind);
    if (!property) return;
    GObjectRef<ICalProperty> owned(property);
    i_cal_property_set_parameter_from_string(property, "TZID", i_cal_timezone_get_tzid(zone));
}

// A display alarm `lead` before the item's start (its DTSTART), as the desktop's reminder
// service shows it.
ICalComponent* displayAlarm(const QString& title, std::chrono::seconds lead) {
    ECalComponentAlarm* alarm = e_cal_component_alarm_new();
    e_cal_component_alarm_set_action(alarm, E_CAL_COMPONENT_ALARM_DISPLAY);
    e_cal_component_alarm_take_description(alarm, e_cal_component_text_new(utf8(title).constData(), nullptr));
    GObjectRef<ICalDuration> before(i_cal_duration_new_from_int(-int(lead.count())));
    e_cal_component_alarm_take_trigger(
        alarm, e_cal_component_alarm_trigger_new_relative(E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_START, before.get()));
    ICalComponent* component = e_cal_component_alarm_get_as_component(alarm);
    e_cal_component_alarm_free(alarm);
    return component;
}

ICalTime* icalDate(const QDate& date) {
    ICalTime* time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, date.year(), date.month(), date.day());
    i_cal_time_set_is_date(time, TRUE);
    return time;
}

// A property made of a date; the property keeps its own copy of the value.
ICalProperty* dateProperty(ICalProperty* (*make)(ICalTime*), const QDate& date) {
    ICalTime* time = icalDate(date);
    ICalProperty* property = make(time);
    g_object_unref(time);
    return property;
}

// --- Calendar items ------------------------------------------------------------------------

CalendarEvent eventOf(ICalComponent* component, ICalTime* start, ICalTime* end, const QString& calendar) {
    CalendarEvent event;
    event.id = text(i_cal_component_get_uid(component));
    event.title = text(i_cal_component_get_summary(component));
    event.location = text(i_cal_component_get_location(component));
    event.calendar = calendar;
    event.allDay = start && i_cal_time_is_date(start);
    ICalTimezone* zone = localZone();
    event.start = moment(start, zone).value_or(QDateTime());
    event.end = moment(end, zone).value_or(QDateTime());
    if (!event.end.isValid() && event.start.isValid()) event.end = event.allDay ? event.start.addDays(1) : event.start;
    return event;
}

struct Gathered {
    QList<CalendarEvent> events;
    QString calendar;
    QDateTime from;
    QDateTime to;
    // Occurrences of the component being expanded.
    qsizetype ofThisEvent = 0;
};

gboolean gatherOccurrence(ICalComponent* component, ICalTime* start, ICalTime* end, gpointer data, GCancellable*,
                          GError**) {
    auto& gathered = *static_cast<Gathered*>(data);
    // The callback lends the times; `eventOf` takes what it is given.
    CalendarEvent event = eventOf(component, start ? i_cal_time_clone(start) : nullptr,
                                  end ? i_cal_time_clone(end) : nullptr, gathered.calendar);
    if (event.start.isValid() && event.start < gathered.to &&
        (event.end > gathered.from || event.start >= gathered.from)) {
        gathered.events.append(std::move(event));
        ++gathered.ofThisEvent;
    }
    return gathered.ofThisEvent < kOccurrencesPerEvent && gathered.events.size() < kGatheredEvents;
}

// --- Bounded expansion of repeating events ------------------------------------------------

qint64 periodSeconds(ICalRecurrenceFrequency frequency) {
    switch (frequency) {
    case I_CAL_SECONDLY_RECURRENCE: return 1;
    case I_CAL_MINUTELY_RECURRENCE: return 60;
    case I_CAL_HOURLY_RECURRENCE: return 3600;
    case I_CAL_DAILY_RECURRENCE: return 86400;
    case I_CAL_WEEKLY_RECURRENCE: return 7 * 86400;
    case I_CAL_MONTHLY_RECURRENCE: return 2629746;
    case I_CAL_YEARLY_RECURRENCE: return 31556952;
    default: return 0;
    }
}

qint64 listed(GArray* values) {
    if (!values) return 0;
    qint64 count = 0;
    for (guint i = 0; i < values->len; ++i)
        if (g_array_index(values, gshort, i) != I_CAL_RECURRENCE_ARRAY_MAX) ++count;
    g_array_unref(values);
    return count;
}

// How many occurrences a period of the rule may give, at most: its BY lists multiplied.
qint64 occurrencesPerPeriod(ICalRecurrence* rule) {
    qint64 product = 1;
    for (GArray* values : {i_cal_recurrence_get_by_second_array(rule), i_cal_recurrence_get_by_minute_array(rule),
                           i_cal_recurrence_get_by_hour_array(rule), i_cal_recurrence_get_by_day_array(rule),
                           i_cal_recurrence_get_by_month_day_array(rule), i_cal_recurrence_get_by_year_day_array(rule),
                           i_cal_recurrence_get_by_week_no_array(rule), i_cal_recurrence_get_by_month_array(rule)})
        product = std::min<qint64>(product * std::max<qint64>(1, listed(values)), kExpansionSteps + 1);
    return product;
}

// The seconds of `kind` of `component` with its TZID resolved by the server; none when absent.
std::optional<qint64> instant(ECalClient* client, ICalComponent* component, ICalPropertyKind kind, Call& call) {
    ICalProperty* property = i_cal_component_get_first_property(component, kind);
    if (!property) return std::nullopt;
    GObjectRef<ICalProperty> owned(property);
    GObjectRef<ICalValue> value(i_cal_property_get_value(property));
    if (!value) return std::nullopt;
    GObjectRef<ICalTime> time(i_cal_value_get_datetime(value.get()));
    if (!time || i_cal_time_is_null_time(time.get())) return std::nullopt;
    ICalTimezone* zone = i_cal_time_is_utc(time.get()) ? i_cal_timezone_get_utc_timezone() : nullptr;
    if (!zone) {
        gchar* tzid = i_cal_property_get_parameter_as_string(property, "TZID");
        if (tzid) zone = e_cal_client_tzlookup_cb(tzid, client, call.cancellable, nullptr);
        g_free(tzid);
    }
    return qint64(i_cal_time_as_timet_with_zone(time.get(), zone ? zone : localZone()));
}

// Moves the first occurrence of `component` (a copy) forward by whole periods of each of its
// rules, to just before the window, so that expanding it steps through the window and not
// through every occurrence since it began. The set of occurrences in the window is kept:
// only rules without a count are moved, by a multiple of every rule's period, in the
// event's own wall time. Answers whether every rule now reaches the window's end, and gives
// a year of occurrences, within `kExpansionSteps`.
bool bringNearWindow(ECalClient* client, ICalComponent* component, qint64 windowStart, qint64 windowEnd, Call& call) {
    const std::optional<qint64> start = instant(client, component, I_CAL_DTSTART_PROPERTY, call);
    if (!start) return true;
    const qint64 length =
        std::max<qint64>(0, instant(client, component, I_CAL_DTEND_PROPERTY, call).value_or(*start) - *start);
    struct Rule {
        qint64 period = 0;
        qint64 perPeriod = 1;
        bool counted = false;
    };
    QList<Rule> rules;
    for (ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_RRULE_PROPERTY); property;
         property = i_cal_component_get_next_property(component, I_CAL_RRULE_PROPERTY)) {
        GObjectRef<ICalProperty> owned(property);
        GObjectRef<ICalRecurrence> rule(i_cal_property_get_rrule(property));
        if (!rule) continue;
        const qint64 interval = std::max<qint64>(1, i_cal_recurrence_get_interval(rule.get()));
        rules.append({periodSeconds(i_cal_recurrence_get_freq(rule.get())) * interval, occurrencesPerPeriod(rule.get()),
                      i_cal_recurrence_get_count(rule.get()) > 0});
    }
    // Moved in wall time, an occurrence may land an hour off across a change of daylight
    // saving time: it stays that and a period before the window.
    constexpr qint64 kDaylightShift = 3600;
    qint64 shift = 0;
    const bool movable = std::ranges::all_of(
        rules, [](const Rule& rule) { return !rule.counted && rule.period > 0 && rule.period <= 7 * 86400; });
    qint64 step = 1;
    for (const Rule& rule : rules) step = std::lcm(step, std::max<qint64>(1, rule.period));
    const qint64 slack = length + step + kDaylightShift;
    if (movable && !rules.isEmpty() && windowStart - slack > *start)
        shift = (windowStart - slack - *start) / step * step;
    ICalProperty* first = i_cal_component_get_first_property(component, I_CAL_DTSTART_PROPERTY);
    GObjectRef<ICalProperty> ownedFirst(first);
    GObjectRef<ICalTime> firstTime(first ? i_cal_property_get_dtstart(first) : nullptr);
    if (shift > 0 && firstTime && (!i_cal_time_is_date(firstTime.get()) || shift % 86400 == 0)) {
        const auto moved = [shift](ICalTime* time) {
            i_cal_time_adjust(time, int(shift / 86400), 0, 0, int(shift % 86400));
        };
        moved(firstTime.get());
        i_cal_property_set_dtstart(first, firstTime.get());
        if (ICalProperty* last = i_cal_component_get_first_property(component, I_CAL_DTEND_PROPERTY)) {
            GObjectRef<ICalProperty> ownedLast(last);
            GObjectRef<ICalTime> lastTime(i_cal_property_get_dtend(last));
            if (lastTime) {
                moved(lastTime.get());
                i_cal_property_set_dtend(last, lastTime.get());
            }
        }
    } else {
        shift = 0;
    }
    for (const Rule& rule : rules) {
        if (rule.period <= 0) continue;
        // The library expands a year at a time before it hands out the first occurrence.
        if (periodSeconds(I_CAL_YEARLY_RECURRENCE) / rule.period > kExpansionSteps / rule.perPeriod) return false;
        const qint64 periods = std::max<qint64>(0, windowEnd - (*start + shift)) / rule.period + 2;
        if (periods > kExpansionSteps / rule.perPeriod) return false;
    }
    return true;
}

// The component a calendar, task or memo list holds under `id`; none when it cannot be read.
GObjectRef<ICalComponent> componentWithID(ECalClient* client, const QString& id, Call& call) {
    ICalComponent* component = nullptr;
    ErrorRef error;
    const QByteArray uid = utf8(id);
    if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, &component, call.cancellable, error.out()))
        return GObjectRef<ICalComponent>();
    return GObjectRef<ICalComponent>(component);
}

std::optional<CalendarEvent> readEvent(ECalClient* client, const QString& id, const QString& calendar, Call& call) {
    const GObjectRef<ICalComponent> owned = componentWithID(client, id, call);
    if (!owned) return std::nullopt;
    ICalComponent* component = owned.get();
    return eventOf(component, i_cal_component_get_dtstart(component), i_cal_component_get_dtend(component), calendar);
}

std::optional<Reminder> readReminder(ECalClient* client, const QString& id, const QString& list, Call& call) {
    const GObjectRef<ICalComponent> owned = componentWithID(client, id, call);
    if (!owned) return std::nullopt;
    ICalComponent* component = owned.get();
    Reminder reminder;
    reminder.id = text(i_cal_component_get_uid(component));
    reminder.title = text(i_cal_component_get_summary(component));
    reminder.notes = text(i_cal_component_get_description(component));
    reminder.due = moment(i_cal_component_get_due(component), localZone());
    reminder.list = list;
    return reminder;
}

std::optional<QDateTime> lastModified(ICalComponent* component) {
    ICalProperty* property = i_cal_component_get_first_property(component, I_CAL_LASTMODIFIED_PROPERTY);
    if (!property) return std::nullopt;
    GObjectRef<ICalProperty> owned(property);
    return moment(i_cal_property_get_lastmodified(property), i_cal_timezone_get_utc_timezone());
}

Note noteOf(ICalComponent* component, const QString& list) {
    Note note;
    note.id = text(i_cal_component_get_uid(component));
    note.title = text(i_cal_component_get_summary(component));
    note.body = text(i_cal_component_get_description(component));
    note.modified = lastModified(component);
    note.list = list;
    return note;
}

std::optional<Note> readNote(ECalClient* client, const QString& id, const QString& list, Call& call) {
    const GObjectRef<ICalComponent> component = componentWithID(client, id, call);
    if (!component) return std::nullopt;
    return noteOf(component.get(), list);
}

// The memo query: each word in the title or the text. The words are the caller's, so
// each is written as an s-expression string by the library's own encoder.
QByteArray noteQuery(const QStringList& words) {
    GString* query = g_string_new("(and #t");
    for (const QString& word : words) {
        const QByteArray bytes = utf8(word);
        g_string_append(query, " (or (contains? \"summary\" ");
        e_sexp_encode_string(query, bytes.constData());
        g_string_append(query, ") (contains? \"description\" ");
        e_sexp_encode_string(query, bytes.constData());
        g_string_append(query, "))");
    }
    g_string_append_c(query, ')');
    QByteArray result(query->str, qsizetype(query->len));
    g_string_free(query, TRUE);
    return result;
}

// --- Writing ---------------------------------------------------------------------------------

// Writes `component` to the default list of `store` and reads it back by its id.
template <typename Item, typename Read>
std::expected<PersonalCreation<Item>, PersonalDataError> writeComponent(PersonalStore store, ECalClientSourceType type,
                                                                        ICalComponent* component, Call& call,
                                                                        Read read) {
    ESource* source = nullptr;
    switch (type) {
    case E_CAL_CLIENT_SOURCE_TYPE_EVENTS: source = e_source_registry_ref_default_calendar(call.registry); break;
    case E_CAL_CLIENT_SOURCE_TYPE_TASKS: source = e_source_registry_ref_default_task_list(call.registry); break;
    default: source = e_source_registry_ref_default_memo_list(call.registry); break;
    }
    if (!source) return std::unexpected(PersonalDataError{store, Kind::noDefault, false, {}});
    GObjectRef<ESource> ownedSource(source);
    const QString list = text(e_source_get_display_name(source));
    std::optional<PersonalDataError> failure;
    GObjectRef<ECalClient> client(connectCalendar(source, type, store, call, failure));
    if (!client) return std::unexpected(*failure);

    // The server keeps the zone the item's times name, so every reader resolves them alike.
    if (ICalTimezone* zone = localZone(); zone != i_cal_timezone_get_utc_timezone()) {
        ErrorRef zoneError;
        if (!e_cal_client_add_timezone_sync(client.get(), zone, call.cancellable, zoneError.out()))
            return std::unexpected(errorFor(store, call, zoneError, Kind::failed));
    }
    gchar* createdUid = nullptr;
    ErrorRef error;
    call.writeSent = true;
    if (!e_cal_client_create_object_sync(client.get(), component, E_CAL_OPERATION_FLAG_NONE, &createdUid,
                                         call.cancellable, error.out())) {
        PersonalDataError written = errorFor(store, call, error, Kind::failed);
        // An answered refusal wrote nothing; only a call cut short may have.
        written.mayHaveChanged = written.kind != Kind::failed;
        return std::unexpected(written);
    }
    PersonalCreation<Item> creation;
    creation.id = createdUid ? text(createdUid) : text(i_cal_component_get_uid(component));
    g_free(createdUid);
    creation.list = list;
    creation.readBack = read(client.get(), creation.id, list, call);
    return creation;
}

ICalComponent* newComponent(ICalComponentKind kind, const QString& title) {
    ICalComponent* component = i_cal_component_new(kind);
    gchar* uid = e_util_generate_uid();
    i_cal_component_set_uid(component, uid);
    g_free(uid);
    i_cal_component_set_summary(component, utf8(title).constData());
    return component;
}

// --- Reading --------------------------------------------------------------------------------

QByteArray isoMoment(const QDateTime& moment) {
    gchar* text = isodate_from_time_t(time_t(moment.toSecsSinceEpoch()));
    QByteArray bytes(text);
    g_free(text);
    return bytes;
}

// The single events that meet the window, by the server's time-range query; a repeating
// event is never expanded there, where no bound reaches it.
QByteArray singlesQuery(const QDateTime& from, const QDateTime& to) {
    return "(and (not (has-recurrences?)) (occur-in-time-range? (make-time \"" + isoMoment(from) + "\") (make-time \"" +
           isoMoment(to) + "\")))";
}

using Components = std::unique_ptr<GSList, decltype([](GSList* list) { g_slist_free_full(list, g_object_unref); })>;

// The objects of `query`; an answer the server did not give whole is a failure.
std::expected<Components, PersonalDataError> objects(ECalClient* client, const QByteArray& query, PersonalStore store,
                                                     Call& call) {
    GSList* found = nullptr;
    ErrorRef error;
    if (!e_cal_client_get_object_list_as_comps_sync(client, query.constData(), &found, call.cancellable, error.out())) {
        g_slist_free_full(found, g_object_unref);
        return std::unexpected(errorFor(store, call, error, Kind::failed));
    }
    return Components(found);
}

ICalTime* windowEdge(const QDateTime& moment) {
    return i_cal_time_new_from_timet_with_zone(time_t(moment.toSecsSinceEpoch()), FALSE,
                                               i_cal_timezone_get_utc_timezone());
}

// Expands `component` into `gathered` within the window; false when the library failed.
bool expand(ECalClient* client, ICalComponent* component, Gathered& gathered, Call& call) {
    GObjectRef<ICalTime> from(windowEdge(gathered.from));
    GObjectRef<ICalTime> to(windowEdge(gathered.to));
    gathered.ofThisEvent = 0;
    ErrorRef error;
    const gboolean done = e_cal_recur_generate_instances_sync(component, from.get(), to.get(), gatherOccurrence,
                                                              &gathered, e_cal_client_tzlookup_cb, client, localZone(),
                                                              call.cancellable, error.out());
    return done || !error.error;
}

// Drops the occurrences of the repeating event `uid` that the calendar keeps as detached
// instances of their own (moved or changed): those come with the single events.
std::optional<PersonalDataError> withoutDetached(ECalClient* client, const QString& uid, Gathered& gathered,
                                                 qsizetype firstOfEvent, Call& call) {
    GSList* found = nullptr;
    ErrorRef error;
    const QByteArray id = utf8(uid);
    if (!e_cal_client_get_objects_for_uid_sync(client, id.constData(), &found, call.cancellable, error.out()))
        return errorFor(PersonalStore::calendar, call, error, Kind::failed);
    const Components owned(found);
    QList<qint64> detached;
    for (GSList* each = found; each; each = each->next) {
        ICalComponent* component = e_cal_component_get_icalcomponent(E_CAL_COMPONENT(each->data));
        if (auto moment = instant(client, component, I_CAL_RECURRENCEID_PROPERTY, call)) detached.append(*moment);
    }
    if (detached.isEmpty()) return std::nullopt;
    for (qsizetype i = gathered.events.size() - 1; i >= firstOfEvent; --i)
        if (detached.contains(gathered.events[i].start.toSecsSinceEpoch())) gathered.events.removeAt(i);
    return std::nullopt;
}

std::expected<QList<CalendarEvent>, PersonalDataError> readEvents(const QDateTime& from, const QDateTime& to,
                                                                  Call& call) {
    const PersonalStore store = PersonalStore::calendar;
    const SourceList sources(e_source_registry_list_enabled(call.registry, E_SOURCE_EXTENSION_CALENDAR));
    Gathered gathered{{}, {}, from, to};
    std::optional<PersonalDataError> failure;
    bool anyOpened = false;
    const auto cutShort = [&](PersonalDataError error) {
        if (g_cancellable_is_cancelled(call.cancellable)) return timedOut(store, call);
        // It opened, so it is there: a server that went while it answered failed the read.
        if (error.kind == Kind::unreachable) error.kind = Kind::failed;
        return error;
    };
    for (GList* item = sources.list; item; item = item->next) {
        auto* source = static_cast<ESource*>(item->data);
        ErrorRef error;
        GObjectRef<ECalClient> client(E_CAL_CLIENT(e_cal_client_connect_sync(
            source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, kNoConnectionWait, call.cancellable, error.out())));
        if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
        if (!client) {
            PersonalDataError refused = errorFor(store, call, error, Kind::failed);
            // The calendar server itself gone (killed while it answered): a day told without
            // the calendars it serves would be told wrong.
            if (refused.kind == Kind::unreachable) {
                qCWarning(lcPersonalData, "event=calendar_server_gone opened_before=%d", int(anyOpened));
                if (anyOpened) refused.kind = Kind::failed;
                return std::unexpected(refused);
            }
            // One calendar whose own backend will not open leaves the others to be read.
            qCWarning(lcPersonalData, "event=calendar_skipped error_chars=%lld", qint64(refused.detail.size()));
            refused.kind = Kind::unreachable;
            failure = refused;
            continue;
        }
        anyOpened = true;
        e_cal_client_set_default_timezone(client.get(), localZone());
        gathered.calendar = text(e_source_get_display_name(source));
        // From here a calendar that opened and did not answer whole fails the read: a day
        // told without it would be told wrong.
        qCInfo(lcPersonalData, "event=calendar_asked");
        auto singles = objects(client.get(), singlesQuery(from, to), store, call);
        if (!singles) return std::unexpected(cutShort(singles.error()));
        auto repeating = objects(client.get(), "(has-recurrences?)", store, call);
        if (!repeating) return std::unexpected(cutShort(repeating.error()));
        for (GSList* each = singles->get(); each; each = each->next) {
            if (!expand(client.get(), e_cal_component_get_icalcomponent(E_CAL_COMPONENT(each->data)), gathered, call))
                return std::unexpected(cutShort({store, Kind::failed, false, {}}));
        }
        for (GSList* each = repeating->get(); each; each = each->next) {
            GObjectRef<ICalComponent> copy(
                i_cal_component_clone(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(each->data))));
            if (!bringNearWindow(client.get(), copy.get(), from.toSecsSinceEpoch(), to.toSecsSinceEpoch(), call)) {
                qCWarning(lcPersonalData, "event=recurrence_too_dense");
                return std::unexpected(PersonalDataError{store, Kind::incomplete, false, {}});
            }
            const qsizetype firstOfEvent = gathered.events.size();
            if (!expand(client.get(), copy.get(), gathered, call))
                return std::unexpected(cutShort({store, Kind::failed, false, {}}));
            if (gathered.events.size() > firstOfEvent) {
                if (auto detachedFailure = withoutDetached(client.get(), text(i_cal_component_get_uid(copy.get())),
                                                           gathered, firstOfEvent, call))
                    return std::unexpected(cutShort(*detachedFailure));
            }
            if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
        }
        qCInfo(lcPersonalData, "event=calendar_read occurrences=%lld", qint64(gathered.events.size()));
    }
    if (!anyOpened && failure) return std::unexpected(*failure);
    std::ranges::stable_sort(gathered.events, [](const CalendarEvent& a, const CalendarEvent& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.title < b.title;
    });
    if (gathered.events.size() > PersonalDataStore::maximumEvents)
        gathered.events.resize(PersonalDataStore::maximumEvents);
    return gathered.events;
}

std::expected<QList<Note>, PersonalDataError> readNotes(const QStringList& words, Call& call) {
    const PersonalStore store = PersonalStore::memoList;
    const SourceList sources(e_source_registry_list_enabled(call.registry, E_SOURCE_EXTENSION_MEMO_LIST));
    const QByteArray query = noteQuery(words);
    QList<Note> notes;
    std::optional<PersonalDataError> failure;
    bool anyRead = false;
    for (GList* item = sources.list; item; item = item->next) {
        auto* source = static_cast<ESource*>(item->data);
        GObjectRef<ECalClient> client(connectCalendar(source, E_CAL_CLIENT_SOURCE_TYPE_MEMOS, store, call, failure));
        if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
        if (!client) continue;
        GSList* found = nullptr;
        ErrorRef error;
        if (!e_cal_client_get_object_list_as_comps_sync(client.get(), query.constData(), &found, call.cancellable,
                                                        error.out())) {
            failure = errorFor(store, call, error, Kind::failed);
            if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
            continue;
        }
        anyRead = true;
        const QString list = text(e_source_get_display_name(source));
        for (GSList* each = found; each; each = each->next)
            notes.append(noteOf(e_cal_component_get_icalcomponent(E_CAL_COMPONENT(each->data)), list));
        g_slist_free_full(found, g_object_unref);
    }
    if (!anyRead && failure) return std::unexpected(*failure);
    std::ranges::stable_sort(notes, [](const Note& a, const Note& b) {
        return a.modified.value_or(QDateTime()) > b.modified.value_or(QDateTime());
    });
    if (notes.size() > PersonalDataStore::maximumNotes) notes.resize(PersonalDataStore::maximumNotes);
    return notes;
}

std::expected<QList<Contact>, PersonalDataError> readContacts(const QString& name, Call& call) {
    const PersonalStore store = PersonalStore::addressBook;
    const SourceList sources(e_source_registry_list_enabled(call.registry, E_SOURCE_EXTENSION_ADDRESS_BOOK));
    // The library writes the query, quoting the name itself.
    EBookQuery* test = e_book_query_field_test(E_CONTACT_FULL_NAME, E_BOOK_QUERY_CONTAINS, utf8(name).constData());
    gchar* query = e_book_query_to_string(test);
    e_book_query_unref(test);
    const QByteArray sexp(query);
    g_free(query);

    QList<Contact> contacts;
    std::optional<PersonalDataError> failure;
    bool anyRead = false;
    for (GList* item = sources.list; item && contacts.size() < PersonalDataStore::maximumContacts; item = item->next) {
        auto* source = static_cast<ESource*>(item->data);
        ErrorRef error;
        EClient* opened = e_book_client_connect_sync(source, kNoConnectionWait, call.cancellable, error.out());
        if (!opened) {
            failure = errorFor(store, call, error, Kind::unreachable);
            if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
            continue;
        }
        GObjectRef<EBookClient> client(E_BOOK_CLIENT(opened));
        GSList* found = nullptr;
        if (!e_book_client_get_contacts_sync(client.get(), sexp.constData(), &found, call.cancellable, error.out())) {
            failure = errorFor(store, call, error, Kind::failed);
            if (g_cancellable_is_cancelled(call.cancellable)) return std::unexpected(timedOut(store, call));
            continue;
        }
        anyRead = true;
        const QString book = text(e_source_get_display_name(source));
        for (GSList* each = found; each && contacts.size() < PersonalDataStore::maximumContacts; each = each->next) {
            // The card's text as the server sent it, unparsed by the library until asked.
            gchar* card = e_vcard_to_string(E_VCARD(each->data), EVC_FORMAT_VCARD_30);
            VCardFields read = readVCardFields(card ? std::string_view(card) : std::string_view(),
                                               PersonalDataStore::maximumContactValues);
            g_free(card);
            contacts.append({std::move(read.uid), std::move(read.name), std::move(read.phones), std::move(read.emails),
                             book, read.phonesLeftOut, read.emailsLeftOut});
        }
        g_slist_free_full(found, g_object_unref);
    }
    if (!anyRead && failure) return std::unexpected(*failure);
    return contacts;
}

// The call's shared state between the store's thread, the bound's timer and the awaiting
// task: whichever settles first answers.
template <typename T>
struct Pending {
    QPromise<std::expected<T, PersonalDataError>> promise;
    Call call;
    PersonalStore store = PersonalStore::calendar;
    std::atomic<bool> settled = false;

    Pending() { call.cancellable = g_cancellable_new(); }
    ~Pending() {
        // A call dropped unanswered at shutdown still ends its future.
        settle(std::unexpected(PersonalDataError{store, Kind::unreachable, call.writeSent.load(), {}}));
        g_object_unref(call.cancellable);
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    void settle(std::expected<T, PersonalDataError> answer) {
        if (settled.exchange(true)) return;
        promise.addResult(std::move(answer));
        promise.finish();
    }
};

// A thread that takes its lane's calls one at a time, with a main context and a registry
// of its own.
struct Worker {
    GMainContext* context = g_main_context_new();
    // The worker's thread only.
    ESourceRegistry* registry = nullptr;
    // Under the lane's mutex: the call it runs, and whether it was left to that call.
    GCancellable* running = nullptr;
    bool abandoned = false;
    std::promise<void> ended;

    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { g_main_context_unref(context); }
};

struct Job {
    // The call's own, held by `run` and `refuse`.
    GCancellable* cancellable = nullptr;
    std::function<void(Worker&)> run;
    // Answers the call unreachable: the store went before the call ran.
    std::function<void()> refuse;
};

}  // namespace edsStore
}  // namespace

struct EdsPersonalDataStore::Lane {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<edsStore::Job> jobs;
    std::vector<std::shared_ptr<edsStore::Worker>> workers;
    bool stopping = false;

    // A new worker on `lane`; under its mutex.
    static void addWorker(const std::shared_ptr<Lane>& lane) {
        auto worker = std::make_shared<edsStore::Worker>();
        lane->workers.push_back(worker);
        std::thread([lane, worker] { lane->serve(*worker); }).detach();
    }

    void serve(edsStore::Worker& worker) {
        // The clients made here take this context as their own, never the main thread's.
        g_main_context_push_thread_default(worker.context);
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || worker.abandoned || !jobs.empty(); });
            if (stopping || worker.abandoned) break;
            edsStore::Job job = std::move(jobs.front());
            jobs.pop_front();
            worker.running = job.cancellable;
            lock.unlock();
            job.run(worker);
            job = {};
            // What the clients queued on the context meanwhile.
            while (g_main_context_iteration(worker.context, FALSE)) {}
            lock.lock();
            worker.running = nullptr;
        }
        std::erase_if(workers, [&](const auto& each) { return each.get() == &worker; });
        lock.unlock();
        if (worker.registry) g_object_unref(worker.registry);
        worker.registry = nullptr;
        g_main_context_pop_thread_default(worker.context);
        worker.ended.set_value();
    }

    // The call holding `cancellable` overran: its worker is left to it, and a fresh one
    // takes the calls queued behind it.
    static void abandon(const std::shared_ptr<Lane>& lane, GCancellable* cancellable) {
        const std::lock_guard lock(lane->mutex);
        if (lane->stopping) return;
        for (const auto& worker : lane->workers) {
            if (worker->running != cancellable || worker->abandoned) continue;
            worker->abandoned = true;
            qCWarning(lcPersonalData, "event=call_abandoned");
            addWorker(lane);
            return;
        }
    }
};

EdsPersonalDataStore::EdsPersonalDataStore() {
    for (auto& lane : m_lanes) {
        lane = std::make_shared<Lane>();
        const std::lock_guard lock(lane->mutex);
        Lane::addWorker(lane);
    }
}

EdsPersonalDataStore::~EdsPersonalDataStore() {
    // Nothing waits for an answer any more: the calls in flight end now, the queued ones at once.
    std::vector<std::future<void>> ending;
    for (const auto& lane : m_lanes) {
        std::deque<edsStore::Job> queued;
        {
            const std::lock_guard lock(lane->mutex);
            lane->stopping = true;
            queued.swap(lane->jobs);
            for (const auto& worker : lane->workers) {
                if (worker->running) g_cancellable_cancel(worker->running);
                if (!worker->abandoned) ending.push_back(worker->ended.get_future());
            }
        }
        lane->wake.notify_all();
        for (edsStore::Job& job : queued) job.refuse();
    }
    // A worker whose call ignores its cancellable is left to end by itself, as an
    // abandoned one is.
    for (std::future<void>& worker : ending) worker.wait_for(callBound);
}

template <typename T>
PersonalDataStore::Answer<T> EdsPersonalDataStore::onWorker(
    PersonalStore store, std::function<std::expected<T, PersonalDataError>(Call&)> job) {
    auto pending = std::make_shared<edsStore::Pending<T>>();
    pending->store = store;
    pending->promise.start();
    QFuture<std::expected<T, PersonalDataError>> future = pending->promise.future();
    const std::shared_ptr<Lane> lane = m_lanes[std::size_t(store)];
    edsStore::Job queued;
    queued.cancellable = pending->call.cancellable;
    queued.refuse = [pending] {
        pending->settle(std::unexpected(PersonalDataError{pending->store, PersonalDataError::Kind::unreachable}));
    };
    queued.run = [pending, job = std::move(job)](edsStore::Worker& worker) {
        if (pending->settled.load()) return;
        if (auto absent = edsStore::registryPresence(pending->store, pending->call)) {
            pending->settle(std::unexpected(*absent));
            return;
        }
        // Made once a worker: the registry follows its bus name, so a server that restarts is
        // seen again.
        if (!worker.registry) {
            edsStore::ErrorRef error;
            worker.registry = e_source_registry_new_sync(pending->call.cancellable, error.out());
            if (!worker.registry) {
                pending->settle(std::unexpected(
                    edsStore::errorFor(pending->store, pending->call, error, PersonalDataError::Kind::unreachable)));
                return;
            }
        }
        pending->call.registry = worker.registry;
        pending->settle(job(pending->call));
    };
    {
        const std::lock_guard lock(lane->mutex);
        if (lane->stopping) {
            queued.refuse();
        } else {
            lane->jobs.push_back(std::move(queued));
        }
    }
    lane->wake.notify_one();
    QTimer::singleShot(callBound, [pending, lane] {
        g_cancellable_cancel(pending->call.cancellable);
        pending->settle(std::unexpected(
            PersonalDataError{pending->store, PersonalDataError::Kind::timedOut, pending->call.writeSent.load(), {}}));
        Lane::abandon(lane, pending->call.cancellable);
    });
    auto answer = co_await future;
    if (!answer)
        qCInfo(lcPersonalData, "event=call_failed store=%s kind=%d error_chars=%lld", qUtf8Printable(storeNoun(store)),
               int(answer.error().kind), qint64(answer.error().detail.size()));
    co_return answer;
}

template <typename T>
PersonalDataStore::Answer<PersonalCreation<T>> EdsPersonalDataStore::committedWrite(
    PersonalStore store, Commit commit,
    std::function<std::expected<PersonalCreation<T>, PersonalDataError>(Call&)> job) {
    std::optional<Answer<PersonalCreation<T>>> running;
    const bool sent = commit([&] { running.emplace(onWorker<PersonalCreation<T>>(store, std::move(job))); });
    if (!sent) co_return std::unexpected(PersonalDataError{store, PersonalDataError::Kind::withdrawn});
    co_return co_await *running;
}

PersonalDataStore::Answer<QList<CalendarEvent>> EdsPersonalDataStore::events(QDateTime from, QDateTime to) {
    return onWorker<QList<CalendarEvent>>(PersonalStore::calendar,
                                          [from, to](Call& call) { return edsStore::readEvents(from, to, call); });
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> EdsPersonalDataStore::createEvent(CalendarEvent event,
                                                                                             Commit commit) {
    return committedWrite<CalendarEvent>(PersonalStore::calendar, std::move(commit), [event](Call& call) {
        edsStore::GObjectRef<ICalComponent> component(edsStore::newComponent(I_CAL_VEVENT_COMPONENT, event.title));
        if (event.allDay) {
            const QDate first = event.start.toTimeZone(QTimeZone::systemTimeZone()).date();
            QDate last = event.end.toTimeZone(QTimeZone::systemTimeZone()).date();
            if (last <= first) last = first.addDays(1);
            i_cal_component_take_property(component.get(), edsStore::dateProperty(i_cal_property_new_dtstart, first));
            i_cal_component_take_property(component.get(), edsStore::dateProperty(i_cal_property_new_dtend, last));
        } else {
            ICalTime* start = edsStore::icalMoment(event.start);
            ICalTime* end = edsStore::icalMoment(event.end);
            i_cal_component_set_dtstart(component.get(), start);
            i_cal_component_set_dtend(component.get(), end);
            g_object_unref(start);
            g_object_unref(end);
            edsStore::nameZone(component.get(), I_CAL_DTSTART_PROPERTY);
            edsStore::nameZone(component.get(), I_CAL_DTEND_PROPERTY);
        }
        if (!event.location.isEmpty())
            i_cal_component_set_location(component.get(), edsStore::utf8(event.location).constData());
        i_cal_component_take_component(component.get(), edsStore::displayAlarm(event.title, eventAlarmLead));
        return edsStore::writeComponent<CalendarEvent>(PersonalStore::calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                       component.get(), call, edsStore::readEvent);
    });
}

PersonalDataStore::Answer<PersonalCreation<Reminder>> EdsPersonalDataStore::createReminder(Reminder reminder,
                                                                                           Commit commit) {
    return committedWrite<Reminder>(PersonalStore::taskList, std::move(commit), [reminder](Call& call) {
        edsStore::GObjectRef<ICalComponent> component(edsStore::newComponent(I_CAL_VTODO_COMPONENT, reminder.title));
        if (reminder.due) {
            // The task starts when it is due, and its alarm goes off then.
            ICalTime* start = edsStore::icalMoment(*reminder.due);
            ICalTime* due = edsStore::icalMoment(*reminder.due);
            i_cal_component_set_dtstart(component.get(), start);
            i_cal_component_set_due(component.get(), due);
            g_object_unref(start);
            g_object_unref(due);
            edsStore::nameZone(component.get(), I_CAL_DTSTART_PROPERTY);
            edsStore::nameZone(component.get(), I_CAL_DUE_PROPERTY);
            i_cal_component_take_component(component.get(),
                                           edsStore::displayAlarm(reminder.title, std::chrono::seconds(0)));
        }
        if (!reminder.notes.isEmpty())
            i_cal_component_set_description(component.get(), edsStore::utf8(reminder.notes).constData());
        return edsStore::writeComponent<Reminder>(PersonalStore::taskList, E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                                  component.get(), call, edsStore::readReminder);
    });
}

PersonalDataStore::Answer<PersonalCreation<Note>> EdsPersonalDataStore::createNote(Note note, Commit commit) {
    return committedWrite<Note>(PersonalStore::memoList, std::move(commit), [note](Call& call) {
        edsStore::GObjectRef<ICalComponent> component(edsStore::newComponent(I_CAL_VJOURNAL_COMPONENT, note.title));
        if (!note.body.isEmpty())
            i_cal_component_set_description(component.get(), edsStore::utf8(note.body).constData());
        // Memo lists show a memo under the day it was written.
        i_cal_component_take_property(
            component.get(), edsStore::dateProperty(i_cal_property_new_dtstart, QDateTime::currentDateTime().date()));
        return edsStore::writeComponent<Note>(PersonalStore::memoList, E_CAL_CLIENT_SOURCE_TYPE_MEMOS, component.get(),
                                              call, edsStore::readNote);
    });
}

PersonalDataStore::Answer<QList<Note>> EdsPersonalDataStore::searchNotes(QStringList words) {
    return onWorker<QList<Note>>(PersonalStore::memoList,
                                 [words](Call& call) { return edsStore::readNotes(words, call); });
}

PersonalDataStore::Answer<QList<Contact>> EdsPersonalDataStore::findContacts(QString name) {
    return onWorker<QList<Contact>>(PersonalStore::addressBook,
                                    [name](Call& call) { return edsStore::readContacts(name, call); });
}

}  // namespace qm
