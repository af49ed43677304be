#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QUuid>

namespace qm {
struct QuillmereWorkspace;
}

// Maps a spoken or typed workspace reference (a name, a folder, the short id the
// list tool shows, a misheard word, a whole sentence) to exactly one workspace, or
// to none when no single workspace is a clear match. It never guesses between two
// close candidates. Pure and deterministic; any thread. Candidates are examined in
// the given (store) order and a result is always one of them.
namespace qm::WorkspaceReferenceResolver {

// The reference as a whole, through exact, prefix, word and fuzzy stages; the first
// stage that matches anything decides, and more than one match there gives none.
// Strict refuses the prefix stage below 3 characters and the fuzzy stage below 4,
// for callers that act on the result without asking.
std::optional<QuillmereWorkspace> resolveWhole(const QString& reference, const QList<QuillmereWorkspace>& workspaces,
                                               bool strict);

// The workspace a switch request means. A non-empty reference alone decides: as a
// whole, else by the names embedded in it. Without one, the user's own spoken
// request is tried the same way, and failing that the only workspace other than
// `current` is the target ("switch back" between two workspaces).
std::optional<QuillmereWorkspace> resolveSwitchTarget(const QString& reference, const QString& spokenRequest,
                                                      const QList<QuillmereWorkspace>& workspaces,
                                                      const std::optional<QUuid>& current);

}  // namespace qm::WorkspaceReferenceResolver
