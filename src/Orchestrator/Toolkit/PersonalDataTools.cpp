#include "Orchestrator/Toolkit/PersonalDataTools.h"

#include <cstdlib>

#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Orchestrator/Authority/StrictBinding.h"
#include "Orchestrator/Toolkit/DesktopToolkit.h"
#include "Orchestrator/Toolkit/ToolkitServices.h"
#include "Orchestrator/Tools/OutsideData.h"
#include "Orchestrator/Tools/ToolRouter.h"
#include "Platform/PersonalDataStore.h"

QM_LOGGING_CATEGORY(lcPersonalTools, "toolkit.personal")

namespace qm {

namespace {
// Named, so that these never meet another file's helpers in a unity batch.
namespace personalTools {

using Token = EffectCancellationTokenPtr;

constexpr qint64 kDueToleranceSeconds = 10;
constexpr qint64 kEventToleranceSeconds = 2;
constexpr int kDefaultDurationMinutes = 60;
constexpr int kLongestDurationMinutes = 1440;
constexpr qsizetype kListedNoteCharacters = 300;

std::optional<QString> textArgument(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Present and not only white space.
std::optional<QString> givenText(const QJsonObject& args, const char* key) {
    auto value = textArgument(args, key);
    if (!value || value->trimmed().isEmpty()) return std::nullopt;
    return value;
}

int integerArgument(const QJsonObject& args, const char* key, int fallback) {
    const QJsonValue value = args.value(QLatin1String(key));
    if (!value.isDouble()) return fallback;
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < -1e6 || number > 1e6) return fallback;
    return int(number);
}

bool flagArgument(const QJsonObject& args, const char* key) {
    const QJsonValue value = args.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

QJsonObject refusal(const QString& message) { return {{"error", message}}; }

// A store that answered before anything was written: nothing changed.
QJsonObject notWritten(const PersonalDataError& error) {
    return {{"error", describe(error)}, {"status", "failed"}, {"verified", true}, {"effect_committed", false}};
}

// A write that failed or was cut short after it was sent: it may have landed.
QJsonObject writeOutcome(const PersonalDataError& error, const QString& item) {
    if (error.kind == PersonalDataError::Kind::withdrawn) return DesktopToolkit::cancelledBeforeEffect();
    if (!error.mayHaveChanged) return notWritten(error);
    return DesktopToolkit::uncertainWithFlags(describe(error) +
                                              QStringLiteral(" The %1 may exist; inspect your %2 before "
                                                             "retrying.")
                                                  .arg(item, storeNoun(error.store)));
}

PersonalDataStore::Commit commitInside(const Token& token) {
    return [token](const std::function<void()>& write) { return token->performIfActive(write); };
}

// An item's text on one line, bounded: a title can never start a line of its own in a
// listing, nor fill the answer. A cut is told as `what` ("Event titles") in `cuts`.
QString oneLine(const QString& text, const QString& what, OutsideData::Cuts& cuts,
                qsizetype maximum = OutsideData::itemCharacters) {
    bool cut = false;
    const QString kept = DisplayText::singleLine(OutsideData::cleaned(text, maximum, &cut)).simplified();
    if (cut) cuts.add(QStringLiteral("%1 longer than %2 characters were cut there.").arg(what).arg(maximum));
    return kept;
}

QString localTime(const QDateTime& moment) {
    return moment.toTimeZone(QTimeZone::systemTimeZone()).time().toString(QStringLiteral("HH:mm"));
}

QString localDateTime(const QDateTime& moment) {
    return moment.toTimeZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("yyyy-MM-ddTHH:mm"));
}

QString eventLine(const CalendarEvent& event, OutsideData::Cuts& cuts) {
    QString line =
        event.allDay ? QStringLiteral("all day") : localTime(event.start) + QStringLiteral("–") + localTime(event.end);
    line += QStringLiteral(" — ") + oneLine(event.title, QStringLiteral("Event titles"), cuts);
    const QString location = oneLine(event.location, QStringLiteral("Event places"), cuts);
    if (!location.isEmpty()) line += QStringLiteral(" (") + location + u')';
    return line;
}

QString noteLines(const Note& note, OutsideData::Cuts& cuts) {
    QString line = oneLine(note.title, QStringLiteral("Note titles"), cuts);
    if (note.modified) line += QStringLiteral(" (edited ") + localDateTime(*note.modified) + u')';
    const QString body = oneLine(note.body, QStringLiteral("Note texts"), cuts, kListedNoteCharacters);
    if (!body.isEmpty()) line += QStringLiteral("\n  ") + DisplayText::leadingGraphemes(body, kListedNoteCharacters);
    return line;
}

// A contact's numbers and addresses past `listedItems` are left out, told by the contact's
// place in the answer (its name is outside text and stays in its field).
QString contactLines(const Contact& contact, qsizetype place, OutsideData::Cuts& cuts) {
    QStringList lines{oneLine(contact.name, QStringLiteral("Contact names"), cuts)};
    // The store may have counted some without reading them.
    const auto listed = [&](const QStringList& values, qsizetype uncounted, const QString& label, const QString& noun,
                            const QString& what) {
        const qsizetype shown = std::min(values.size(), OutsideData::listedItems);
        for (const QString& value : values.first(shown))
            lines.append(QStringLiteral("  %1: ").arg(label) + oneLine(value, what, cuts));
        const qsizetype total = values.size() + uncounted;
        if (total > shown)
            cuts.add(QStringLiteral("Contact %1: %2 of its %3 %4 were left out.")
                         .arg(place)
                         .arg(total - shown)
                         .arg(total)
                         .arg(noun));
    };
    listed(contact.phones, contact.phonesLeftOut, QStringLiteral("phone"), QStringLiteral("phone numbers"),
           QStringLiteral("Phone numbers"));
    listed(contact.emails, contact.emailsLeftOut, QStringLiteral("email"), QStringLiteral("e-mail addresses"),
           QStringLiteral("E-mail addresses"));
    return lines.join(u'\n');
}

bool within(const std::optional<QDateTime>& read, const QDateTime& asked, qint64 toleranceSeconds, bool inclusive) {
    if (!read || !read->isValid()) return false;
    const qint64 apart = std::llabs(read->toSecsSinceEpoch() - asked.toSecsSinceEpoch());
    return inclusive ? apart <= toleranceSeconds : apart < toleranceSeconds;
}

QDateTime localMidnight(const QDate& day) { return QDateTime(day, QTime(0, 0), QTimeZone::systemTimeZone()); }

}  // namespace personalTools
}  // namespace

PersonalDataTools::PersonalDataTools(DesktopToolkit& toolkit) : m_toolkit(toolkit) {}

PersonalDataStore* PersonalDataTools::store() const { return m_toolkit.desktop().personalData.get(); }

QDateTime PersonalDataTools::now() const {
    using namespace personalTools;
    const Clock* clock = m_toolkit.services().clock;
    return clock ? clock->now() : QDateTime::currentDateTimeUtc();
}

void PersonalDataTools::install(ToolRouter& router) {
    using namespace personalTools;
    router.setHandler(ToolName::createReminder, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return createReminder(textArgument(args, "title").value_or(QString()), textArgument(args, "due"),
                              givenText(args, "notes"), std::move(token));
    });
    router.setHandler(ToolName::createCalendarEvent, [this](QJsonObject args, ToolExecutionContext, Token token) {
        return createEvent(textArgument(args, "title").value_or(QString()),
                           textArgument(args, "start").value_or(QString()), givenText(args, "end"),
                           integerArgument(args, "duration_minutes", kDefaultDurationMinutes),
                           flagArgument(args, "all_day"), givenText(args, "location"), std::move(token));
    });
    router.setHandler(ToolName::todaySchedule, [this](QJsonObject args, ToolExecutionContext, Token) {
        return schedule(givenText(args, "date"));
    });
    router.setHandler(ToolName::createNote, [this](QJsonObject args, ToolExecutionContext, Token token) {
        // A note of a title alone ("note that the build takes 16 minutes") has no body; a body
        // of another kind than text is still no note content.
        std::optional<QString> body = args.contains(QStringLiteral("body")) ? textArgument(args, "body") : QString();
        return createNote(textArgument(args, "title"), std::move(body), std::move(token));
    });
    router.setHandler(ToolName::searchNotes, [this](QJsonObject args, ToolExecutionContext, Token) {
        return searchNotes(textArgument(args, "query").value_or(QString()));
    });
    router.setHandler(ToolName::findContact, [this](QJsonObject args, ToolExecutionContext, Token) {
        return findContact(textArgument(args, "name").value_or(QString()));
    });
}

