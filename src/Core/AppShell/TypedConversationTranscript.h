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

    QList<Message> messages;  // oldest first
    QList<QUuid> previousLiveIDs;
    bool omittedEarlierMessages = false;
    qsizetype maximumMessages = 512;
    qsizetype maximumUTF8Bytes = 2'000'000;

    // Merges the current live window (in order) into the history.
    void ingest(const QList<Message>& live, qsizetype liveWindowLimit, bool emptyClearsHistory);

    friend bool operator==(const TypedConversationTranscript&, const TypedConversationTranscript&) = default;
};

}  // namespace qm
