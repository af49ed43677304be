#pragma once

#include <QUrl>

namespace qm {

class ErrorCenter;

namespace DesktopLinks {

// Opens a folder or a web address with what the desktop has for it. When nothing
// answers, a toast says so and gives the address, so the button is never silent.
bool open(const QUrl& address, ErrorCenter& errors);

}  // namespace DesktopLinks

}  // namespace qm
