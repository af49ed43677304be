#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Where the application's messages go: every one to its log file, and only warnings and
// worse to the terminal it was started from, so that a user's terminal stays readable
// and nothing is lost. Installed once, before anything logs; any thread after.
namespace qm::ApplicationLog {

// $XDG_STATE_HOME/Quillmere/quillmere.log, or ~/.local/state/Quillmere/quillmere.log when
// XDG_STATE_HOME is unset or not absolute.
QString defaultPath();

// Sends messages to the file at `path` (made private to the user, the one before kept
// beside it as ".1" once it grew past a few megabytes) and warnings and worse on to the
// handler before, save the browser engine module's notes on its own build as it loads. None when the file cannot be
// opened: every message then stays on the terminal as before. The path it writes to otherwise.
std::optional<QString> install(const QString& path = defaultPath());

// One line of the file: "2027-01-03T16:20:00.123Z info com.quillmere.app.app: text".
QString line(QtMsgType type, const QString& category, const QString& message, const QDateTime& time);

}  // namespace qm::ApplicationLog
