#pragma once

#include <memory>

#include <QString>

#include "App/Shell/GlobalShortcuts.h"

namespace qm {

class GnomeCustomShortcut;

// The voice shortcut as a GNOME custom shortcut: named "Quillmere voice", running this
// program with the voice command, which toggles voice in the running instance.
GlobalShortcuts::DesktopShortcut desktopVoiceShortcut(std::shared_ptr<GnomeCustomShortcut> gnome);

// A GTK accelerator ("<Control><Alt>space") as the saved shortcut is shown ("Ctrl+Alt+Space");
// empty for one without a key.
QString acceleratorDisplay(const QString& accelerator);

// The command line that starts `program` with the voice command, quoted as GNOME parses a
// shortcut's command (a shell's words).
QString voiceCommandLine(const QString& program);

}  // namespace qm