// --- Reminders -----------------------------------------------------------------------------------

QCoro::Task<QJsonObject> PersonalDataTools::createReminder(QString title, std::optional<QString> due,
                                                           std::optional<QString> notes,
                                                           EffectCancellationTokenPtr token) {
    using namespace personalTools;
    if (title.trimmed().isEmpty()) co_return refusal(QStringLiteral("What should the reminder say?"));
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Reminders"));
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    Reminder reminder;
    reminder.title = title;
    reminder.notes = notes.value_or(QString());
    if (due && !due->trimmed().isEmpty()) {
        reminder.due = IntentAuthority::parseToolDate(due->trimmed(), QTimeZone::systemTimeZone());
        if (!reminder.due)
            co_return refusal(QStringLiteral(
                "The reminder due date was not a valid ISO date, so no untimed substitute was created."));
    }
    auto writing = personal->createReminder(reminder, commitInside(token));
    const auto created = co_await writing;
    if (!created) co_return writeOutcome(created.error(), QStringLiteral("reminder"));
    qCInfo(lcPersonalTools, "event=reminder_written read_back=%d", int(created->readBack.has_value()));
    if (!created->readBack || created->readBack->title != title || created->id.isEmpty()) {
        QJsonObject outcome = DesktopToolkit::uncertainWithFlags(
            QStringLiteral("Your task list returned incomplete creation evidence, so the reminder may exist. Inspect "
                           "it before retrying."));
        if (!created->id.isEmpty()) outcome.insert("reminder_id", created->id);
        co_return outcome;
    }
    const Reminder& read = *created->readBack;
    const bool dueVerified = reminder.due ? within(read.due, *reminder.due, kDueToleranceSeconds, true) : !read.due;
    const bool notesVerified = read.notes == reminder.notes;
    if (!dueVerified || !notesVerified) {
        co_return QJsonObject{
            {"status", "uncertain"},
            {"verified", false},
            {"reminder_id", created->id},
            {"note", dueVerified
                         ? QStringLiteral("The reminder was created, but its note did not match on readback.")
                         : QStringLiteral("The reminder was created, but its due-date readback did not match the "
                                          "exact request.")}};
    }
    QJsonObject result{{"status", "succeeded"},      {"verified", true},     {"reminder", title},
                       {"reminder_id", created->id}, {"due_verified", true}, {"task_list", created->list}};
    if (read.due) result.insert("due", localDateTime(*read.due));
    co_return result;
}

