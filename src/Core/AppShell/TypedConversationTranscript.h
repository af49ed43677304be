#pragma once

#include <QList>
#include <QString>
#include <QUuid>

namespace qm {

// The bounded history of the typed conversation. The caption list shows only a
// window of recent lines; ingesting each window keeps the lines that scrolled out
// of it as history, drops the ones that were withdrawn, and bounds the whole.
struct TypedConversationTranscript {
    struct Message {
        QUuid id;
        QString speaker;
        QString text;

        friend bool operator==(const Message&, const Message&) = default;
    };

    // The caps; a history is never trimmed below one message.
    static constexpr qint64 maximumMessages = 512;
    static constexpr qint64 maximumUTF8Bytes = 2'000'000;

    QList<Message> messages;  // oldest first
    // The live window's ids at the last merge, in caption order.
    QList<QUuid> previousLiveIDs;
    // Set once the caps drop a message; stays until the history is replaced.
    bool omittedEarlierMessages = false;

    // Merges the current live window (in order) into the history. The application
    // passes false for `emptyClearsHistory`; true makes an empty window drop everything.
    void ingest(const QList<Message>& live, qsizetype liveWindowLimit, bool emptyClearsHistory);

    // The plain-text export: each message that is not blank as its speaker, a line
    // feed and its text as stored, joined by one blank line. Empty for no such message.
    QString text() const;

    friend bool operator==(const TypedConversationTranscript&, const TypedConversationTranscript&) = default;
};

}  // namespace qm
