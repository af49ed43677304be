#include "Platform/Linux/GnomeCustomShortcut.h"

#include <gio/gio.h>

#include <QRegularExpression>

#include "Platform/Linux/X11KeyMapping.h"

namespace qm {

namespace {

constexpr char kListSchema[] = "org.gnome.settings-daemon.plugins.media-keys";
constexpr char kListKey[] = "custom-keybindings";
constexpr char kShortcutSchema[] = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr char kListPath[] = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

bool schemaInstalled(const char* id) {
    // g_settings_new aborts the process on a schema that is not installed: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

QStringList readList(GSettings* list) {
    QStringList paths;
    gchar** values = g_settings_get_strv(list, kListKey);
    for (gchar** value = values; value && *value; ++value) paths.append(QString::fromUtf8(*value));
    g_strfreev(values);
    return paths;
}

bool writeList(GSettings* list, const QStringList& paths) {
    QList<QByteArray> bytes;
    for (const QString& path : paths) bytes.append(path.toUtf8());
    std::vector<const gchar*> values;
    for (const QByteArray& path : bytes) values.push_back(path.constData());
    values.push_back(nullptr);
    return g_settings_set_strv(list, kListKey, values.data());
}

QString readString(GSettings* settings, const char* key) {
    gchar* value = g_settings_get_string(settings, key);
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

// A GSettings object released when it goes out of scope.
struct Settings {
    GSettings* object;
    ~Settings() {
        if (object) g_object_unref(object);
    }
};

}  // namespace

GnomeCustomShortcut::GnomeCustomShortcut(QString id) : m_id(std::move(id)) {
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9-]+$"));
    if (!word.match(m_id).hasMatch()) m_id.clear();
}

QString GnomeCustomShortcut::path() const { return QString::fromLatin1(kListPath) + m_id + u'/'; }

bool GnomeCustomShortcut::isAvailable() { return schemaInstalled(kListSchema) && schemaInstalled(kShortcutSchema); }

std::optional<GnomeCustomShortcut::Shortcut> GnomeCustomShortcut::installed() const {
    if (m_id.isEmpty() || !isAvailable()) return std::nullopt;
    const Settings list{g_settings_new(kListSchema)};
    if (!readList(list.object).contains(path())) return std::nullopt;
    const Settings shortcut{g_settings_new_with_path(kShortcutSchema, path().toUtf8().constData())};
    return Shortcut{readString(shortcut.object, "name"), readString(shortcut.object, "command"),
                    readString(shortcut.object, "binding")};
}

std::expected<void, DesktopError> GnomeCustomShortcut::install(const Shortcut& wanted) {
    if (m_id.isEmpty()) return std::unexpected(DesktopError::invalidArgument);
    if (!isAvailable()) return std::unexpected(DesktopError::notSupported);
    const Settings shortcut{g_settings_new_with_path(kShortcutSchema, path().toUtf8().constData())};
    // The keys before the list: the settings daemon reads a listed shortcut at once.
    const bool written = g_settings_set_string(shortcut.object, "name", wanted.name.toUtf8().constData()) &&
                         g_settings_set_string(shortcut.object, "command", wanted.command.toUtf8().constData()) &&
                         g_settings_set_string(shortcut.object, "binding", wanted.binding.toUtf8().constData());
    if (!written) return std::unexpected(DesktopError::notSupported);
    const Settings list{g_settings_new(kListSchema)};
    QStringList paths = readList(list.object);
    if (!paths.contains(path())) {
        paths.append(path());
        if (!writeList(list.object, paths)) return std::unexpected(DesktopError::notSupported);
    }
    g_settings_sync();
    return {};
}

std::expected<void, DesktopError> GnomeCustomShortcut::remove() {
    if (m_id.isEmpty()) return std::unexpected(DesktopError::invalidArgument);
    if (!isAvailable()) return std::unexpected(DesktopError::notSupported);
    const Settings list{g_settings_new(kListSchema)};
    QStringList paths = readList(list.object);
    if (paths.removeAll(path()) > 0 && !writeList(list.object, paths))
        return std::unexpected(DesktopError::notSupported);
    const Settings shortcut{g_settings_new_with_path(kShortcutSchema, path().toUtf8().constData())};
    for (const char* key : {"name", "command", "binding"}) g_settings_reset(shortcut.object, key);
    g_settings_sync();
    return {};
}

std::optional<QString> GnomeCustomShortcut::accelerator(quint32 keyCode, quint32 modifiers) {
    const auto keysym = X11KeyMapping::keysym(keyCode);
    if (!keysym) return std::nullopt;
    const QString name = X11KeyMapping::keysymName(*keysym);
    if (name.isEmpty()) return std::nullopt;
    QString accelerator;
    constexpr std::pair<quint32, const char*> kModifiers[] = {
        {0x1000, "<Control>"}, {0x200, "<Shift>"}, {0x800, "<Alt>"}, {0x100, "<Super>"}};
    for (const auto& [bit, word] : kModifiers)
        if (modifiers & bit) accelerator += QString::fromLatin1(word);
    return accelerator + name;
}

}  // namespace qm