// --- Calendar --------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> PersonalDataTools::createEvent(QString title, QString start, std::optional<QString> end,
                                                        int durationMinutes, bool allDay,
                                                        std::optional<QString> location,
                                                        EffectCancellationTokenPtr token) {
    using namespace personalTools;
    if (title.isEmpty() || start.isEmpty()) co_return refusal(QStringLiteral("I need a title and a start time."));
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Calendar"));
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    CalendarEvent event;
    event.title = title;
    event.location = location.value_or(QString());
    event.allDay = allDay;
    if (allDay) {
        // A day covers its whole date; the last day, when given, is included.
        const auto first = IntentAuthority::parseToolDay(start, zone);
        if (!first) co_return refusal(QStringLiteral("I need the start day as an ISO date like 2026-07-05."));
        std::optional<QDate> last = first;
        if (end) last = IntentAuthority::parseToolDay(*end, zone);
        if (!last || *last < *first)
            co_return refusal(
                QStringLiteral("The event must end on or after the day it starts; no event was created."));
        event.start = localMidnight(*first);
        event.end = localMidnight(last->addDays(1));
    } else {
        const auto begins = IntentAuthority::parseToolDate(start, zone);
        if (!begins) co_return refusal(QStringLiteral("I need the start time as an ISO date like 2026-07-05T14:00."));
        event.start = *begins;
        if (end) {
            const auto ends = IntentAuthority::parseToolDate(*end, zone);
            if (!ends) co_return refusal(QStringLiteral("I need the end time as an ISO date like 2026-07-05T15:00."));
            if (*ends <= *begins)
                co_return refusal(QStringLiteral("The event must end after it starts; no event was created."));
            event.end = *ends;
        } else {
            if (durationMinutes < 1 || durationMinutes > kLongestDurationMinutes)
                co_return refusal(
                    QStringLiteral("Calendar duration must be between 1 and 1,440 minutes; no event was created."));
            event.end = begins->addSecs(qint64(durationMinutes) * 60);
        }
    }
    auto writing = personal->createEvent(event, commitInside(token));
    const auto created = co_await writing;
    if (!created) co_return writeOutcome(created.error(), QStringLiteral("event"));
    qCInfo(lcPersonalTools, "event=calendar_event_written read_back=%d", int(created->readBack.has_value()));
    if (!created->readBack || created->id.isEmpty()) {
        QJsonObject outcome = DesktopToolkit::uncertainWithFlags(
            QStringLiteral("Your calendar returned without complete event evidence, so an event may have been "
                           "created. Quillmere will not retry it automatically."));
        outcome.insert("partial_changes_possible", false);
        co_return outcome;
    }
    const CalendarEvent& read = *created->readBack;
    const bool titleVerified = read.title == title;
    const bool startVerified = read.allDay == allDay && within(read.start, event.start, kEventToleranceSeconds, false);
    const bool endVerified = within(read.end, event.end, kEventToleranceSeconds, false);
    const bool locationVerified = read.location == event.location;
    const bool verified = titleVerified && startVerified && endVerified && locationVerified;
    QJsonObject result{{"status", verified ? "succeeded" : "uncertain"},
                       {"verified", verified},
                       {"event", title},
                       {"event_id", created->id},
                       {"calendar", created->list},
                       {"title_verified", titleVerified},
                       {"start_verified", startVerified},
                       {"end_verified", endVerified}};
    if (!event.location.isEmpty()) result.insert("location_verified", locationVerified);
    if (!verified) {
        result.insert("note",
                      QStringLiteral("The event was created, but its title, start, end or place did not match on "
                                     "readback."));
    }
    co_return result;
}

