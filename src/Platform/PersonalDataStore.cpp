#include "Platform/PersonalDataStore.h"

namespace qm {

PersonalDataStore::~PersonalDataStore() = default;

QString storeNoun(PersonalStore store) {
    switch (store) {
    case PersonalStore::calendar: return QStringLiteral("calendar");
    case PersonalStore::taskList: return QStringLiteral("task list");
    case PersonalStore::memoList: return QStringLiteral("memo list");
    case PersonalStore::addressBook: return QStringLiteral("address book");
    }
    return QStringLiteral("calendar");
}

QString describe(const PersonalDataError& error) {
    const QString noun = storeNoun(error.store);
    switch (error.kind) {
    case PersonalDataError::Kind::unreachable:
        return QStringLiteral(
                   "Your %1 isn't reachable on this computer: Quillmere reads the desktop's %1s through "
                   "Evolution Data Server.")
            .arg(noun);
    case PersonalDataError::Kind::timedOut:
        return QStringLiteral("Your %1 did not answer within %2 seconds.")
            .arg(noun)
            .arg(PersonalDataStore::callBound.count());
    case PersonalDataError::Kind::noDefault:
        return QStringLiteral("This computer has no default %1 to add to.").arg(noun);
    case PersonalDataError::Kind::failed: return QStringLiteral("Your %1 refused the request.").arg(noun);
    case PersonalDataError::Kind::withdrawn:
        return QStringLiteral("The action was cancelled before it changed this computer.");
    }
    return {};
}

}  // namespace qm
