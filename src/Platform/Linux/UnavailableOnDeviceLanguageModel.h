#pragma once

#include "Platform/OnDeviceLanguageModel.h"

namespace qm {

// The on-device model of a system that has none: never available, never answers.
class UnavailableOnDeviceLanguageModel final : public OnDeviceLanguageModel {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<std::optional<QByteArray>> respond(QString instructions, QString prompt,
                                                   OnDeviceGenerationSchema schema, int maximumResponseTokens,
                                                   std::stop_token stop) override;
};

}  // namespace qm
