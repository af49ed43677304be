#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "DispatchAuthority/Authority/SemanticAppDeliveryTarget.h"
#include "Platform/ApplicationCatalog.h"
#include "Platform/RunningApplications.h"

class QFileSystemWatcher;

namespace qm {

// Whether a lookup that finds no named application may offer the last other application
// that was active.
enum class ExternalFallback { none, lastActive };

// The applications a spoken request may name: the running ones first, in name order, then
// the installed ones, keyed "A0", "A1", … for one lookup. The installed list is kept between
// lookups, rebuilt off the main thread whenever an application folder changes, so a lookup
// costs the running list and the matching. Main thread only.
class AppDeliveryTargets final : public QObject {
public:
    // The own application's desktop id, never a target.
    static constexpr auto ownIdentifier = "com.quillmere.app";

    // `folders`: the application folders the catalogue reads, watched for changes.
    AppDeliveryTargets(std::shared_ptr<ApplicationCatalog> catalog, std::shared_ptr<RunningApplications> running,
                       QStringList folders, QObject* parent = nullptr);
    ~AppDeliveryTargets() override;

    // The folders of the desktop entries of this process's environment, the user's last.
    static QStringList xdgApplicationFolders();

    // The catalogue targets the utterance names exactly, in catalogue order; names inside
    // `excludedPhrases` (the own workspaces', cards' and terminals' names) do not count.
    // With none named and `fallback`, the target of `lastExternalPID` alone.
    QList<SemanticAppDeliveryTarget> mentionedIn(const QString& utterance, ExternalFallback fallback,
                                                 const QStringList& excludedPhrases,
                                                 std::optional<qint64> lastExternalPID);
    // The catalogue as it stands now.
    QList<SemanticAppDeliveryTarget> catalogue();
    // The running application with this process id, read now.
    std::optional<RunningApplication> runningApplication(qint64 pid) const;

    // The catalogue from these lists: pure.
    static QList<SemanticAppDeliveryTarget> catalogueOf(QList<RunningApplication> running,
                                                        QList<InstalledApplication> installed, const QString& ownID);
    // The installed applications as targets without keys, the system's folders first: pure,
    // any thread.
    static QList<SemanticAppDeliveryTarget> installedTargets(QList<InstalledApplication> installed,
                                                             const QString& ownID);

    // True once the installed list is built and current.
    bool installedListIsCurrent() const { return m_installed.has_value() && !m_stale; }

private:
    const QList<SemanticAppDeliveryTarget>& installed();
    static QList<SemanticAppDeliveryTarget> catalogueFrom(QList<RunningApplication> running,
                                                          const QList<SemanticAppDeliveryTarget>& installed,
                                                          const QString& ownID);
    void rebuildInBackground();
    void watch();

    std::shared_ptr<ApplicationCatalog> m_catalog;
    std::shared_ptr<RunningApplications> m_running;
    QStringList m_folders;
    QFileSystemWatcher* m_watcher = nullptr;
    // Their spoken names are worked out once per build, off the main thread.
    std::optional<QList<SemanticAppDeliveryTarget>> m_installed;
    bool m_stale = false;
    bool m_rebuilding = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace qm
