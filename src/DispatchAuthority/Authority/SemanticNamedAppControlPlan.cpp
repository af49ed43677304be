#include "DispatchAuthority/Authority/SemanticNamedAppControlPlan.h"

#include <QCryptographicHash>
#include <QStringList>

namespace qm {

QString SemanticNamedAppControlPlan::signature() const {
    QStringList entries;
    for (const SemanticNamedAppControlCandidate& candidate : candidates)
        entries.append(QString::number(candidate.index) + u':' + candidate.axRole + u':' + candidate.title);
    const QStringList parts{target.appId, snapshot.snapshotToken, QString::number(snapshot.processIdentifier),
                            entries.join(QChar(0x0001))};
    return QString::fromLatin1(
        QCryptographicHash::hash(parts.join(QChar(0x0000)).toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace qm
