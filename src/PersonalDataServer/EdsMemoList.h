#pragma once

#include "PersonalDataServer/EdsLane.h"
#include "Platform/PersonalDataStore.h"

namespace qm {

// The desktop's memo lists: notes searched by their words in every enabled list, newest
// first, and written to the default list. Main thread; the calls on a lane of their own.
class EdsMemoList {
public:
    PersonalDataStore::Answer<PersonalCreation<Note>> createNote(Note note, PersonalDataStore::Commit commit);
    PersonalDataStore::Answer<QList<Note>> searchNotes(QStringList words);

    // Ends the calls in flight and refuses the rest (see `EdsLane::stop`).
    void stop() { m_lane.stop(); }

private:
    EdsLane m_lane;
};

}  // namespace qm
