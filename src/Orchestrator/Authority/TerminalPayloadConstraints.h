#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

class QJsonObject;

namespace qm {
struct GateBindings;
}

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
// The verbs that hand work to an agent: "send", "tell", "ask", "prompt", "pass", "paste",
// "delegate", "deliver", "give", "put", "type", "write", "enter".
const QSet<QString>& canvasTerminalDeliveryAuthorityWords();
// A non-empty word whose every user-perceived character is a number (its first scalar has
// a Unicode numeric type): "200", "٣".
bool isNumericWord(const QString& word);

// The words of `needle` occur among `haystack` in the same order, gaps allowed, each word
// of `haystack` serving once ("a a" needs two "a").
bool wordsOccurInOrder(const QStringList& needle, const QStringList& haystack);

// Whether `payload` holds every constraint and directive requirement of `intent`. True
// when the utterance has no delivery clause naming the call's terminal.
bool terminalPayloadPreservesConstraints(const QJsonObject& args, const QString& intent, const QString& payload);
// The same, with the payload already in normalised words.
bool terminalPayloadPreservesConstraints(const QJsonObject& args, const QString& intent,
                                         const QStringList& payloadWords);
// The same, with the call's terminal read from its bindings.
bool terminalPayloadPreservesConstraints(const QJsonObject& args, const GateBindings& bound, const QString& intent,
                                         const QStringList& payloadWords);

QList<TerminalPayloadRequirement> terminalPayloadConstraintRequirements(const QJsonObject& args, const QString& intent);
QList<TerminalPayloadRequirement> terminalPayloadDirectiveRequirements(const QJsonObject& args, const QString& intent);

}  // namespace qm::IntentAuthority
