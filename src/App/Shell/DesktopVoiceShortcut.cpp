#include "App/Shell/DesktopVoiceShortcut.h"

#include <algorithm>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include "Platform/InstanceActivation.h"
#include "Platform/Linux/GnomeCustomShortcut.h"
#include "Platform/Linux/GnomeShortcutWatch.h"

namespace qm {

QString voiceCommandLine(const QString& program) {
    QString quoted = program;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + QStringLiteral("' ") + QString::fromLatin1(InstanceActivation::kToggleVoiceArgument);
}

QString acceleratorDisplay(const QString& accelerator) {
    // GTK writes modifiers and key names in these letters alone; anything else is another
    // program's text (a control, an override, a megabyte), never keys to show.
    static const QRegularExpression form(QStringLiteral("^(<[A-Za-z0-9_]{1,16}>){0,8}[A-Za-z0-9_]{0,32}$"));
    if (!form.match(accelerator.trimmed()).hasMatch()) return {};
    static const QRegularExpression modifier(QStringLiteral("^<([A-Za-z0-9_]+)>"));
    constexpr std::pair<const char*, const char*> kModifiers[] = {
        {"control", "Ctrl"}, {"primary", "Ctrl"}, {"ctrl", "Ctrl"}, {"alt", "Alt"},
        {"shift", "Shift"},  {"super", "Super"},  {"meta", "Meta"}};
    QStringList parts;
    QString rest = accelerator.trimmed();
    for (QRegularExpressionMatch match = modifier.match(rest); match.hasMatch(); match = modifier.match(rest)) {
        const QString word = match.captured(1).toLower();
        const auto known = std::ranges::find_if(kModifiers, [&](const auto& pair) { return word == pair.first; });
        parts.append(known != std::end(kModifiers) ? QString::fromLatin1(known->second) : match.captured(1));
        rest = rest.mid(match.capturedLength());
    }
    if (rest.isEmpty()) return {};
    // GTK names keys in lower case ("space"); shown as the saved shortcut shows them.
    parts.append(rest.left(1).toUpper() + rest.mid(1));
    return parts.join(u'+');
}

std::optional<QString> ownVoiceShortcutKeys(const std::optional<GnomeCustomShortcut::Shortcut>& shortcut,
                                            const QString& program) {
    // Ours while it runs exactly our command; the user may have changed its keys in GNOME's
    // Settings. A command that merely ends like ours (a moved program, a shell line with our
    // argument in a comment) is someone else's, which an offer may rewrite.
    if (!shortcut || shortcut->command != voiceCommandLine(program)) return std::nullopt;
    const QString keys = acceleratorDisplay(shortcut->binding);
    if (keys.isEmpty()) return std::nullopt;
    return keys;
}

GlobalShortcuts::DesktopShortcut desktopVoiceShortcut(std::shared_ptr<GnomeCustomShortcut> gnome) {
    GlobalShortcuts::DesktopShortcut desktop;
    desktop.available = [] { return GnomeCustomShortcut::isAvailable(); };
    desktop.installed = [gnome]() -> std::optional<QString> {
        return ownVoiceShortcutKeys(gnome->installed(), QCoreApplication::applicationFilePath());
    };
    desktop.install = [gnome](quint32 keyCode, quint32 modifiers) -> std::expected<void, QString> {
        const auto binding = GnomeCustomShortcut::accelerator(keyCode, modifiers);
        if (!binding) return std::unexpected(QStringLiteral("GNOME has no name for that key."));
        const auto added = gnome->install(
            {QStringLiteral("Quillmere voice"), voiceCommandLine(QCoreApplication::applicationFilePath()), *binding});
        if (!added) return std::unexpected(QStringLiteral("GNOME's keyboard settings could not be written."));
        return {};
    };
    desktop.changes = std::make_shared<GnomeShortcutWatch>(gnome->id());
    return desktop;
}

}  // namespace qm
