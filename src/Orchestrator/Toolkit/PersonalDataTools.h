#pragma once

#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

class DesktopToolkit;
class PersonalDataStore;
class ToolRouter;

// The user's calendar, task list, memo list and address book, as the desktop keeps them
// (`ToolkitServices::personalData`): events written and listed by day, reminders and notes
// written, notes searched, contacts found. A write commits inside the call's token and is
// "succeeded" only once the store gave the item back by its id as it was asked for; the
// items' texts are other programs' data, listed one line each. Without a store the tools
// answer that these services are not available. Main thread.
class PersonalDataTools {
public:
    // `toolkit` outlives these tools.
    explicit PersonalDataTools(DesktopToolkit& toolkit);

    void install(ToolRouter& router);

    QCoro::Task<QJsonObject> createReminder(QString title, std::optional<QString> due, std::optional<QString> notes,
                                            EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> createEvent(QString title, QString start, std::optional<QString> end, int durationMinutes,
                                         bool allDay, std::optional<QString> location,
                                         EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> schedule(std::optional<QString> day);
    QCoro::Task<QJsonObject> createNote(std::optional<QString> title, std::optional<QString> body,
                                        EffectCancellationTokenPtr token);
    QCoro::Task<QJsonObject> searchNotes(QString query);
    QCoro::Task<QJsonObject> findContact(QString name);

private:
    PersonalDataStore* store() const;
    QDateTime now() const;

    DesktopToolkit& m_toolkit;
};

}  // namespace qm
