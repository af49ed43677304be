#include "ComputerUse/Observation/SnapshotBinder.h"

namespace qm::ComputerControl {

// Stand-ins until the bindings are built: nothing validates and nothing binds.

SnapshotBinder::SnapshotBinder(ObservationEnvironment& environment, ObservationHost& host, ObservationStore& store,
                               TaskAuthority& tasks, WindowStateReader& reader, ControlListing& listing)
    : m_environment(environment), m_host(host), m_store(store), m_tasks(tasks), m_reader(reader), m_listing(listing) {}

std::optional<ControlSnapshot> SnapshotBinder::validSnapshot(const QString&,
                                                             const std::optional<ComputerUseCallIdentity>&,
                                                             const std::optional<QJsonObject>&) const {
    return std::nullopt;
}

std::optional<Control> SnapshotBinder::uniqueMatchingControl(const Control&, const std::vector<Control>&, bool, bool) {
    return std::nullopt;
}

QJsonObject SnapshotBinder::controlBindingResult(const ControlSnapshot&, const Control&) const { return {}; }

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::controlBinding(int, QString, bool,
                                                                       std::optional<ComputerUseCallIdentity>) {
    co_return std::nullopt;
}

QCoro::Task<SnapshotBinder::SequenceAttempt> SnapshotBinder::controlSequenceBindingAttempt(
    QList<int>, QString, std::optional<ComputerUseCallIdentity>) {
    co_return SequenceAttempt{std::nullopt, QStringLiteral("computer_control_sequence_driver_unavailable")};
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::windowBinding(QString, std::optional<ComputerUseCallIdentity>) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskWindowBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskUnambiguousEditorBinding(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

QCoro::Task<std::optional<QJsonObject>> SnapshotBinder::activeTaskRecoveryObservation(ComputerUseCallIdentity) {
    co_return std::nullopt;
}

}  // namespace qm::ComputerControl
