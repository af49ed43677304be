#pragma once

#include <QUrl>

namespace qm {

class ErrorCenter;

namespace DesktopLinks {

// Opens a folder or a web address with the desktop's opener (xdg-open), whose output
// goes to the log, never to the terminal the application was started from. When there
// is none, or it fails, a toast says so, gives the address and offers to copy it, so the
// button is never silent. True when the opener started: its failure is told when it
// ends. Main thread.
bool open(const QUrl& address, ErrorCenter& errors);

}  // namespace DesktopLinks

}  // namespace qm
