#include "Platform/Linux/GnomeShortcutWatch.h"

#include <gio/gio.h>

#include <QRegularExpression>

#include "Platform/Linux/GnomeCustomShortcut.h"

namespace qm {

namespace {

constexpr char kWatchedListSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kWatchedShortcutSchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kWatchedListPath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// GSettings tells of a key's change only once the key was read.
void readAll(GSettings* settings, std::initializer_list<const char*> keys) {
    for (const char* key : keys) g_variant_unref(g_settings_get_value(settings, key));
}

}  // namespace

GnomeShortcutWatch::GnomeShortcutWatch(const QString& id, QObject* parent) : QObject(parent) {
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9-]+$"));
    if (!word.match(id).hasMatch() || !GnomeCustomShortcut::isAvailable()) return;
    m_list = g_settings_new(kWatchedListSchema);
    const QByteArray path = (QString::fromLatin1(kWatchedListPath) + id + u'/').toUtf8();
    m_shortcut = g_settings_new_with_path(kWatchedShortcutSchema, path.constData());
    readAll(m_list, {"custom-keybindings"});
    readAll(m_shortcut, {"name", "command", "binding"});
    g_signal_connect(m_list, "changed", G_CALLBACK(&GnomeShortcutWatch::onChanged), this);
    g_signal_connect(m_shortcut, "changed", G_CALLBACK(&GnomeShortcutWatch::onChanged), this);
}

GnomeShortcutWatch::~GnomeShortcutWatch() {
    for (GSettings* settings : {m_list, m_shortcut}) {
        if (!settings) continue;
        g_signal_handlers_disconnect_by_data(settings, this);
        g_object_unref(settings);
    }
}

void GnomeShortcutWatch::onChanged(GSettings* settings, const char* key, void* watch) {
    // Read again, so the next change is told too.
    g_variant_unref(g_settings_get_value(settings, key));
    Q_EMIT static_cast<GnomeShortcutWatch*>(watch)->changed();
}

}  // namespace qm
