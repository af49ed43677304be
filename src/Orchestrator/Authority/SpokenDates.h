#pragma once

#include <QList>

class QDateTime;
class QString;
class QTimeZone;

// Finds the dates an English utterance speaks of ("tomorrow at 3 pm", "next friday",
// "march 5th", "3/5/2026", "15:30", "noon"), so that a date a tool call proposes can be
// checked against the user's words. Other languages find nothing, which binds nothing.
// Pure, no clock: every relative date is read against `reference` in `zone`. Any thread.
namespace qm::IntentAuthority {

// Every date mentioned, in the order spoken, as UTC moments. A day without a time is
// taken at noon; a time without a day is on the reference day.
QList<QDateTime> spokenDates(const QString& text, const QDateTime& reference, const QTimeZone& zone);

// Whether the words ask to change or cancel a calendar event ("cancel my 3 pm", "move the
// dentist to Friday"), which no tool does: the calendar tools add events and read them. A
// change or cancelling verb, not negated, with an event named by its kind or its time.
bool asksToChangeAnEvent(const QString& userIntent, const QDateTime& now);

// What the user is told instead: what can be done and where the rest is done.
QString eventChangeUnsupportedMessage();

}  // namespace qm::IntentAuthority
