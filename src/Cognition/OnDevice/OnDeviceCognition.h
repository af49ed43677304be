#pragma once

#include <optional>
#include <stop_token>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

class Clock;

// The on-device fallback of the cognition service: the same prompt and response
// schema, answered by the system's on-device model. Main thread.
namespace OnDeviceCognition {

inline constexpr char instructions[] = "Follow the task exactly. Answer only with the requested structured result.";

// Translates the service's JSON response schema into the neutral generation
// schema, naming nodes "<base>_<n>" in the order they are built. One builder
// serves one translation.
class SchemaBuilder {
public:
    // Nothing when any node of the tree cannot be translated.
    std::optional<OnDeviceGenerationSchema> build(const QJsonObject& node, const QString& name);

private:
    qint64 m_nameCounter = 0;
};

// The answer as a JSON object, or nothing: with `timeout` seconds of 0.2 or less,
// an unavailable model, an untranslatable schema, a time-out, `stop`, or an answer
// that is not a JSON object. Output tokens are held to 256..2048.
QCoro::Task<std::optional<QJsonObject>> respond(Clock& clock, OnDeviceLanguageModel& model, QString prompt,
                                                QJsonObject schema, int maxOutputTokens, double timeout,
                                                std::stop_token stop = {});

}  // namespace OnDeviceCognition
}  // namespace qm
