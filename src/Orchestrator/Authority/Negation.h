#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Core/Tools/ToolName.h"

class QJsonObject;

namespace qm {
struct GateBindings;
}

// Whether the user's own words say not to do something ("don't send it", "open Safari, not
// Chrome"), as against a dismissive preface that negates nothing ("don't worry, just open
// it"). Pure, no state; any thread; every input gives an answer.
namespace qm::IntentAuthority {

// Some clause of the governing words negates an action. The tool and arguments do not
// change the answer; only the governing intent does.
bool effectIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const QString& governingIntent);
bool effectIsExplicitlyNegated(const QString& tool, const QJsonObject& args, const QString& governingIntent);

// The negation at `negationIndex` only dismisses ("never mind, close it"). `actionIndices`
// are the ascending positions of the caller's action verbs in the same words.
bool isNonGoverningNegationPreface(const QStringList& words, qsizetype negationIndex,
                                   const QList<qsizetype>& actionIndices);

// Some string argument of the call stands right after a negation in its clause; a negation
// inside the call's own bound data negates nothing.
bool proposedTargetIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const QString& intent);
bool proposedTargetIsExplicitlyNegated(ToolName tool, const QJsonObject& args, const GateBindings& bound,
                                       const QString& intent);
bool proposedTargetIsExplicitlyNegated(const QString& tool, const QJsonObject& args, const QString& intent);

// One of the words a negation is said with ("don't", "not", "never").
bool isNegationWord(const QString& word);

// A negation followed within six words by an action verb.
bool containsExplicitNegation(const QString& text);

// Whether the recogniser was unsure of a negation in `heard`, or of the word just before it: a
// name misheard as two words can end in one ("Juno" heard as "you not"). `unsure` holds the
// words it was unsure of.
bool negationHeardInDoubt(const QString& heard, const QStringList& unsure);

}  // namespace qm::IntentAuthority
