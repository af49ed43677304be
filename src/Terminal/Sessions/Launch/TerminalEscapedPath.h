#pragma once

#include <QString>
#include <QUrl>

namespace qm {

// The URL's file-system path with the shell's special characters backslash-escaped,
// for typing into a terminal (a dropped file, a path sent from the phone).
QString terminalEscapedPath(const QUrl& url);

}  // namespace qm
