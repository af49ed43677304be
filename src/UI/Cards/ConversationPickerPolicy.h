#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "Agents/Catalog/ConversationRecord.h"

// The texts both conversation pickers show of a saved conversation. Every piece that
// comes from the agent's files is made one safe line first. Pure; any thread.
namespace qm::ConversationPickerPolicy {

using Record = TerminalPresentationPolicy::ConversationRecord;

// "Conversation ID: …", "Updated: …" (the long date and time in `locale`, or
// "Unknown" when the update is not known to be saved or its time is unknown) and
// "Folder: …" ("Unknown" without one), joined by line feeds.
QString conversationRowMetadata(const Record& record, bool savedUpdateKnown, const QLocale& locale = QLocale());

// How long ago `date` was, seen at `now`, in short units ("now", "5 min ago",
// "in 2 hr"); "unknown" for a time not known.
QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale = QLocale());

// The id as the list shows it (`shownID`, from `distinguishingPrefixes`) and, when there
// is one, " · " and the code name.
QString identifierLine(const Record& record, const QString& shownID);

}  // namespace qm::ConversationPickerPolicy
