#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
}

// The governing clause of an utterance: the user's words without the words that are only
// data of a call (a dictated prompt, a title, a query, a path), with ";" where a clause
// ended, so that dictated text never authorises or negates the call that carries it.
// Pure; any thread.
namespace qm::IntentAuthority {

// A half-open, non-empty range [lower, upper) of word positions of the intent words.
struct BoundDataSpan {
    qsizetype lower = 0;
    qsizetype upper = 0;

    bool operator==(const BoundDataSpan&) const = default;
};

// The spans of `intentWords` that repeat, word for word, a string value of one of the
// tool's data arguments or of its bound data (`GateBindings::boundData`); in the order
// found, never overlapping. Longer values claim their words first.
QList<BoundDataSpan> exactBoundDataSpans(ToolName tool, const QJsonObject& args, const QStringList& intentWords);
QList<BoundDataSpan> exactBoundDataSpans(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                         const QStringList& intentWords);
// The same for a name as written on the wire; a name that is no tool has no data arguments.
QList<BoundDataSpan> exactBoundDataSpans(const QString& tool, const QJsonObject& args, const QStringList& intentWords);

// For a prompt that paraphrases the user: the positions of `intentWords` that carry its
// content, protected and numeric words at their narrowest in-order match. Empty unless the
// payload is grounded in `intent` (the folded utterance).
QSet<qsizetype> semanticallyGroundedPayloadIndices(const QString& payload, const QString& intent,
                                                   const QStringList& intentWords);

// The word positions (> 0) at which a new clause of `text` begins.
QSet<qsizetype> authorityClauseBreakOffsets(const QString& text);

// The words of `userIntent` that govern the call, joined by single spaces with ";" tokens
// at clause breaks; the utterance unchanged when nothing is data or when the data holds
// every delivery verb.
QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& userIntent);
// The same, with `normalizedWords(userIntent)` already made.
QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const QString& userIntent,
                                 const QStringList& intentWords);
// The same, with the call's bound data read from its bindings.
QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                 const QString& userIntent);
QString governingAuthorityIntent(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                 const QString& userIntent, const QStringList& intentWords);
// The same for a name as written on the wire; under a name that is no tool the whole
// utterance governs.
QString governingAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& userIntent);
QString governingAuthorityIntent(const QString& tool, const QJsonObject& args, const QString& userIntent,
                                 const QStringList& intentWords);

}  // namespace qm::IntentAuthority
