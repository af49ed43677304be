#pragma once

#include <expected>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "Core/Update/UpdateError.h"

namespace qm::UpdateHelperScripts {

// The helper that outlives the application after an update: it waits for the old process
// (TERM, then KILL), removes the previous contents and the transaction folder, starts the
// new build detached with its output on /dev/null, and deletes itself. Arguments: pid,
// old contents' bundle, transaction folder, installed bundle.
QByteArray updateHelperText();
// The helper after a move: waits up to 10 s for the process, starts the moved copy and
// deletes itself. Arguments: pid, destination bundle.
QByteArray relocationHelperText();

// Writes `text` as "<prefix><UUID>.zsh" in `directory`, created 0700 with O_EXCL and
// O_NOFOLLOW; returns its path.
std::expected<QString, UpdateError> write(const QString& directory, const QString& prefix, const QByteArray& text);
// `write` under a name the caller chose: refused when anything (a link included) has it.
// The folder must be a real folder of ours that no one else may write to.
std::expected<QString, UpdateError> writeNamed(const QString& directory, const QString& fileName,
                                               const QByteArray& text);
// Starts `zsh script arguments…` detached; the helper takes its paths in argv only. The
// helper, and so the build it starts, holds SIGTERM until the build's own handler takes it.
std::expected<void, UpdateError> startDetached(const QString& zsh, const QString& script, const QStringList& arguments);

}  // namespace qm::UpdateHelperScripts
