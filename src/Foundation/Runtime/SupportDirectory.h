#pragma once

#include <QString>

namespace qm::SupportDirectory {

// The application's private folder: $XDG_DATA_HOME/Quillmere, or
// ~/.local/share/Quillmere when XDG_DATA_HOME is unset or not absolute.
// Tests point it elsewhere with setOverride().
QString path();
QString filePath(const QString& name);
void setOverride(const QString& folder);  // empty: back to the default

}  // namespace qm::SupportDirectory
