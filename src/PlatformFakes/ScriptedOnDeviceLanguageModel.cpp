#include "PlatformFakes/ScriptedOnDeviceLanguageModel.h"

namespace qm {

QCoro::Task<std::optional<QByteArray>> ScriptedOnDeviceLanguageModel::respond(QString instructions, QString prompt,
                                                                              OnDeviceGenerationSchema schema,
                                                                              int maximumResponseTokens,
                                                                              std::stop_token stop) {
    calls.push_back({instructions, prompt, schema, maximumResponseTokens});
    if (!script) co_return std::optional<QByteArray>(answer);  // a copy: the script keeps its answer
    const Call call = calls.back();
    auto scripted = script(call, stop);
    co_return co_await scripted;
}

}  // namespace qm
