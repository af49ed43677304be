#include "Voice/Direct/AppDeliveryTargets.h"

#include <algorithm>
#include <utility>

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSet>

#include "Core/Execution/WorkerThread.h"
#include "DispatchAuthority/Authority/SemanticAppDeliveryPolicy.h"
#include "DispatchAuthority/ComputerControl/ComputerControlAppIdentityPolicy.h"
#include "Platform/Linux/XdgApplicationCatalog.h"

namespace qm {

namespace {

QString targetKey(qsizetype position) { return QStringLiteral("A%1").arg(position); }

std::optional<QString> programName(const QString& executable) {
    if (executable.isEmpty()) return std::nullopt;
    return QFileInfo(executable).completeBaseName();
}

QStringList cleanedPhrases(const QStringList& phrases) {
    QStringList kept;
    QSet<QString> seen;
    for (const QString& phrase : phrases) {
        const QString trimmed = phrase.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed)) continue;
        seen.insert(trimmed);
        kept.append(trimmed);
    }
    return kept;
}

}  // namespace

AppDeliveryTargets::AppDeliveryTargets(std::shared_ptr<ApplicationCatalog> catalog,
                                       std::shared_ptr<RunningApplications> running, QStringList folders,
                                       QObject* parent)
    : QObject(parent), m_catalog(std::move(catalog)), m_running(std::move(running)), m_folders(std::move(folders)) {
    watch();
    rebuildInBackground();
}

AppDeliveryTargets::~AppDeliveryTargets() { *m_alive = false; }

QStringList AppDeliveryTargets::xdgApplicationFolders() {
    const XdgApplicationCatalog::Environment environment = XdgApplicationCatalog::Environment::fromProcess();
    QStringList folders;
    for (const QString& dir : environment.dataDirs) folders.append(dir + QStringLiteral("/applications"));
    folders.append(environment.dataHome + QStringLiteral("/applications"));
    return folders;
}

void AppDeliveryTargets::watch() {
    if (m_folders.isEmpty()) return;
    m_watcher = new QFileSystemWatcher(this);
    for (const QString& folder : std::as_const(m_folders))
        if (QFileInfo(folder).isDir()) m_watcher->addPath(folder);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        m_stale = true;
        rebuildInBackground();
    });
}

void AppDeliveryTargets::rebuildInBackground() {
    if (!m_catalog || m_rebuilding) return;
    m_rebuilding = true;
    m_stale = false;
    [](AppDeliveryTargets* self, std::shared_ptr<bool> alive,
       std::shared_ptr<ApplicationCatalog> catalog) -> QCoro::Task<> {
        auto reading = WorkerThread::run<QList<SemanticAppDeliveryTarget>>([catalog] {
            return installedTargets(catalog->installedApplications().value_or(QList<InstalledApplication>{}),
                                    QString::fromLatin1(ownIdentifier));
        });
        QList<SemanticAppDeliveryTarget> read = co_await std::move(reading);
        if (!*alive) co_return;
        self->m_rebuilding = false;
        self->m_installed = std::move(read);
        // A folder changed while it was read: once more, so the change is not missed.
        if (self->m_stale) self->rebuildInBackground();
    }(this, m_alive, m_catalog);
}

const QList<SemanticAppDeliveryTarget>& AppDeliveryTargets::installed() {
    // Only the very first lookup, before the first build lands, reads the folders here.
    if (!m_installed)
        m_installed = m_catalog
                          ? installedTargets(m_catalog->installedApplications().value_or(QList<InstalledApplication>{}),
                                             QString::fromLatin1(ownIdentifier))
                          : QList<SemanticAppDeliveryTarget>{};
    return *m_installed;
}

std::optional<RunningApplication> AppDeliveryTargets::runningApplication(qint64 pid) const {
    if (!m_running || pid <= 0) return std::nullopt;
    const auto running = m_running->runningApplications();
    if (!running) return std::nullopt;
    for (const RunningApplication& application : *running)
        if (application.pid == pid) return application;
    return std::nullopt;
}

