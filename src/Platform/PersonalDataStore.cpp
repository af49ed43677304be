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
    case PersonalDataError::Kind::incomplete:
        return QStringLiteral("Your %1 holds a repeating event too dense to list, so it could not be read whole.")
            .arg(noun);
    }
    return {};
}

QString describeRead(const PersonalDataError& error) {
    const QString noun = storeNoun(error.store);
    QString why;
    switch (error.kind) {
    case PersonalDataError::Kind::unreachable:
        why = QStringLiteral(
                  "it isn't reachable on this computer (Quillmere reads the desktop's %1s through Evolution "
                  "Data Server).")
                  .arg(noun);
        break;
    case PersonalDataError::Kind::timedOut:
        why = QStringLiteral("it did not answer within %1 seconds.").arg(PersonalDataStore::callBound.count());
        break;
    case PersonalDataError::Kind::incomplete:
        why = QStringLiteral("it holds a repeating event too dense to list, so it could not be read whole.");
        break;
    case PersonalDataError::Kind::failed:
    case PersonalDataError::Kind::noDefault:
    case PersonalDataError::Kind::withdrawn: why = QStringLiteral("it did not give its answer whole."); break;
    }
    return QStringLiteral("I couldn't read your %1: %2").arg(noun, why);
}

}  // namespace qm
