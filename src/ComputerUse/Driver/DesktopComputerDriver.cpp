#include "ComputerUse/Driver/DesktopComputerDriver.h"

namespace qm {

QCoro::Task<QJsonObject> DesktopComputerDriver::call(QString, QJsonValue, std::shared_ptr<EffectCancellationToken>,
                                                     std::function<bool(const QByteArray&)>) {
    co_return QJsonObject{
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", "computer_driver_unavailable"},
        {"error", "The desktop computer driver is not available on this system, so nothing was done."},
    };
}

}  // namespace qm
