#pragma once

#include "PersonalDataServer/EdsLane.h"
#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's address books: contacts found by part of their name in every enabled book,
// each read from its vCard text. Main thread; the calls on a lane of their own.
class EdsAddressBook {
public:
    PersonalDataStore::Answer<QList<Contact>> findContacts(QString name);

    // Ends the calls in flight and refuses the rest (see `EdsLane::stop`).
    void stop() { m_lane.stop(); }

private:
    EdsLane m_lane;
};

}  // namespace qm
