#pragma once

#include <QString>

#include "Voice/Speech/SpokenNamePolicy.h"

// A request's verb misheard as a word that sounds like it where the request begins ("Till
// Nova to…", "Lunch Grok", "Star to Gemini", "Pass."), put back where the recogniser's own
// model, hearing the same audio, finds the words with the verb nearly as likely as its own
// and clearly likelier than with any other verb. A verb heard is never changed for another,
// nor a negation, a question's word or a number; no other word is touched. Pure; any thread.
namespace qm::SpokenVerbPolicy {

// `heard` with its first word or two replaced by the verb the model bears out; `heard`
// itself when there is none.
QString withVerbPutBack(const QString& heard, const SpokenNamePolicy::Weigh& weigh);

}  // namespace qm::SpokenVerbPolicy
