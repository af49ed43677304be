#include "ComputerUse/Observation/ComputerControlRecords.h"

#include <QUuid>

namespace qm::ComputerControl {

QString Target::targetKey() const {
    return bundleIdentifier.toLower() + QChar(u'\0') + QString::number(processIdentifier);
}

QString Target::windowKey(qint64 windowID) const { return targetKey() + u'|' + QString::number(windowID); }

QString Target::sessionKey() const { return bundleIdentifier + u'|' + QString::number(processIdentifier); }

QString newPublicToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace qm::ComputerControl
