#include "Platform/Linux/UnavailableOnDeviceLanguageModel.h"

namespace qm {

QCoro::Task<std::optional<QByteArray>> UnavailableOnDeviceLanguageModel::respond(QString, QString,
                                                                                 OnDeviceGenerationSchema, int,
                                                                                 std::stop_token) {
    co_return std::nullopt;
}

}  // namespace qm
