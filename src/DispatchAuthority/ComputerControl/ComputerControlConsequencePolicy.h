#pragma once

#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

// Whether a control's label names a consequential act (buying, deleting, sending,
// signing out ...), so that pressing it needs an independent check, and whether a key
// chord quits or closes something, so that it needs the user's spoken yes. Pure.
namespace qm::ComputerControlConsequencePolicy {

const QSet<QString>& consequentialWords();
// Verb and the objects that make it consequential ("cancel subscription", "log out").
const QList<std::pair<QString, QSet<QString>>>& consequentialPairs();

// Labels in scripts whose words this cannot read count as consequential.
bool isConsequential(const QString& label);
// True unless exactly one label is given and it is not consequential.
bool requiresIndependentCheck(const QStringList& labels);

// The question to ask before a chord is pressed: the destructive chords of
// `ComputerControlPolicy::destructiveShortcutQuestion` (Cmd read as Ctrl) and the chords
// that close a tab or window on this desktop (ctrl+w, ctrl+shift+w, alt+f4); "fn" does
// not count. None for an ordinary chord or for text that is no chord.
std::optional<QString> shortcutQuestion(const QString& keys);

}  // namespace qm::ComputerControlConsequencePolicy
