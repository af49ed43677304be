#include "PersonalDataServer/EdsAddressBook.h"

#include <libebook/libebook.h>

#include "PersonalDataServer/VCardText.h"

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace edsAddressBook {

using Call = EdsCall;
using Kind = PersonalDataError::Kind;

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
        EClient* opened = e_book_client_connect_sync(source, edsNoConnectionWait, call.cancellable, error.out());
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

}  // namespace edsAddressBook
}  // namespace

PersonalDataStore::Answer<QList<Contact>> EdsAddressBook::findContacts(QString name) {
    return m_lane.run<QList<Contact>>(PersonalStore::addressBook,
                                      [name](EdsCall& call) { return edsAddressBook::readContacts(name, call); });
}

}  // namespace qm