QCoro::Task<QJsonObject> PersonalDataTools::schedule(std::optional<QString> day) {
    using namespace personalTools;
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Calendar"));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate today = now().toTimeZone(zone).date();
    QDate date = today;
    if (day) {
        const auto named = IntentAuthority::parseToolDay(day->trimmed(), zone);
        if (!named) co_return refusal(QStringLiteral("I need the day as an ISO date like 2026-07-05."));
        date = *named;
    }
    auto reading = personal->events(localMidnight(date), localMidnight(date.addDays(1)));
    const auto events = co_await reading;
    if (!events) co_return refusal(describeRead(events.error()));
    qCInfo(lcPersonalTools, "event=schedule_read events=%lld", qint64(events->size()));
    OutsideData::Cuts cuts;
    QStringList lines;
    for (const CalendarEvent& event : *events) lines.append(eventLine(event, cuts));
    const QString listed =
        OutsideData::joinedWithin(lines, OutsideData::answerCharacters, QStringLiteral("events"), cuts);
    QJsonObject result{{"events", listed}, {"day", date.toString(Qt::ISODate)}};
    if (lines.isEmpty()) {
        result.insert("note", date == today
                                  ? QStringLiteral("Nothing on the calendar today.")
                                  : QStringLiteral("Nothing on the calendar on ") +
                                        QLocale::c().toString(date, QStringLiteral("dddd d MMMM yyyy")) + u'.');
    }
    co_return OutsideData::marked(cuts.into(std::move(result)), QStringLiteral("the user's calendar events"),
                                  {QStringLiteral("events")});
}

