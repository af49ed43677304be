#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "RemoteKit/Protocol/RemoteCoding.h"
#include "RemoteKit/Protocol/RemoteSession.h"

// What the phone asks of the computer: one operation, its arguments in one shared
// record, and an id the answer repeats. Plain values; any thread.
namespace qm {

enum class RemoteOp {
    ping,
    snapshot,
    transcript,
    watch,
    send,
    stop,
    newChat,
    close,
    focus,
    create,
    respond,
    switchWorkspace,
    upload,
    voiceStart,
    voiceAudio,
    voiceStop,
    ask,
    steerQueued,
    cancelQueued,
    setPresentation,
    key,
};

// An operation this side does not know fails the request: acting on a guess could
// do what the phone never asked.
template <>
struct RemoteEnumCases<RemoteOp> {
    static constexpr std::array<std::pair<RemoteOp, std::string_view>, 21> values{{
        {RemoteOp::ping, "ping"},
        {RemoteOp::snapshot, "snapshot"},
        {RemoteOp::transcript, "transcript"},
        {RemoteOp::watch, "watch"},
        {RemoteOp::send, "send"},
        {RemoteOp::stop, "stop"},
        {RemoteOp::newChat, "newChat"},
        {RemoteOp::close, "close"},
        {RemoteOp::focus, "focus"},
        {RemoteOp::create, "create"},
        {RemoteOp::respond, "respond"},
        {RemoteOp::switchWorkspace, "switchWorkspace"},
        {RemoteOp::upload, "upload"},
        {RemoteOp::voiceStart, "voiceStart"},
        {RemoteOp::voiceAudio, "voiceAudio"},
        {RemoteOp::voiceStop, "voiceStop"},
        {RemoteOp::ask, "ask"},
        {RemoteOp::steerQueued, "steerQueued"},
        {RemoteOp::cancelQueued, "cancelQueued"},
        {RemoteOp::setPresentation, "setPresentation"},
        {RemoteOp::key, "key"},
    }};
    static constexpr std::optional<RemoteOp> fallback = std::nullopt;
    static constexpr std::string_view unknownPrefix = "Unknown op ";
};

// Every operation reads only its own fields; texts travel unchanged and are checked
// by the side that acts on them.
struct RemoteArgs {
    std::optional<QString> sessionId;
    std::optional<QString> workspaceId;
    std::optional<QString> text;
    // Absent means true.
    std::optional<bool> submit;
    std::optional<RemoteAgentKind> agent;
    std::optional<QString> approvalId;
    std::optional<QString> optionId;
    std::optional<QString> uploadId;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> chunkIndex;
    std::optional<qint64> chunkCount;
    // Standard base64 with padding.
    std::optional<QString> data;
    // Absent differs from empty.
    std::optional<QStringList> attachmentIds;
    std::optional<bool> voiceMessage;
    std::optional<QString> queueId;
    std::optional<RemotePresentation> presentation;
    std::optional<QStringList> features;
    std::optional<RemotePresentation> view;

    bool operator==(const RemoteArgs&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteArgs decode(RemoteObjectReader& reader);
};

struct RemoteRequest {
    qint64 id = 0;
    RemoteOp op = RemoteOp::ping;
    RemoteArgs args;

    bool operator==(const RemoteRequest&) const = default;
    void encode(RemoteObjectWriter& writer) const;
    static RemoteRequest decode(RemoteObjectReader& reader);
};

// The bytes a "key" request writes to a terminal, by its exact, case-sensitive key
// name; none for any other name.
std::optional<QByteArray> remoteKeyBytes(QStringView name);

}  // namespace qm
