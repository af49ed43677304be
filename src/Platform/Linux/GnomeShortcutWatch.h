#pragma once

#include <QObject>
#include <QString>

typedef struct _GSettings GSettings;

namespace qm {

// Tells when one of GNOME's custom shortcuts may have changed: GNOME's list of them, or the
// shortcut's own name, command or keys, as the user changes them in GNOME's Settings while
// the application runs. GSettings tells through the main thread's GLib loop, which Qt runs.
// Main thread only.
class GnomeShortcutWatch final : public QObject {
    Q_OBJECT

public:
    // `id` as `GnomeCustomShortcut` takes it; nothing is watched for an id it refuses or
    // without GNOME's shortcut settings.
    explicit GnomeShortcutWatch(const QString& id, QObject* parent = nullptr);
    ~GnomeShortcutWatch() override;

Q_SIGNALS:
    void changed();

private:
    static void onChanged(GSettings* settings, const char* key, void* watch);

    GSettings* m_list = nullptr;
    GSettings* m_shortcut = nullptr;
};

}  // namespace qm
