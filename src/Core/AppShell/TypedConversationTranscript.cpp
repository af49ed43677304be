#include "Core/AppShell/TypedConversationTranscript.h"

#include <algorithm>

#include <QSet>
#include <QStringList>

namespace qm {

namespace {

// UTF-8 length without building the bytes; a lone surrogate counts as the
// three-byte replacement character it would be written as.
qsizetype utf8Length(const QString& text) {
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

qsizetype utf8Length(const TypedConversationTranscript::Message& message) {
    return utf8Length(message.speaker) + utf8Length(message.text);
}

}  // namespace

void TypedConversationTranscript::ingest(const QList<Message>& live, qsizetype liveWindowLimit,
                                         bool emptyClearsHistory) {
    if (live.isEmpty()) {
        if (emptyClearsHistory) {
            messages.clear();
            omittedEarlierMessages = false;
        } else {
            const QSet<QUuid> previous(previousLiveIDs.cbegin(), previousLiveIDs.cend());
            messages.removeIf([&](const Message& message) { return previous.contains(message.id); });
        }
        previousLiveIDs.clear();
        return;
    }

    const QSet<QUuid> previous(previousLiveIDs.cbegin(), previousLiveIDs.cend());
    QSet<QUuid> liveIds;
    qsizetype newIds = 0;
    for (const Message& message : live) {
        if (liveIds.contains(message.id)) continue;
        liveIds.insert(message.id);
        if (!previous.contains(message.id)) ++newIds;
    }

    // A full window that brought new lines pushed as many of the oldest previous
    // lines out of view: those stay as history. Any other line that left the
    // window was withdrawn.
    QSet<QUuid> scrolledOut;
    if (live.size() >= liveWindowLimit) {
        const qsizetype count = std::min(newIds, previousLiveIDs.size());
        for (qsizetype i = 0; i < count; ++i) scrolledOut.insert(previousLiveIDs.at(i));
    }
    messages.removeIf([&](const Message& message) {
        return previous.contains(message.id) && !liveIds.contains(message.id) && !scrolledOut.contains(message.id);
    });

    for (const Message& message : live) {
        const auto existing =
            std::find_if(messages.begin(), messages.end(), [&](const Message& kept) { return kept.id == message.id; });
        if (existing != messages.end()) {
            *existing = message;
        } else if (!previous.contains(message.id)) {
            // A line of the previous window missing here was dropped by the bound: it does not come back.
            messages.append(message);
        }
    }

    const qsizetype kept = std::min(std::max<qsizetype>(liveWindowLimit, 1), live.size());
    previousLiveIDs.clear();
    previousLiveIDs.reserve(kept);
    for (qsizetype i = live.size() - kept; i < live.size(); ++i) previousLiveIDs.append(live.at(i).id);

    qsizetype bytes = 0;
    for (const Message& message : messages) bytes += utf8Length(message);
    while (messages.size() > 1 && (messages.size() > maximumMessages || bytes > maximumUTF8Bytes)) {
        bytes -= utf8Length(messages.first());
        messages.removeFirst();
        omittedEarlierMessages = true;
    }
}

QString TypedConversationTranscript::text() const {
    QStringList blocks;
    for (const Message& message : messages) {
        if (message.text.trimmed().isEmpty()) continue;
        blocks.append(message.speaker + QLatin1Char('\n') + message.text);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

}  // namespace qm
