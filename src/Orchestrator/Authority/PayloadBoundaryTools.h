#pragma once

#include <QString>
#include <QStringList>

// The test that tells a settled payload still carrying its routing words. Pure; any thread.
namespace qm::IntentAuthority {

// The payload covers at least three quarters of the utterance (at least three of at least
// four words) and still holds, as whole words, a term that names its target.
bool payloadLooksContaminated(const QString& payload, const QString& utterance, const QStringList& targetTerms);

}  // namespace qm::IntentAuthority
