#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace qm {

// A trigram model of a few hundred short phrases, in ARPA text, for the recogniser to
// mix with its general model: the product's commands become far likelier than the
// general model alone makes them, while any other English stays possible. Absolute
// discounting with back-off, so every word of the phrases can follow any other. Pure.
class PhraseLanguageModel {
public:
    // Each phrase is its words, already as the dictionary spells them.
    static QByteArray arpa(const QList<QStringList>& phrases);
};

}  // namespace qm