QList<SemanticAppDeliveryTarget> AppDeliveryTargets::installedTargets(QList<InstalledApplication> installed,
                                                                      const QString& ownID) {
    // The system's folders first, the user's own last.
    std::stable_sort(
        installed.begin(), installed.end(),
        [](const InstalledApplication& a, const InstalledApplication& b) { return a.folderRank < b.folderRank; });
    QList<SemanticAppDeliveryTarget> targets;
    QSet<QString> seen;
    for (const InstalledApplication& application : std::as_const(installed)) {
        if (application.id.isEmpty() || application.id == ownID || seen.contains(application.id)) continue;
        seen.insert(application.id);
        targets.append(
            SemanticAppDeliveryTarget{QString(), application.name, application.id, 0,
                                      ComputerControlAppIdentityPolicy::spokenNames(
                                          application.name, application.id, programName(application.executable))});
    }
    return targets;
}

QList<SemanticAppDeliveryTarget> AppDeliveryTargets::catalogueOf(QList<RunningApplication> running,
                                                                 QList<InstalledApplication> installed,
                                                                 const QString& ownID) {
    return catalogueFrom(std::move(running), installedTargets(std::move(installed), ownID), ownID);
}

QList<SemanticAppDeliveryTarget> AppDeliveryTargets::catalogueFrom(QList<RunningApplication> running,
                                                                   const QList<SemanticAppDeliveryTarget>& installed,
                                                                   const QString& ownID) {
    std::stable_sort(running.begin(), running.end(), [](const RunningApplication& a, const RunningApplication& b) {
        return QString::localeAwareCompare(a.name.toCaseFolded(), b.name.toCaseFolded()) < 0;
    });
    QList<SemanticAppDeliveryTarget> targets;
    targets.reserve(running.size() + installed.size());
    QSet<QString> seen;
    for (const RunningApplication& application : std::as_const(running)) {
        const QString name = application.name.trimmed();
        if (application.id.isEmpty() || name.isEmpty() || application.id == ownID || seen.contains(application.id))
            continue;
        seen.insert(application.id);
        targets.append(SemanticAppDeliveryTarget{
            targetKey(targets.size()), name, application.id, static_cast<qint32>(application.pid),
            ComputerControlAppIdentityPolicy::spokenNames(name, application.id, programName(application.executable))});
    }
    for (const SemanticAppDeliveryTarget& application : installed) {
        if (seen.contains(application.appId)) continue;
        SemanticAppDeliveryTarget target = application;
        target.key = targetKey(targets.size());
        targets.append(std::move(target));
    }
    return targets;
}

QList<SemanticAppDeliveryTarget> AppDeliveryTargets::catalogue() {
    QList<RunningApplication> running;
    if (m_running)
        if (auto listed = m_running->runningApplications()) running = std::move(*listed);
    return catalogueFrom(std::move(running), installed(), QString::fromLatin1(ownIdentifier));
}

QList<SemanticAppDeliveryTarget> AppDeliveryTargets::mentionedIn(const QString& utterance, ExternalFallback fallback,
                                                                 const QStringList& excludedPhrases,
                                                                 std::optional<qint64> lastExternalPID) {
    const QList<SemanticAppDeliveryTarget> targets = catalogue();
    QList<SemanticAppDeliveryTarget> mentioned =
        SemanticAppDeliveryPolicy::exactlyMentionedTargets(utterance, targets, cleanedPhrases(excludedPhrases));
    if (!mentioned.isEmpty() || fallback == ExternalFallback::none || !lastExternalPID) return mentioned;
    for (const SemanticAppDeliveryTarget& target : targets)
        if (target.processIdentifier != 0 && target.processIdentifier == *lastExternalPID) return {target};
    return {};
}

}  // namespace qm
