#include "PersonalDataServer/EdsMemoList.h"

#include <algorithm>

#include <libecal/libecal.h>

#include "PersonalDataServer/EdsComponentPolicy.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace edsMemoList {

using namespace EdsComponentPolicy;
using Call = EdsCall;
using Kind = PersonalDataError::Kind;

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

}  // namespace edsMemoList
}  // namespace

PersonalDataStore::Answer<PersonalCreation<Note>> EdsMemoList::createNote(Note note, PersonalDataStore::Commit commit) {
    return m_lane.write<Note>(PersonalStore::memoList, std::move(commit), [note](EdsCall& call) {
        GObjectRef<ICalComponent> component(edsMemoList::newComponent(I_CAL_VJOURNAL_COMPONENT, note.title));
        if (!note.body.isEmpty()) i_cal_component_set_description(component.get(), utf8(note.body).constData());
        // Memo lists show a memo under the day it was written.
        i_cal_component_take_property(component.get(), edsMemoList::dateProperty(i_cal_property_new_dtstart,
                                                                                 QDateTime::currentDateTime().date()));
        return edsMemoList::writeComponent<Note>(PersonalStore::memoList, E_CAL_CLIENT_SOURCE_TYPE_MEMOS,
                                                 component.get(), call, edsMemoList::readNote);
    });
}

PersonalDataStore::Answer<QList<Note>> EdsMemoList::searchNotes(QStringList words) {
    return m_lane.run<QList<Note>>(PersonalStore::memoList,
                                   [words](EdsCall& call) { return edsMemoList::readNotes(words, call); });
}

}  // namespace qm
