#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The tools whose payload the gate settles against the user's words before anything is
// written, and the test that tells a payload still carrying its routing words. Pure; any
// thread.
namespace qm::IntentAuthority {

struct PayloadBoundaryEntry {
    // The argument keys that hold the payload, in the order they are reconciled.
    QStringList argKeys;
    // What the payload is for, as the text model is told.
    QString purpose;
    // Argument keys whose values name the routing target.
    QStringList targetArgKeys;
    // Fixed words that name the target.
    QStringList staticTargetTerms;
    bool mediaIdentity = false;
};

// The seven reconciled tools, by internal tool name.
const QHash<QString, PayloadBoundaryEntry>& payloadBoundaryTools();

// The payload covers at least three quarters of the utterance (at least three of at least
// four words) and still holds, as whole words, a term that names its target.
bool payloadLooksContaminated(const QString& payload, const QString& utterance, const QStringList& targetTerms);

}  // namespace qm::IntentAuthority
