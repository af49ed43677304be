#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include <QDateTime>
#include <QString>

#include <libecal/libecal.h>

#include "PersonalDataServer/EdsCall.h"
#include "Platform/PersonalDataStore.h"

// What the calendars, task lists and memo lists share: their clients, the user's times and
// alarms in iCalendar, and writing an item to a default list. Any thread; the calls block.
namespace qm::EdsComponentPolicy {

// A client of `source`; none, with `failure` set, when it would not open.
ECalClient* connectCalendar(ESource* source, ECalClientSourceType type, PersonalStore store, EdsCall& call,
                            std::optional<PersonalDataError>& failure);

ICalTimezone* localZone();
// Takes ownership of `time`. A date reads as its midnight in the local zone.
std::optional<QDateTime> moment(ICalTime* time, ICalTimezone* fallbackZone);
// A moment in the user's own zone, so that it is kept with its TZID; in UTC when the
// zone is not one the library knows.
ICalTime* icalMoment(const QDateTime& when);
// Names the user's zone on the `kind` time of `component`, which the library may leave out.
void nameZone(ICalComponent* component, ICalPropertyKind kind);
// A display alarm `lead` before the item's start (its DTSTART), as the desktop's reminder
// service shows it.
ICalComponent* displayAlarm(const QString& title, std::chrono::seconds lead);
// A property made of a date; the property keeps its own copy of the value.
ICalProperty* dateProperty(ICalProperty* (*make)(ICalTime*), const QDate& date);
// The component a calendar, task or memo list holds under `id`; none when it cannot be read.
GObjectRef<ICalComponent> componentWithID(ECalClient* client, const QString& id, EdsCall& call);
ICalComponent* newComponent(ICalComponentKind kind, const QString& title);

// Writes `component` to the default list of `store` and reads it back by its id.
template <typename Item, typename Read>
std::expected<PersonalCreation<Item>, PersonalDataError> writeComponent(PersonalStore store, ECalClientSourceType type,
                                                                        ICalComponent* component, EdsCall& call,
                                                                        Read read) {
    ESource* source = nullptr;
    switch (type) {
    case E_CAL_CLIENT_SOURCE_TYPE_EVENTS: source = e_source_registry_ref_default_calendar(call.registry); break;
    case E_CAL_CLIENT_SOURCE_TYPE_TASKS: source = e_source_registry_ref_default_task_list(call.registry); break;
    default: source = e_source_registry_ref_default_memo_list(call.registry); break;
    }
    if (!source) return std::unexpected(PersonalDataError{store, PersonalDataError::Kind::noDefault, false, {}});
    GObjectRef<ESource> ownedSource(source);
    const QString list = text(e_source_get_display_name(source));
    std::optional<PersonalDataError> failure;
    GObjectRef<ECalClient> client(connectCalendar(source, type, store, call, failure));
    if (!client) return std::unexpected(*failure);

    // The server keeps the zone the item's times name, so every reader resolves them alike.
    if (ICalTimezone* zone = localZone(); zone != i_cal_timezone_get_utc_timezone()) {
        ErrorRef zoneError;
        if (!e_cal_client_add_timezone_sync(client.get(), zone, call.cancellable, zoneError.out()))
            return std::unexpected(errorFor(store, call, zoneError, PersonalDataError::Kind::failed));
    }
    gchar* createdUid = nullptr;
    ErrorRef error;
    call.writeSent = true;
    if (!e_cal_client_create_object_sync(client.get(), component, E_CAL_OPERATION_FLAG_NONE, &createdUid,
                                         call.cancellable, error.out())) {
        PersonalDataError written = errorFor(store, call, error, PersonalDataError::Kind::failed);
        // An answered refusal wrote nothing; only a call cut short may have.
        written.mayHaveChanged = written.kind != PersonalDataError::Kind::failed;
        return std::unexpected(written);
    }
    PersonalCreation<Item> creation;
    creation.id = createdUid ? text(createdUid) : text(i_cal_component_get_uid(component));
    g_free(createdUid);
    creation.list = list;
    creation.readBack = read(client.get(), creation.id, list, call);
    return creation;
}

}  // namespace qm::EdsComponentPolicy
