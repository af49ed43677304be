#pragma once

#include <optional>
#include <variant>

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Stores/LiveTokenUsage.h"
#include "Voice/Live/FunctionCallPayload.h"
#include "Voice/Live/GeminiLiveError.h"

namespace qm {

// What the Live client hands its owner, on the main thread.
namespace GeminiLiveEvent {

// One server-content frame.
struct ServerContent {
    bool interrupted = false;
    bool generationComplete = false;
    std::optional<QString> inputTranscript;
    std::optional<QString> outputTranscript;
    QList<QByteArray> audio;  // 24 kHz 16-bit mono PCM chunks, in part order
    bool turnComplete = false;
};

struct ToolCall {
    QList<FunctionCallPayload> calls;
    qint64 connectionGeneration = 0;
};

struct ToolCallCancellation {
    QStringList ids;
};

struct Usage {
    LiveTokenUsage usage;
};

// Absent error: a close without error and without a quota reason.
struct Closed {
    std::optional<GeminiLiveError> error;
};

struct SetupComplete {};
struct GoAway {};

using Event = std::variant<ServerContent, ToolCall, ToolCallCancellation, Usage, Closed, SetupComplete, GoAway>;

}  // namespace GeminiLiveEvent
}  // namespace qm
