#include "ComputerUse/Runtime/ComputerUseDriver.h"

namespace qm {

namespace {

constexpr char kDriverUnavailable[] = "driver_unavailable";

QJsonObject driverActionUnavailable() {
    return {
        {"error", "Computer control is not part of this build, so nothing was pressed or typed."},
        {"status", "failed"},
        {"verified", true},
        {"effect_committed", false},
        {"failure_code", kDriverUnavailable},
    };
}

}  // namespace

ComputerUseDriver::ComputerUseDriver(ComputerUseDriverServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

ComputerUseDriver::ComputerUseDriver(QObject* parent) : QObject(parent) {}

ComputerUseDriver::~ComputerUseDriver() = default;

void ComputerUseDriver::stop() {}

QCoro::Task<QJsonObject> ComputerUseDriver::clickBoundControl(QJsonObject) { co_return driverActionUnavailable(); }

QCoro::Task<QJsonObject> ComputerUseDriver::typeIntoBoundControl(QJsonObject) { co_return driverActionUnavailable(); }

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::visualPointBinding(VisualPointRequest,
                                                                              ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskWindowBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::activeTaskRecoveryObservation(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<BindingSnapshot>> ComputerUseDriver::validSnapshot(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

void ComputerUseDriver::setControlSnapshot(BindingSnapshot) {}

QJsonObject ComputerUseDriver::controlBindingResult(const BindingSnapshot&, const BindingSnapshot::Control&) {
    return {};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::controlBinding(int, QString, bool, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<ComputerUseDriver::SequenceAttempt> ComputerUseDriver::controlSequenceBindingAttempt(
    QList<int>, QString, ComputerUseCallIdentity) {
    co_return SequenceAttempt{std::nullopt, QString::fromLatin1(kDriverUnavailable)};
}

QCoro::Task<std::optional<QJsonObject>> ComputerUseDriver::windowBinding(QString, ComputerUseCallIdentity) {
    co_return std::nullopt;
}

}  // namespace qm
