#include "ComputerUse/Runtime/ComputerUseDriverError.h"

#include <array>

namespace qm {
namespace {

// A sentence and the daemon's detail after it; with no detail, the sentence alone.
QString withDetail(const QString& sentence, const QString& detail) {
    const QString visible = ComputerUseDriverError::visibleDetail(detail).trimmed();
    return visible.isEmpty() ? sentence : sentence + QLatin1Char(' ') + visible;
}

}  // namespace

QString ComputerUseDriverError::description() const {
    switch (kind) {
    case Kind::resourceMissing: return QStringLiteral("A bundled Computer Control resource is missing.");
    case Kind::permissionMissing: return QStringLiteral("Computer Control needs %1 permission.").arg(detail);
    case Kind::failedToStart: return withDetail(QStringLiteral("Computer Control could not start."), detail);
    case Kind::exited:
        return withDetail(QStringLiteral("Computer Control stopped unexpectedly (%1).").arg(exitStatus), detail);
    case Kind::callFailed:
    case Kind::driverRefused:
        return withDetail(QStringLiteral("Computer Control could not complete the request."), detail);
    case Kind::malformedResponse:
        return withDetail(QStringLiteral("Computer Control received an unexpected local response."), detail);
    case Kind::calculatorUnavailable:
    case Kind::surfaceUnavailable: return detail;
    case Kind::observationUnresolved:
        return QStringLiteral(
            "The exact app window is temporarily unavailable to Accessibility. Its empty degraded tree cannot "
            "verify an action; bring the requested app forward and observe again.");
    case Kind::fileSystem: return visibleDetail(detail);
    case Kind::cancelled: return QStringLiteral("Computer Control was cancelled.");
    }
    return detail;
}

QString ComputerUseDriverError::visibleDetail(const QString& text) {
    // The joined spellings go first so that the last, bare pass does not leave
    // "local control service-driver" behind.
    static const std::array<QString, 5> spellings{QStringLiteral("cua-driver"), QStringLiteral("cua_driver"),
                                                  QStringLiteral("cua driver"), QStringLiteral("cuadriver"),
                                                  QStringLiteral("cua")};
    QString visible = text;
    for (const QString& spelling : spellings)
        visible.replace(spelling, QStringLiteral("local control service"), Qt::CaseInsensitive);
    return visible;
}

}  // namespace qm
