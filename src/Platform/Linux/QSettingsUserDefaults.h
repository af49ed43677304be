#pragma once

#include <memory>

#include <QSettings>

#include "Platform/UserDefaults.h"

namespace qm {

// User defaults in an INI file through QSettings. INI keeps only text, so each
// value is written with its kind in front ("int:49", "bool:true",
// "string:49"); data is kept as QSettings' own byte arrays. A value without a
// known kind in front (written by hand, say) reads as the text it is. The
// folder is kept 0700 and the file 0600.
class QSettingsUserDefaults final : public UserDefaults {
public:
    // The user's file: organisation and application "Quillmere" in the
    // user's configuration folder.
    QSettingsUserDefaults();
    // A file of the caller's choosing (tests).
    explicit QSettingsUserDefaults(const QString& filePath);

    std::optional<DefaultsValue> object(const QString& key) const override;
    void setObject(const QString& key, const DefaultsValue& value) override;
    void removeObject(const QString& key) override;

    QString fileName() const;

private:
    // QSettings is reentrant, not thread-safe: each call opens its own view of
    // the file (Qt shares the parsed file between them).
    std::unique_ptr<QSettings> open() const;
    // The folder 0700 before QSettings writes into it; a folder that cannot be
    // secured (a link, say) is written as it stands, with a warning.
    void prepareFolder(const QSettings& settings) const;
    // Writes the change, then sets the file to 0600.
    void commit(QSettings& settings, const QString& key) const;

    QString m_filePath;  // empty: the user's file
};

}  // namespace qm
