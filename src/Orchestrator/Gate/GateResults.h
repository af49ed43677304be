#pragma once

#include <QJsonObject>
#include <QString>

// The results the gate answers with when it refuses a call itself. Pure.
namespace qm::GateResults {

// The user's words do not authorise the call: nothing of it ran.
QJsonObject authorizationDenied(const QString& reason);

}  // namespace qm::GateResults
