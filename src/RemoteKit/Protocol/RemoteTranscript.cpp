#include "RemoteKit/Protocol/RemoteTranscript.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace qm {

namespace {

void removeItems(QList<RemoteTranscriptItem>& items, const QStringList& removedIds) {
    if (removedIds.isEmpty()) return;
    const QSet<QString> removed(removedIds.cbegin(), removedIds.cend());
    items.removeIf([&](const RemoteTranscriptItem& item) { return removed.contains(item.id); });
}

// The first item with the delta item's id is replaced; no index is kept, since a
// later delta item may match one an earlier one just appended.
void upsertItem(QList<RemoteTranscriptItem>& items, const RemoteTranscriptItem& change) {
    const auto found = std::ranges::find(items, change.id, &RemoteTranscriptItem::id);
    RemoteTranscriptItem merged = change;
    if (change.appendText) {
        merged.text = found == items.end() ? *change.appendText : found->text + *change.appendText;
        merged.appendText.reset();
    }
    if (found == items.end())
        items.append(std::move(merged));
    else
        *found = std::move(merged);
}

template <class T>
void replaceWhenPresent(std::optional<T>& held, const std::optional<T>& incoming) {
    if (incoming) held = incoming;
}

}  // namespace

RemoteTranscript RemoteTranscript::merging(const RemoteTranscript& incoming) const {
    if (incoming.isDelta != true) return incoming;
    RemoteTranscript merged = *this;
    removeItems(merged.items, incoming.removedIds.value_or(QStringList()));
    for (const RemoteTranscriptItem& change : incoming.items) upsertItem(merged.items, change);
    replaceWhenPresent(merged.terminalText, incoming.terminalText);
    replaceWhenPresent(merged.screen, incoming.screen);
    replaceWhenPresent(merged.queued, incoming.queued);
    replaceWhenPresent(merged.canSteer, incoming.canSteer);
    replaceWhenPresent(merged.view, incoming.view);
    if (incoming.live) {
        if (incoming.live->isEmpty())
            merged.live.reset();
        else
            merged.live = incoming.live;
    }
    merged.isDelta.reset();
    merged.removedIds.reset();
    return merged;
}

void RemoteTranscriptItem::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.enumeration("role"_L1, role);
    writer.text("text"_L1, text);
    writer.boolean("isStreaming"_L1, isStreaming);
    writer.texts("attachments"_L1, attachments);
    writer.text("appendText"_L1, appendText);
}

RemoteTranscriptItem RemoteTranscriptItem::decode(RemoteObjectReader& reader) {
    RemoteTranscriptItem item;
    item.id = reader.text("id"_L1);
    item.role = reader.enumeration<RemoteTranscriptRole>("role"_L1);
    item.text = reader.text("text"_L1);
    item.isStreaming = reader.optionalBoolean("isStreaming"_L1);
    item.attachments = reader.optionalTexts("attachments"_L1);
    item.appendText = reader.optionalText("appendText"_L1);
    return item;
}

void RemoteQueuedMessage::encode(RemoteObjectWriter& writer) const {
    writer.text("id"_L1, id);
    writer.text("text"_L1, text);
    writer.texts("attachments"_L1, attachments);
    writer.boolean("paused"_L1, paused);
}

RemoteQueuedMessage RemoteQueuedMessage::decode(RemoteObjectReader& reader) {
    RemoteQueuedMessage message;
    message.id = reader.text("id"_L1);
    message.text = reader.text("text"_L1);
    message.attachments = reader.optionalTexts("attachments"_L1);
    message.paused = reader.optionalBoolean("paused"_L1);
    return message;
}

void RemoteTerminalScreen::encode(RemoteObjectWriter& writer) const {
    writer.texts("rows"_L1, rows);
    writer.integer("columns"_L1, columns);
    writer.integer("cursorRow"_L1, cursorRow);
    writer.integer("cursorColumn"_L1, cursorColumn);
}

RemoteTerminalScreen RemoteTerminalScreen::decode(RemoteObjectReader& reader) {
    RemoteTerminalScreen screen;
    screen.rows = reader.texts("rows"_L1);
    screen.columns = reader.integer("columns"_L1);
    screen.cursorRow = reader.optionalInteger("cursorRow"_L1);
    screen.cursorColumn = reader.optionalInteger("cursorColumn"_L1);
    return screen;
}

void RemoteTranscript::encode(RemoteObjectWriter& writer) const {
    writer.text("sessionId"_L1, sessionId);
    writer.records("items"_L1, items);
    writer.text("terminalText"_L1, terminalText);
    writer.record("screen"_L1, screen);
    writer.boolean("isDelta"_L1, isDelta);
    writer.texts("removedIds"_L1, removedIds);
    writer.records("queued"_L1, queued);
    writer.boolean("canSteer"_L1, canSteer);
    writer.enumeration("view"_L1, view);
    writer.text("live"_L1, live);
}

RemoteTranscript RemoteTranscript::decode(RemoteObjectReader& reader) {
    RemoteTranscript transcript;
    transcript.sessionId = reader.text("sessionId"_L1);
    transcript.items = reader.records<RemoteTranscriptItem>("items"_L1);
    transcript.terminalText = reader.optionalText("terminalText"_L1);
    transcript.screen = reader.optionalRecord<RemoteTerminalScreen>("screen"_L1);
    transcript.isDelta = reader.optionalBoolean("isDelta"_L1);
    transcript.removedIds = reader.optionalTexts("removedIds"_L1);
    transcript.queued = reader.optionalRecords<RemoteQueuedMessage>("queued"_L1);
    transcript.canSteer = reader.optionalBoolean("canSteer"_L1);
    transcript.view = reader.optionalEnumeration<RemotePresentation>("view"_L1);
    transcript.live = reader.optionalText("live"_L1);
    return transcript;
}

}  // namespace qm
