#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include "Agents/Catalog/ConversationRecord.h"

// The agent-independent rules of saved conversations: titles from a user's words,
// code names, message content, time stamps, duplicates, query filtering and the
// per-project folder names of Claude Code and Grok. Pure; any thread. Lengths count
// user-perceived characters.
namespace qm::TerminalPresentationPolicy {

// The request between "<user_query>" tags when both are there, tags of up to 80
// characters turned into spaces, white space collapsed, cut to 90 characters with "…".
QString conversationTitle(const QString& userText);
// The title of a real prompt: none for blank text or text that begins with "<".
std::optional<QString> acceptedTitle(const QString& userText);
// One capitalised word of letters, at most 24 characters.
bool looksLikeCodename(const QString& text);
// Text content as it stands, or the first non-empty text of a "text" or "input_text"
// block (a block without a text type counts too).
std::optional<QString> userText(const QJsonValue& content);
// Seconds or milliseconds since 1970 (a number or a whole decimal text), or an ISO 8601
// date and time with "T" and a zone ("Z" or an offset), fractional seconds optional.
std::optional<QDateTime> parseTimestamp(const QJsonValue& value);
// Only the internet date and time form of `parseTimestamp`.
std::optional<QDateTime> parseInternetDateTime(const QString& text);
// Newest first; records of the same time keep their order.
void sortNewestFirst(QList<ConversationRecord>& records);
// One line of a JSON-lines file as an object; none for anything else.
std::optional<QJsonObject> jsonObjectLine(const QByteArray& line);
// One record per id, the latest kept (the first on equal times), newest first.
QList<ConversationRecord> deduplicatedByID(const QList<ConversationRecord>& records);
// The records whose title holds the query or all its words, or whose id begins with
// it; case and accents ignored. A blank query keeps them all.
QList<ConversationRecord> filtered(const QList<ConversationRecord>& records, const QString& query);
// Claude Code's folder under ".claude/projects": every scalar but letters, marks and
// numbers becomes "-".
QString claudeProjectDirectoryName(const QString& directory);
// Grok's folder under ".grok/sessions": the path percent-encoded, letters, marks,
// numbers and "-_.~" kept.
QString grokSessionDirectoryName(const QString& directory);

// The folded form that filtering compares: lower case, accents removed.
QString foldedForSearch(const QString& text);

// The longest conversation identifier taken: every agent's own (a UUID, "ses_" and a few
// dozen characters) fits several times over.
inline constexpr qsizetype maximumConversationIDLength = 128;
// A conversation identifier from outside (a picker, a saved card, the model, the agent
// itself) that is to reach an agent's command line and its files: not empty, at most
// `maximumConversationIDLength` characters, no "/", backslash, "..", NUL or other control,
// line-breaking or bidirectional character, no leading "-".
bool isResumableConversationID(const QString& conversationID);
// The sentence for the user when such an identifier is refused.
QString unresumableConversationIDMessage();

// The ids as a list shows them: each cut to its first `minimum` characters, or as many more
// as it takes to tell it from every other id of the list (Codex's ids begin with the time
// they were made, so two made in the same minute share their start). In the list's order.
QStringList distinguishingPrefixes(const QStringList& ids, qsizetype minimum = 8);

}  // namespace qm::TerminalPresentationPolicy
