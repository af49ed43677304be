#pragma once

#include <QString>
#include <QStringList>

namespace qm {

// Which visible controls of an application window to press, as the cognition
// service or a local compiler proposes it.
struct NamedAppControlSemanticProposal {
    // "click", "search", "finish" or "none".
    QString operation;
    // Candidate keys in press order; a key may repeat.
    QStringList targetKeys;
    // Only "high" binds.
    QString confidence;

    friend bool operator==(const NamedAppControlSemanticProposal&, const NamedAppControlSemanticProposal&) = default;
};

}  // namespace qm
