#include "PersonalDataServer/EdsTaskList.h"

#include <libecal/libecal.h>

#include "PersonalDataServer/EdsComponentPolicy.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace edsTaskList {

using namespace EdsComponentPolicy;
using Call = EdsCall;
using Kind = PersonalDataError::Kind;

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

}  // namespace edsTaskList
}  // namespace

PersonalDataStore::Answer<PersonalCreation<Reminder>> EdsTaskList::createReminder(Reminder reminder,
                                                                                  PersonalDataStore::Commit commit) {
    return m_lane.write<Reminder>(PersonalStore::taskList, std::move(commit), [reminder](EdsCall& call) {
        GObjectRef<ICalComponent> component(edsTaskList::newComponent(I_CAL_VTODO_COMPONENT, reminder.title));
        if (reminder.due) {
            // The task starts when it is due, and its alarm goes off then.
            ICalTime* start = edsTaskList::icalMoment(*reminder.due);
            ICalTime* due = edsTaskList::icalMoment(*reminder.due);
            i_cal_component_set_dtstart(component.get(), start);
            i_cal_component_set_due(component.get(), due);
            g_object_unref(start);
            g_object_unref(due);
            edsTaskList::nameZone(component.get(), I_CAL_DTSTART_PROPERTY);
            edsTaskList::nameZone(component.get(), I_CAL_DUE_PROPERTY);
            i_cal_component_take_component(component.get(),
                                           edsTaskList::displayAlarm(reminder.title, std::chrono::seconds(0)));
        }
        if (!reminder.notes.isEmpty())
            i_cal_component_set_description(component.get(), utf8(reminder.notes).constData());
        return edsTaskList::writeComponent<Reminder>(PersonalStore::taskList, E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                                     component.get(), call, edsTaskList::readReminder);
    });
}

}  // namespace qm