// --- Notes -----------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> PersonalDataTools::createNote(std::optional<QString> title, std::optional<QString> body,
                                                       EffectCancellationTokenPtr token) {
    using namespace personalTools;
    if (!title || !body || title->trimmed().isEmpty())
        co_return refusal(QStringLiteral("I need a title and the note content."));
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Notes"));
    if (token->isCancelled()) co_return DesktopToolkit::cancelledBeforeEffect();
    Note note;
    note.title = *title;
    note.body = *body;
    auto writing = personal->createNote(note, commitInside(token));
    const auto created = co_await writing;
    if (!created) co_return writeOutcome(created.error(), QStringLiteral("note"));
    qCInfo(lcPersonalTools, "event=note_written read_back=%d", int(created->readBack.has_value()));
    if (!created->readBack || created->id.isEmpty()) {
        co_return QJsonObject{{"status", "uncertain"},
                              {"verified", false},
                              {"side_effect_may_have_started", true},
                              {"note", QStringLiteral("Your memo list returned without complete creation evidence, "
                                                      "so the note may have been created. Quillmere will not retry "
                                                      "it automatically.")}};
    }
    const bool titleVerified = created->readBack->title == note.title;
    const bool bodyVerified = note.body.isEmpty() || created->readBack->body.contains(note.body);
    if (!titleVerified || !bodyVerified) {
        co_return QJsonObject{
            {"status", "uncertain"},
            {"verified", false},
            {"note_id", created->id},
            {"title_verified", titleVerified},
            {"body_verified", bodyVerified},
            {"note", QStringLiteral("The note was created, but its title or body did not match on readback.")}};
    }
    co_return QJsonObject{{"status", "succeeded"},     {"verified", true},       {"note", note.title},
                          {"note_id", created->id},    {"title_verified", true}, {"body_verified", true},
                          {"memo_list", created->list}};
}

QCoro::Task<QJsonObject> PersonalDataTools::searchNotes(QString query) {
    using namespace personalTools;
    const QStringList words = query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty()) co_return refusal(QStringLiteral("Search notes for what?"));
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Notes"));
    auto searching = personal->searchNotes(words);
    const auto notes = co_await searching;
    if (!notes) co_return refusal(describeRead(notes.error()));
    qCInfo(lcPersonalTools, "event=notes_searched words=%lld found=%lld", qint64(words.size()), qint64(notes->size()));
    OutsideData::Cuts cuts;
    QStringList lines;
    for (const Note& note : *notes) lines.append(noteLines(note, cuts));
    QJsonObject result{
        {"results", OutsideData::joinedWithin(lines, OutsideData::answerCharacters, QStringLiteral("notes"), cuts)}};
    if (lines.isEmpty()) result.insert("note", QStringLiteral("No notes match ") + query + u'.');
    co_return OutsideData::marked(cuts.into(std::move(result)), QStringLiteral("the user's notes"),
                                  {QStringLiteral("results")});
}

// --- Contacts ----------------------------------------------------------------------------------------

QCoro::Task<QJsonObject> PersonalDataTools::findContact(QString name) {
    using namespace personalTools;
    if (name.trimmed().isEmpty()) co_return refusal(QStringLiteral("Whose contact?"));
    PersonalDataStore* personal = store();
    if (!personal) co_return DesktopToolkit::unavailableService(QStringLiteral("Contacts"));
    auto finding = personal->findContacts(name.trimmed());
    const auto contacts = co_await finding;
    if (!contacts) co_return refusal(describeRead(contacts.error()));
    qCInfo(lcPersonalTools, "event=contacts_found found=%lld", qint64(contacts->size()));
    OutsideData::Cuts cuts;
    QStringList blocks;
    for (const Contact& contact : *contacts) blocks.append(contactLines(contact, blocks.size() + 1, cuts));
    QJsonObject result{{"results", OutsideData::joinedWithin(blocks, OutsideData::answerCharacters,
                                                             QStringLiteral("contacts"), cuts)}};
    if (blocks.isEmpty()) result.insert("note", QStringLiteral("No contact matches ") + name + u'.');
    co_return OutsideData::marked(cuts.into(std::move(result)), QStringLiteral("the user's contacts"),
                                  {QStringLiteral("results")});
}

}  // namespace qm
