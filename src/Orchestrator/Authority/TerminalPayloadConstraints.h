#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

// The constraints and directives a user spoke for a coding agent ("keep the public API
// unchanged", "don't touch the database", "then run the tests") and the check that a
// forwarded prompt keeps each of them, in its words and their order. Pure; any thread.
namespace qm::IntentAuthority {

// Ordered, non-empty normalised words; a payload satisfies it when they occur among its
// words in this order, with anything between them.
using TerminalPayloadRequirement = QStringList;

// Words that change what a task means when dropped ("not", "only", "before", ...).
const QSet<QString>& terminalPayloadProtectedTokens();
// Words that open a spoken constraint ("keep", "avoid", "limit", ...).
const QSet<QString>& terminalPayloadConstraintMarkers();

// Whether `payload` holds every constraint and directive requirement of `intent`. True
// when the utterance has no delivery clause naming the call's terminal.
bool terminalPayloadPreservesConstraints(const QJsonObject& args, const QString& intent, const QString& payload);

QList<TerminalPayloadRequirement> terminalPayloadConstraintRequirements(const QJsonObject& args, const QString& intent);
QList<TerminalPayloadRequirement> terminalPayloadDirectiveRequirements(const QJsonObject& args, const QString& intent);

}  // namespace qm::IntentAuthority
