#include "App/Shell/DesktopVoiceShortcut.h"

#include <QCoreApplication>

#include "Platform/InstanceActivation.h"
#include "Platform/Linux/GnomeCustomShortcut.h"

namespace qm {

QString voiceCommandLine(const QString& program) {
    QString quoted = program;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + QStringLiteral("' ") + QString::fromLatin1(InstanceActivation::kToggleVoiceArgument);
}

GlobalShortcuts::DesktopShortcut desktopVoiceShortcut(std::shared_ptr<GnomeCustomShortcut> gnome) {
    GlobalShortcuts::DesktopShortcut desktop;
    desktop.available = [] { return GnomeCustomShortcut::isAvailable(); };
    desktop.installed = [gnome] {
        // Ours while it runs our command; the user may have changed its keys in GNOME's Settings.
        const auto shortcut = gnome->installed();
        return shortcut && shortcut->command.endsWith(QString::fromLatin1(InstanceActivation::kToggleVoiceArgument));
    };
    desktop.install = [gnome](quint32 keyCode, quint32 modifiers) -> std::expected<void, QString> {
        const auto binding = GnomeCustomShortcut::accelerator(keyCode, modifiers);
        if (!binding) return std::unexpected(QStringLiteral("GNOME has no name for that key."));
        const auto added = gnome->install(
            {QStringLiteral("Quillmere voice"), voiceCommandLine(QCoreApplication::applicationFilePath()), *binding});
        if (!added) return std::unexpected(QStringLiteral("GNOME's keyboard settings could not be written."));
        return {};
    };
    return desktop;
}

}  // namespace qm
