#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include "Agents/Catalog/ConversationRecord.h"

// The saved-conversation files of each agent, read into conversation records. The
// callers read the files (as far as they choose) and hand over lines or decoded JSON;
// nothing here touches the disk. A line that does not decode to a JSON object is
// skipped, and a conversation that cannot be identified or titled gives no record.
// Records leave with no block reason. Pure; any thread.
namespace qm::TerminalPresentationPolicy {

// A Claude Code transcript ("<session id>.jsonl"): titled by its custom title (unless
// that is its code name), else its first summary, else its first real prompt.
std::optional<ConversationRecord> claudeConversation(const QList<QByteArray>& transcriptLines, const QString& sessionID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory);
// A Codex rollout: its first line must be the session meta; sub-agent and child threads
// give none. Without a name or a real prompt it gives none when a title is required,
// else a record with an empty title.
std::optional<ConversationRecord> codexConversation(const QList<QByteArray>& rolloutLines, const QDateTime& modifiedAt,
                                                    bool requireTitle);
// A Gemini CLI chat object (a ".jsonl" chat folded by `geminiChatObject` first).
std::optional<ConversationRecord> geminiConversation(const QJsonObject& chat, const QString& fallbackID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory);
// A Gemini CLI chat saved as JSON lines, as one chat object: the header's keys and
// every message line in order.
QJsonObject geminiChatObject(const QList<QByteArray>& lines);
// Whether a file in a Gemini CLI chats folder may hold session `sessionID`: Gemini names
// a chat "session-<start time>-<first eight characters of the id>.jsonl" (".json" before
// it wrote JSON lines). Only the file's header says which session it holds.
bool mayBeGeminiChatFileName(const QString& fileName, const QString& sessionID);
// A Cursor agent transcript: titled by its first user message, tags unwrapped.
std::optional<ConversationRecord> cursorConversation(const QList<QByteArray>& transcriptLines, const QString& chatID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory);
// OpenCode's own session listing, newest first.
QList<ConversationRecord> openCodeConversations(const QJsonValue& listing);
// Grok's title index rows: session id to title.
QHash<QString, QString> grokIndexedTitles(const QJsonValue& rows);
// Grok's sessions of one project, titled from the index, else the first real prompt of
// the prompt history; newest first.
QList<ConversationRecord> grokConversations(const QStringList& sessionIDs, const QHash<QString, QDateTime>& modifiedAt,
                                            const QList<QByteArray>& promptHistoryLines,
                                            const QHash<QString, QString>& indexedTitles,
                                            const std::optional<QString>& directory);

}  // namespace qm::TerminalPresentationPolicy
