#include "Platform/Linux/GnomeMotionPreference.h"

#include <gio/gio.h>

namespace qm {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.interface";
constexpr char kKey[] = "enable-animations";

}  // namespace

GnomeMotionPreference::GnomeMotionPreference(QObject* parent) : QObject(parent) {
    // g_settings_new aborts the process on a schema that is not installed: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (!schema) return;
    const bool hasKey = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    if (!hasKey) return;
    auto* settings = g_settings_new(kSchema);
    m_settings = settings;
    m_handler =
        g_signal_connect(settings, "changed::enable-animations", G_CALLBACK(&GnomeMotionPreference::changed), this);
    read();
}

GnomeMotionPreference::~GnomeMotionPreference() {
    if (!m_settings) return;
    g_signal_handler_disconnect(m_settings, m_handler);
    g_object_unref(m_settings);
}

void GnomeMotionPreference::changed(void*, const char*, void* self) {
    auto* preference = static_cast<GnomeMotionPreference*>(self);
    const bool before = preference->m_reduced;
    preference->read();
    if (preference->m_reduced != before) Q_EMIT preference->reducedChanged();
}

void GnomeMotionPreference::read() { m_reduced = !g_settings_get_boolean(static_cast<GSettings*>(m_settings), kKey); }

}  // namespace qm
