#include "ComputerUse/Runtime/ComputerUseDriverError.h"

#include <array>

namespace qm {

QString ComputerUseDriverError::description() const {
    switch (kind) {
    case Kind::resourceMissing: return QStringLiteral("A bundled Computer Control resource is missing.");
    case Kind::permissionMissing: return QStringLiteral("Computer Control needs %1 permission.").arg(detail);
    case Kind::failedToStart: return QStringLiteral("Computer Control could not start. ") + visibleDetail(detail);
    case Kind::exited:
        return QStringLiteral("Computer Control stopped unexpectedly (%1). ").arg(exitStatus) + visibleDetail(detail);
    case Kind::callFailed:
    case Kind::driverRefused:
        return QStringLiteral("Computer Control could not complete the request. ") + visibleDetail(detail);
    case Kind::malformedResponse:
        return QStringLiteral("Computer Control received an unexpected local response. ") + visibleDetail(detail);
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
