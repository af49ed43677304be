#include "ComputerUse/Observation/ComputerControlRecords.h"

#include <QUuid>

namespace qm::ComputerControl {

QString Target::targetKey() const { return appId.toLower() + QChar(u'\0') + QString::number(processIdentifier); }

QString Target::windowKey(qint64 windowID) const { return targetKey() + u'|' + QString::number(windowID); }

QString Target::sessionKey() const { return appId + u'|' + QString::number(processIdentifier); }

QString newPublicToken() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace qm::ComputerControl
