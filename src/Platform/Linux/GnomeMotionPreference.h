#pragma once

#include <QObject>

namespace qm {

// The desktop's wish for less motion: GNOME's "enable-animations" (org.gnome.desktop.interface)
// turned off, read through GSettings and followed as it changes. Where the schema is not
// installed nothing is asked and motion stays allowed. Main thread (GSettings tells of changes
// through the main loop, which is GLib's under Qt on Linux).
class GnomeMotionPreference final : public QObject {
    Q_OBJECT

public:
    explicit GnomeMotionPreference(QObject* parent = nullptr);
    ~GnomeMotionPreference() override;

    bool reduced() const { return m_reduced; }

Q_SIGNALS:
    void reducedChanged();

private:
    static void changed(void* settings, const char* key, void* self);
    void read();

    // A GSettings*; glib's headers stay out of this one.
    void* m_settings = nullptr;
    unsigned long m_handler = 0;
    bool m_reduced = false;
};

}  // namespace qm
