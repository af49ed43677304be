#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QList>
#include <QString>
#include <QStringList>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteSession.h"

// One session's transcript as it travels, whole or as a delta, and the merge of a
// delta into the transcript the receiver holds. Plain values; any thread.
namespace qm {

enum class RemoteTranscriptRole { user, assistant, tool, system };

template <>
struct RemoteEnumCases<RemoteTranscriptRole> {
    static constexpr std::array<std::pair<RemoteTranscriptRole, std::string_view>, 4> values{{
        {RemoteTranscriptRole::user, "user"},
        {RemoteTranscriptRole::assistant, "assistant"},
        {RemoteTranscriptRole::tool, "tool"},
        {RemoteTranscriptRole::system, "system"},
    }};
    static constexpr std::optional<RemoteTranscriptRole> fallback = std::nullopt;
    static constexpr std::string_view unknownPrefix = "Unknown transcript role ";
};

struct RemoteTranscriptItem {
    QString id;
    RemoteTranscriptRole role = RemoteTranscriptRole::assistant;
    // Ignored by the merge when `appendText` is there (the sender leaves it empty).
    QString text;
    std::optional<bool> isStreaming;
    std::optional<QStringList> attachments;
    // In a delta: characters to add to the end of the held item's text.
    std::optional<QString> appendText;

    bool operator==(const RemoteTranscriptItem&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteTranscriptItem decode(RemoteObjectReader& reader);
};

struct RemoteQueuedMessage {
    QString id;
    QString text;
    std::optional<QStringList> attachments;
    std::optional<bool> paused;

    bool operator==(const RemoteQueuedMessage&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteQueuedMessage decode(RemoteObjectReader& reader);
};

struct RemoteTerminalScreen {
    QStringList rows;
    qint64 columns = 0;
    std::optional<qint64> cursorRow;
    std::optional<qint64> cursorColumn;

    bool operator==(const RemoteTerminalScreen&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteTerminalScreen decode(RemoteObjectReader& reader);
};

struct RemoteTranscript {
    QString sessionId;
    QList<RemoteTranscriptItem> items;
    std::optional<QString> terminalText;
    std::optional<RemoteTerminalScreen> screen;
    std::optional<bool> isDelta;
    std::optional<QStringList> removedIds;
    // When present, the whole queue.
    std::optional<QList<RemoteQueuedMessage>> queued;
    std::optional<bool> canSteer;
    std::optional<RemotePresentation> view;
    // In a delta an empty text means the live text is gone.
    std::optional<QString> live;

    // The transcript to hold after `incoming` arrives: a full one replaces this
    // whole; a delta is applied to a copy of this, and the result is full.
    RemoteTranscript merging(const RemoteTranscript& incoming) const;

    bool operator==(const RemoteTranscript&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteTranscript decode(RemoteObjectReader& reader);
};

}  // namespace qm
