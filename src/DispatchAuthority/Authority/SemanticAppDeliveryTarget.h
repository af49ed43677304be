#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// A running application that a voice request may target.
struct SemanticAppDeliveryTarget {
    // Opaque key a proposal names it by; unique within one candidate list.
    QString key;
    QString appName;
    QString appId;
    qint32 processIdentifier = 0;
    // The names the user may call it by.
    QStringList spokenNames;

    friend bool operator==(const SemanticAppDeliveryTarget&, const SemanticAppDeliveryTarget&) = default;
};

}  // namespace qm
