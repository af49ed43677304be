#include "PersonalDataServer/EdsComponentPolicy.h"

#include <QTimeZone>

namespace qm::EdsComponentPolicy {

using Kind = PersonalDataError::Kind;

namespace {

ICalTime* icalDate(const QDate& date) {
    ICalTime* time = i_cal_time_new_null_time();
    i_cal_time_set_date(time, date.year(), date.month(), date.day());
    i_cal_time_set_is_date(time, TRUE);
    return time;
}

}  // namespace

ECalClient* connectCalendar(ESource* source, ECalClientSourceType type, PersonalStore store, EdsCall& call,
                            std::optional<PersonalDataError>& failure) {
    ErrorRef error;
    EClient* client = e_cal_client_connect_sync(source, type, edsNoConnectionWait, call.cancellable, error.out());
    if (!client) {
        failure = errorFor(store, call, error, Kind::unreachable);
        return nullptr;
    }
    return E_CAL_CLIENT(client);
}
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

// A property made of a date; the property keeps its own copy of the value.
ICalProperty* dateProperty(ICalProperty* (*make)(ICalTime*), const QDate& date) {
    ICalTime* time = icalDate(date);
    ICalProperty* property = make(time);
    g_object_unref(time);
    return property;
}

GObjectRef<ICalComponent> componentWithID(ECalClient* client, const QString& id, EdsCall& call) {
    ICalComponent* component = nullptr;
    ErrorRef error;
    const QByteArray uid = utf8(id);
    if (!e_cal_client_get_object_sync(client, uid.constData(), nullptr, &component, call.cancellable, error.out()))
        return GObjectRef<ICalComponent>();
    return GObjectRef<ICalComponent>(component);
}
ICalComponent* newComponent(ICalComponentKind kind, const QString& title) {
    ICalComponent* component = i_cal_component_new(kind);
    gchar* uid = e_util_generate_uid();
    i_cal_component_set_uid(component, uid);
    g_free(uid);
    i_cal_component_set_summary(component, utf8(title).constData());
    return component;
}
}  // namespace qm::EdsComponentPolicy
