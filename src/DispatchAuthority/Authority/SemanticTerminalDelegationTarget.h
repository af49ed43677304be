#pragma once

#include <QString>
#include <QUuid>

namespace qm {

// A terminal card that a voice delegation may name.
struct SemanticTerminalDelegationTarget {
    // Opaque key a proposal names it by; unique within one list.
    QString key;
    QUuid id;
    QString title;
    // The agent kind's display name.
    QString agentName;
    bool focused = false;
    // The card's spatial description; empty when there is none.
    QString position;

    friend bool operator==(const SemanticTerminalDelegationTarget&, const SemanticTerminalDelegationTarget&) = default;
};

}  // namespace qm
