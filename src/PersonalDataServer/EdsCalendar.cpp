#include "PersonalDataServer/EdsCalendar.h"

#include <algorithm>
#include <numeric>

#include <QTimeZone>

#include <libecal/libecal.h>

#include "PersonalDataServer/EdsComponentPolicy.h"
#include "PersonalDataServer/EdsPersonalDataStore.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace edsCalendar {

using namespace EdsComponentPolicy;
using Call = EdsCall;
using Kind = PersonalDataError::Kind;
// Only these many occurrences are gathered before sorting, however full a calendar is.
constexpr qsizetype kGatheredEvents = 20 * PersonalDataStore::maximumEvents;
// Occurrences of one repeating event gathered in a window.
constexpr qsizetype kOccurrencesPerEvent = PersonalDataStore::maximumEvents;
// Steps the expansion of one repeating event may take to cross the window: past them the
// day is not read whole.
constexpr qint64 kExpansionSteps = 100'000;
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

std::optional<CalendarEvent> readEvent(ECalClient* client, const QString& id, const QString& calendar, Call& call) {
    const GObjectRef<ICalComponent> owned = componentWithID(client, id, call);
    if (!owned) return std::nullopt;
    ICalComponent* component = owned.get();
    return eventOf(component, i_cal_component_get_dtstart(component), i_cal_component_get_dtend(component), calendar);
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
            source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, edsNoConnectionWait, call.cancellable, error.out())));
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

}  // namespace edsCalendar
}  // namespace

PersonalDataStore::Answer<QList<CalendarEvent>> EdsCalendar::events(QDateTime from, QDateTime to) {
    return m_lane.run<QList<CalendarEvent>>(
        PersonalStore::calendar, [from, to](EdsCall& call) { return edsCalendar::readEvents(from, to, call); });
}

PersonalDataStore::Answer<PersonalCreation<CalendarEvent>> EdsCalendar::createEvent(CalendarEvent event,
                                                                                    PersonalDataStore::Commit commit) {
    return m_lane.write<CalendarEvent>(PersonalStore::calendar, std::move(commit), [event](EdsCall& call) {
        GObjectRef<ICalComponent> component(edsCalendar::newComponent(I_CAL_VEVENT_COMPONENT, event.title));
        if (event.allDay) {
            const QDate first = event.start.toTimeZone(QTimeZone::systemTimeZone()).date();
            QDate last = event.end.toTimeZone(QTimeZone::systemTimeZone()).date();
            if (last <= first) last = first.addDays(1);
            i_cal_component_take_property(component.get(),
                                          edsCalendar::dateProperty(i_cal_property_new_dtstart, first));
            i_cal_component_take_property(component.get(), edsCalendar::dateProperty(i_cal_property_new_dtend, last));
        } else {
            ICalTime* start = edsCalendar::icalMoment(event.start);
            ICalTime* end = edsCalendar::icalMoment(event.end);
            i_cal_component_set_dtstart(component.get(), start);
            i_cal_component_set_dtend(component.get(), end);
            g_object_unref(start);
            g_object_unref(end);
            edsCalendar::nameZone(component.get(), I_CAL_DTSTART_PROPERTY);
            edsCalendar::nameZone(component.get(), I_CAL_DTEND_PROPERTY);
        }
        if (!event.location.isEmpty()) i_cal_component_set_location(component.get(), utf8(event.location).constData());
        i_cal_component_take_component(component.get(),
                                       edsCalendar::displayAlarm(event.title, EdsPersonalDataStore::eventAlarmLead));
        return edsCalendar::writeComponent<CalendarEvent>(PersonalStore::calendar, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                          component.get(), call, edsCalendar::readEvent);
    });
}

}  // namespace qm
