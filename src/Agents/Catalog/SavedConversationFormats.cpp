#include "Agents/Catalog/SavedConversationFormats.h"

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include "Agents/Catalog/ConversationRules.h"

namespace qm::TerminalPresentationPolicy {

namespace {

std::optional<QString> textOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QString> nonEmptyTextOf(const QJsonObject& object, const char* key) {
    std::optional<QString> text = textOf(object, key);
    if (text && text->isEmpty()) return std::nullopt;
    return text;
}

ConversationRecord record(const QString& id, const QString& titleSource, const QDateTime& updatedAt,
                          const std::optional<QString>& directory) {
    return ConversationRecord{.id = id,
                              .title = conversationTitle(titleSource),
                              .updatedAt = updatedAt,
                              .directory = directory,
                              .codename = std::nullopt,
                              .resumeBlockReason = std::nullopt};
}

}  // namespace

std::optional<ConversationRecord> claudeConversation(const QList<QByteArray>& transcriptLines, const QString& sessionID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory) {
    std::optional<QString> customTitle;
    std::optional<QString> agentName;
    std::optional<QString> summary;
    std::optional<QString> firstPrompt;
    for (const QByteArray& line : transcriptLines) {
        const std::optional<QJsonObject> object = jsonObjectLine(line);
        if (!object) continue;
        const std::optional<QString> type = textOf(*object, "type");
        if (!type) continue;
        if (*type == QLatin1String("custom-title")) {
            if (auto text = nonEmptyTextOf(*object, "customTitle")) customTitle = std::move(text);
        } else if (*type == QLatin1String("agent-name")) {
            if (auto text = nonEmptyTextOf(*object, "agentName")) agentName = std::move(text);
        } else if (*type == QLatin1String("summary")) {
            if (!summary) summary = nonEmptyTextOf(*object, "summary");
        } else if (*type == QLatin1String("user") && !firstPrompt) {
            const QJsonValue meta = object->value(QLatin1String("isMeta"));
            const QJsonValue message = object->value(QLatin1String("message"));
            if (!(meta.isBool() && meta.toBool()) && message.isObject()) {
                if (const auto text = userText(message.toObject().value(QLatin1String("content"))))
                    firstPrompt = acceptedTitle(*text);
            }
        }
        // The rest of a long transcript is never needed.
        if (summary && firstPrompt) break;
    }
    std::optional<QString> codename = agentName;
    if (!codename && customTitle && looksLikeCodename(*customTitle)) codename = customTitle;
    std::optional<QString> source;
    if (customTitle && customTitle != codename) {
        source = customTitle;
    } else if (summary) {
        source = summary;
    } else {
        source = firstPrompt;
    }
    if (!source) return std::nullopt;
    ConversationRecord found = record(sessionID, *source, modifiedAt, directory);
    found.codename = codename;
    return found;
}

std::optional<ConversationRecord> codexConversation(const QList<QByteArray>& rolloutLines, const QDateTime& modifiedAt,
                                                    bool requireTitle) {
    if (rolloutLines.isEmpty()) return std::nullopt;
    const std::optional<QJsonObject> meta = jsonObjectLine(rolloutLines.first());
    if (!meta || textOf(*meta, "type") != QStringLiteral("session_meta")) return std::nullopt;
    const QJsonValue payloadValue = meta->value(QLatin1String("payload"));
    if (!payloadValue.isObject()) return std::nullopt;
    const QJsonObject payload = payloadValue.toObject();
    std::optional<QString> id = textOf(payload, "id");
    if (!id) id = textOf(payload, "session_id");
    if (!id) return std::nullopt;
    const QJsonValue source = payload.value(QLatin1String("source"));
    if (source.isObject() && source.toObject().contains(QLatin1String("subagent"))) return std::nullopt;
    if (payload.value(QLatin1String("parent_thread_id")).isString()) return std::nullopt;
    const std::optional<QString> directory = textOf(payload, "cwd");

    // The first of the three names given as text counts, even an empty one.
    std::optional<QString> title;
    for (const char* key : {"thread_name", "name", "title"}) {
        if (auto text = textOf(payload, key)) {
            if (!text->isEmpty()) title = std::move(text);
            break;
        }
    }
    for (qsizetype i = 1; !title && i < rolloutLines.size(); ++i) {
        const std::optional<QJsonObject> line = jsonObjectLine(rolloutLines.at(i));
        if (!line) continue;
        const std::optional<QString> type = textOf(*line, "type");
        if (!type) continue;
        const QJsonObject body = line->value(QLatin1String("payload")).toObject();
        std::optional<QString> candidate;
        if (*type == QLatin1String("event_msg") && textOf(body, "type") == QStringLiteral("user_message")) {
            candidate = textOf(body, "message");
        } else if (*type == QLatin1String("response_item") && textOf(body, "type") == QStringLiteral("message") &&
                   textOf(body, "role") == QStringLiteral("user")) {
            candidate = userText(body.value(QLatin1String("content")));
        }
        if (candidate) title = acceptedTitle(*candidate);
    }
    if (!title) {
        if (requireTitle) return std::nullopt;
        return record(*id, QString(), modifiedAt, directory);
    }
    return record(*id, *title, modifiedAt, directory);
}

QJsonObject geminiChatObject(const QList<QByteArray>& lines) {
    QJsonObject chat;
    bool haveHeader = false;
    QJsonArray messages;
    for (const QByteArray& line : lines) {
        const std::optional<QJsonObject> object = jsonObjectLine(line);
        if (!object) continue;
        if (!haveHeader && object->contains(QLatin1String("sessionId")) &&
            !object->contains(QLatin1String("messages"))) {
            chat = *object;
            haveHeader = true;
        } else if (object->contains(QLatin1String("type")) || object->contains(QLatin1String("role"))) {
            messages.append(*object);
        }
    }
    chat.insert(QStringLiteral("messages"), messages);
    return chat;
}

bool mayBeGeminiChatFileName(const QString& fileName, const QString& sessionID) {
    constexpr qsizetype kShortIDLength = 8;
    if (sessionID.size() < kShortIDLength || !fileName.startsWith(QLatin1String("session-"))) return false;
    const QString tail = u'-' + sessionID.left(kShortIDLength).toLower();
    const QString name = fileName.toLower();
    return name.endsWith(tail + QStringLiteral(".jsonl")) || name.endsWith(tail + QStringLiteral(".json"));
}

std::optional<ConversationRecord> geminiConversation(const QJsonObject& chat, const QString& fallbackID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory) {
    const QString id = nonEmptyTextOf(chat, "sessionId").value_or(fallbackID);
    std::optional<QString> source = textOf(chat, "title");
    if (!source) source = textOf(chat, "summary");
    if (source && source->isEmpty()) source.reset();
    if (!source) {
        for (const QJsonValue& value : chat.value(QLatin1String("messages")).toArray()) {
            if (!value.isObject()) continue;
            const QJsonObject message = value.toObject();
            std::optional<QString> role = textOf(message, "type");
            if (!role) role = textOf(message, "role");
            if (role != QStringLiteral("user")) continue;
            const QString text = userText(message.value(QLatin1String("content"))).value_or(QString()).trimmed();
            if (text.isEmpty() || text.startsWith(u'<') || conversationTitle(text).isEmpty()) continue;
            source = text;
            break;
        }
    }
    if (!source) return std::nullopt;
    const std::optional<QDateTime> updated = [&]() -> std::optional<QDateTime> {
        const QJsonValue value = chat.value(QLatin1String("lastUpdated"));
        // Only the internet date and time form; a number here is not a date.
        if (!value.isString()) return std::nullopt;
        return parseInternetDateTime(value.toString());
    }();
    return record(id, *source, updated.value_or(modifiedAt), directory);
}

std::optional<ConversationRecord> cursorConversation(const QList<QByteArray>& transcriptLines, const QString& chatID,
                                                     const QDateTime& modifiedAt,
                                                     const std::optional<QString>& directory) {
    for (const QByteArray& line : transcriptLines) {
        const std::optional<QJsonObject> object = jsonObjectLine(line);
        if (!object || textOf(*object, "role") != QStringLiteral("user")) continue;
        const QJsonValue message = object->value(QLatin1String("message"));
        if (!message.isObject()) continue;
        const QString title =
            conversationTitle(userText(message.toObject().value(QLatin1String("content"))).value_or(QString()));
        if (!title.isEmpty()) return record(chatID, title, modifiedAt, directory);
    }
    return std::nullopt;
}

QList<ConversationRecord> openCodeConversations(const QJsonValue& listing) {
    const auto sessionArray = [](const QJsonValue& value) { return value.isArray(); };
    QJsonArray sessions;
    if (listing.isArray()) {
        sessions = listing.toArray();
    } else if (listing.isObject()) {
        const QJsonObject object = listing.toObject();
        if (sessionArray(object.value(QLatin1String("sessions")))) {
            sessions = object.value(QLatin1String("sessions")).toArray();
        } else if (sessionArray(object.value(QLatin1String("data")))) {
            sessions = object.value(QLatin1String("data")).toArray();
        }
    }
    QList<ConversationRecord> records;
    for (const QJsonValue& value : sessions) {
        if (!value.isObject()) continue;
        const QJsonObject session = value.toObject();
        const std::optional<QString> id = nonEmptyTextOf(session, "id");
        if (!id) continue;
        const QString title = nonEmptyTextOf(session, "title").value_or(QStringLiteral("Untitled session"));
        std::optional<QDateTime> updated;
        const QJsonValue time = session.value(QLatin1String("time"));
        if (time.isObject()) {
            updated = parseTimestamp(time.toObject().value(QLatin1String("updated")));
            if (!updated) updated = parseTimestamp(time.toObject().value(QLatin1String("created")));
        }
        if (!updated) updated = parseTimestamp(session.value(QLatin1String("updated")));
        if (!updated) updated = parseTimestamp(session.value(QLatin1String("time_updated")));
        std::optional<QString> directory = textOf(session, "directory");
        if (!directory) directory = textOf(session, "path");
        records.append(record(*id, title, updated.value_or(ConversationRecord::distantPast()), directory));
    }
    sortNewestFirst(records);
    return records;
}

QHash<QString, QString> grokIndexedTitles(const QJsonValue& rows) {
    QHash<QString, QString> titles;
    if (!rows.isArray()) return titles;
    for (const QJsonValue& value : rows.toArray()) {
        if (!value.isObject()) continue;
        const QJsonObject row = value.toObject();
        const std::optional<QString> id = textOf(row, "session_id");
        const std::optional<QString> title = nonEmptyTextOf(row, "title");
        if (id && title) titles.insert(*id, *title);
    }
    return titles;
}

QList<ConversationRecord> grokConversations(const QStringList& sessionIDs, const QHash<QString, QDateTime>& modifiedAt,
                                            const QList<QByteArray>& promptHistoryLines,
                                            const QHash<QString, QString>& indexedTitles,
                                            const std::optional<QString>& directory) {
    QHash<QString, QString> promptTitles;
    for (const QByteArray& line : promptHistoryLines) {
        const std::optional<QJsonObject> object = jsonObjectLine(line);
        if (!object) continue;
        const std::optional<QString> id = textOf(*object, "session_id");
        if (!id || promptTitles.contains(*id)) continue;
        const QJsonValue bash = object->value(QLatin1String("is_bash"));
        if (bash.isBool() && bash.toBool()) continue;
        const std::optional<QString> prompt = textOf(*object, "prompt");
        if (!prompt) continue;
        if (auto title = acceptedTitle(*prompt)) promptTitles.insert(*id, *title);
    }
    QList<ConversationRecord> records;
    for (const QString& id : sessionIDs) {
        QString source = indexedTitles.value(id);
        if (source.isEmpty()) source = promptTitles.value(id);
        if (source.isEmpty()) continue;
        records.append(record(id, source, modifiedAt.value(id, ConversationRecord::distantPast()), directory));
    }
    sortNewestFirst(records);
    return records;
}

}  // namespace qm::TerminalPresentationPolicy
