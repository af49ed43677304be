#pragma once

#include <variant>

#include <QList>
#include <QString>

namespace qm {

// One visible control offered for pressing.
struct SemanticNamedAppControlCandidate {
    // Opaque key, unique within one snapshot ("C" and a number).
    QString key;
    // The control's number in the observed list, addressed with the snapshot token.
    qint64 index = 0;
    QString axRole;
    QString roleLabel;
    QString title;
    bool enabled = false;
    bool isSearchField = false;

    friend bool operator==(const SemanticNamedAppControlCandidate&, const SemanticNamedAppControlCandidate&) = default;
};

// The visible controls of one application window, under a one-use token.
struct SemanticNamedAppControlSnapshot {
    QString snapshotToken;
    QString appName;
    QString windowTitle;
    qint32 processIdentifier = 0;
    QList<SemanticNamedAppControlCandidate> candidates;

    friend bool operator==(const SemanticNamedAppControlSnapshot&, const SemanticNamedAppControlSnapshot&) = default;
};

// Listing a named application's controls: the snapshot, or a message for the
// voice model saying why nothing was pressed.
struct SemanticNamedAppControlSnapshotFailure {
    QString message;

    friend bool operator==(const SemanticNamedAppControlSnapshotFailure&,
                           const SemanticNamedAppControlSnapshotFailure&) = default;
};

using SemanticNamedAppControlSnapshotResult =
    std::variant<SemanticNamedAppControlSnapshot, SemanticNamedAppControlSnapshotFailure>;

}  // namespace qm
