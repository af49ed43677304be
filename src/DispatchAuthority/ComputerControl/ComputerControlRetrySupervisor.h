#pragma once

#include <cstdint>
#include <optional>

#include <QJsonObject>
#include <QSet>
#include <QString>

#include "Core/Tools/ToolName.h"

// Gives every computer-control action a canonical identity, so the gate's retry brake
// recognises the same effect on the same target however it was spelled, and says which
// failures count against it. Pure; callable from any thread.
namespace qm::ComputerControlRetrySupervisor {

// Eight fields joined by "|"; typed text, values, tokens and titles enter only as
// digests. `name` is the internal tool name, `args` include the gate's "_resolved_"
// keys. None for an observation tool.
std::optional<QString> actionIdentity(ToolName name, const QJsonObject& args,
                                      std::optional<std::uint64_t> userIntentEpoch);
// The same for a name as text: a name that is no tool is keyed as a plain operation.
std::optional<QString> actionIdentity(const QString& name, const QJsonObject& args,
                                      std::optional<std::uint64_t> userIntentEpoch);

// A failure counts only when an effect may have happened or the outcome is uncertain.
bool failureCountsTowardBrake(ToolName name, const QJsonObject& result);
bool failureCountsTowardBrake(const QString& name, const QJsonObject& result);

// The first 12 bytes of the SHA-256 of the text's UTF-8, as 24 lower-case hex digits.
QString digest(const QString& text);

}  // namespace qm::ComputerControlRetrySupervisor
