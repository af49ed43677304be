#pragma once

#include <memory>
#include <optional>

#include <QString>

#include "App/Shell/GlobalShortcuts.h"
#include "Platform/Linux/GnomeCustomShortcut.h"

namespace qm {

// The voice shortcut as a GNOME custom shortcut: named "Quillmere voice", running this
// program with the voice command, which toggles voice in the running instance.
GlobalShortcuts::DesktopShortcut desktopVoiceShortcut(std::shared_ptr<GnomeCustomShortcut> gnome);

// The keys of GNOME's shortcut at our place in its list, in display form, when it is ours: it
// runs `program`'s voice command exactly and its keys are GTK's; none otherwise.
std::optional<QString> ownVoiceShortcutKeys(const std::optional<GnomeCustomShortcut::Shortcut>& shortcut,
                                            const QString& program);

// A GTK accelerator ("<Control><Alt>space") as the saved shortcut is shown ("Ctrl+Alt+Space");
// empty for one without a key or not in GTK's form.
QString acceleratorDisplay(const QString& accelerator);

// The command line that starts `program` with the voice command, quoted as GNOME parses a
// shortcut's command (a shell's words).
QString voiceCommandLine(const QString& program);

}  // namespace qm
