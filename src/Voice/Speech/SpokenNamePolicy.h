#pragma once

#include <functional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

// The names a recogniser misheard far from their sound ("Block" for Grok, "Catalyst" for
// Atlas, "you know" for Juno), put back where a request names a card or an agent ("tell X
// to…", "ask X", "switch to X", "focus X", "open a new X terminal"). A heard word there that
// is no name is weighed against the names that sound like it, and a name is taken only when
// the recogniser's own model, hearing the same audio, finds the sentence with it nearly as
// likely as its own and clearly likelier than with any other name. Nowhere else is a word
// touched ("fix the block in the parser" keeps its block), and never a negation, a number
// or a pronoun. Pure; any thread.
namespace qm::SpokenNamePolicy {

// The model's log probability of each whole telling of the utterance, in order.
using Weigh = std::function<std::vector<double>(const QStringList& texts)>;

// A word of a telling, lower case, and where it stands in it. Apostrophes stay in words.
struct Word {
    QString text;
    qsizetype start = 0, end = 0;
};
QList<Word> wordsOf(const QString& text);

// How far apart two words sound, 0 for alike up to about 1 for nothing shared: an edit
// distance between rough English sound keys, per sound of the longer.
double soundDistance(const QString& heard, const QString& name);

// Whether two different names sound alike enough for one to be heard as the other ("Mira" and
// "Myra"); a name is never alike itself.
bool soundAlike(const QString& a, const QString& b);

// The words, lower case, of each of `names` that `heard` says and that sounds like another of
// them: however sure the recogniser, the user may have meant the other.
QStringList alikeNamesSaid(const QString& heard, const QStringList& names);

// `heard` with each name slot's misheard words replaced by the name the model bears out,
// written as `names` writes it; `heard` itself when there is none.
QString withNamesPutBack(const QString& heard, const QStringList& names, const Weigh& weigh);

}  // namespace qm::SpokenNamePolicy
