#pragma once

#include <functional>

#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

// An on-device model whose availability and answers tests set. It records what
// it was asked.
class ScriptedOnDeviceLanguageModel final : public OnDeviceLanguageModel {
public:
    struct Call {
        QString instructions;
        QString prompt;
        OnDeviceGenerationSchema schema;
        int maximumResponseTokens = 0;
    };

    bool available = true;
    // The JSON text to answer; none answers nothing.
    std::optional<QByteArray> answer;
    // When set, answers instead of `answer` (it may suspend, e.g. to outlast a deadline).
    std::function<QCoro::Task<std::optional<QByteArray>>(const Call&, std::stop_token)> script;
    std::vector<Call> calls;

    bool isAvailable() const override { return available; }
    QCoro::Task<std::optional<QByteArray>> respond(QString instructions, QString prompt,
                                                   OnDeviceGenerationSchema schema, int maximumResponseTokens,
                                                   std::stop_token stop) override;
};

}  // namespace qm
