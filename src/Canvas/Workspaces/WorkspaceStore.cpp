#include "Canvas/Workspaces/WorkspaceStore.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextBoundaryFinder>

#include "Agents/Kinds/AgentKind.h"
#include "Canvas/Store/CanvasFileCodec.h"
#include "Core/Stores/StoreFiles.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Text/DisplayText.h"
#include "Foundation/Text/UnicodeText.h"

QM_LOGGING_CATEGORY(lcWorkspaces, "workspaces")

namespace qm {
namespace {

constexpr qsizetype kMaximumNameLength = 80;

QString personalName() { return QStringLiteral("Personal"); }
QString defaultName() { return QStringLiteral("Workspace"); }

// Case and diacritics folded away without a locale, so "cafe" meets "Café".
QString folded(const QString& text) { return UnicodeText::folded(text); }

// The first `count` user-perceived characters.
QString firstCharacters(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count && finder.toNextBoundary() != -1) ++taken;
    return taken < count ? text : text.left(finder.position());
}

// A name is shown and quoted in many places: nothing in it may start a new line or
// field there, or reorder what a reader sees.
bool hasUnsafeNameCharacter(const QString& text) {
    const QList<uint> characters = QStringView(text).toUcs4();
    return std::any_of(characters.begin(), characters.end(), DisplayText::isLineBreakingOrBidiControl);
}

QString withoutUnsafeNameCharacters(const QString& text) {
    QString kept;
    for (const char32_t c : QStringView(text).toUcs4())
        if (!DisplayText::isLineBreakingOrBidiControl(c)) kept.append(QString::fromUcs4(&c, 1));
    return kept;
}

// A folder path with dot components removed and links resolved; the cleaned
// path when nothing exists there to resolve.
QString resolvedFolder(const QString& path) {
    const QString cleaned = QDir::cleanPath(path);
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return canonical.isEmpty() ? cleaned : canonical;
}

QJsonObject encoded(const QuillmereWorkspace& workspace) {
    return QJsonObject{
        {QStringLiteral("id"), workspaceIdText(workspace.id)},
        {QStringLiteral("name"), workspace.name},
        {QStringLiteral("folderPath"), workspace.folderPath},
        {QStringLiteral("createdAt"), StoreFiles::storedSeconds(workspace.createdAt)},
        {QStringLiteral("lastOpenedAt"), StoreFiles::storedSeconds(workspace.lastOpenedAt)},
    };
}

// A record's dates say when it was made and last opened, nothing more: one that does not
// read takes the other's value, or `loadedAt` when neither reads, and the workspace stays.
std::optional<QuillmereWorkspace> decoded(const QJsonValue& value, const QDateTime& loadedAt, int& defaultedDates) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue folderPath = object.value(QStringLiteral("folderPath"));
    if (!id.isString() || !name.isString() || !folderPath.isString()) return std::nullopt;
    const auto parsedId = parseWorkspaceId(id.toString());
    if (!parsedId) return std::nullopt;
    const auto createdAt = StoreFiles::dateFromStoredSeconds(object.value(QStringLiteral("createdAt")));
    const auto lastOpenedAt = StoreFiles::dateFromStoredSeconds(object.value(QStringLiteral("lastOpenedAt")));
    defaultedDates += (createdAt ? 0 : 1) + (lastOpenedAt ? 0 : 1);
    return QuillmereWorkspace{*parsedId, name.toString(), folderPath.toString(),
                              createdAt.value_or(lastOpenedAt.value_or(loadedAt)),
                              lastOpenedAt.value_or(createdAt.value_or(loadedAt))};
}

struct WorkspaceIndex {
    QList<QuillmereWorkspace> workspaces;
    std::optional<QUuid> activeWorkspaceID;
    // Records whose identity does not read (a key missing or of the wrong type), and
    // records repeating an id already listed, which would share its canvas file: left
    // out, never guessed at.
    int unreadableRecords = 0;
    // Dates of kept records that did not read and were defaulted.
    int defaultedDates = 0;
};

// None when the file is not an index at all.
std::optional<WorkspaceIndex> decodedIndex(const QByteArray& data, const QDateTime& loadedAt) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject root = document.object();
    const QJsonValue records = root.value(QStringLiteral("workspaces"));
    if (!records.isArray()) return std::nullopt;
    WorkspaceIndex index;
    QSet<QUuid> listed;
    for (const QJsonValue& value : records.toArray()) {
        int defaultedDates = 0;
        auto workspace = decoded(value, loadedAt, defaultedDates);
        if (workspace && !listed.contains(workspace->id)) {
            listed.insert(workspace->id);
            index.defaultedDates += defaultedDates;
            index.workspaces.append(std::move(*workspace));
        } else {
            ++index.unreadableRecords;
        }
    }
    // An active id that does not read as one is no choice: the first workspace is taken.
    index.activeWorkspaceID = parseWorkspaceId(root.value(QStringLiteral("activeWorkspaceID")).toString());
    return index;
}

// The "nodes" array when every element is an object.
std::optional<QJsonArray> nodeObjects(const QJsonObject& canvas) {
    const QJsonValue nodes = canvas.value(QStringLiteral("nodes"));
    if (!nodes.isArray()) return std::nullopt;
    const QJsonArray array = nodes.toArray();
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue& node) { return node.isObject(); }))
        return std::nullopt;
    return array;
}

std::optional<QJsonObject> canvasObject(const std::optional<QByteArray>& data) {
    if (!data) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

// A canonical folder an agent can be started in: not the root (everything), not the
// kernel's own file systems, and one the user may read and enter.
bool isWorkFolder(const QString& canonical) {
    if (canonical == QStringLiteral("/")) return false;
    for (const QLatin1String system : {QLatin1String("/proc"), QLatin1String("/sys"), QLatin1String("/dev")}) {
        if (canonical == system || canonical.startsWith(QString(system) + u'/')) return false;
    }
    return ::access(QFile::encodeName(canonical).constData(), R_OK | X_OK) == 0;
}

}  // namespace

WorkspaceStore::WorkspaceStore(QString supportDirectoryPath, QString homeDirectoryPath, QObject* parent)
    : WorkspaceStore(std::move(supportDirectoryPath), std::move(homeDirectoryPath), Clock::system(), parent) {}

WorkspaceStore::WorkspaceStore(QString supportDirectoryPath, QString homeDirectoryPath, Clock& clock, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_supportDirectory(QDir::cleanPath(supportDirectoryPath)),
      m_homeDirectory(QDir::cleanPath(homeDirectoryPath)) {
    prepareDirectory();
    loadOrMigrate();
}

WorkspaceStore::~WorkspaceStore() = default;

const QList<QuillmereWorkspace>& WorkspaceStore::workspaces() const { return m_workspaces; }

std::optional<QUuid> WorkspaceStore::activeWorkspaceID() const { return m_activeWorkspaceID; }

std::optional<QuillmereWorkspace> WorkspaceStore::activeWorkspace() const {
    if (!m_activeWorkspaceID) return std::nullopt;
    return workspace(*m_activeWorkspaceID);
}

std::optional<QuillmereWorkspace> WorkspaceStore::workspace(const QUuid& id) const {
    for (const QuillmereWorkspace& candidate : m_workspaces) {
        if (candidate.id == id) return candidate;
    }
    return std::nullopt;
}

QList<QuillmereWorkspace> WorkspaceStore::recentWorkspaces() const {
    QList<QuillmereWorkspace> recent = m_workspaces;
    std::stable_sort(recent.begin(), recent.end(), [](const QuillmereWorkspace& a, const QuillmereWorkspace& b) {
        return a.lastOpenedAt > b.lastOpenedAt;
    });
    return recent;
}

QString WorkspaceStore::directoryPath() const { return m_supportDirectory + QStringLiteral("/Workspaces"); }

QString WorkspaceStore::canvasFileName(const QUuid& id) {
    const QString text = workspaceIdText(id);
    return text.isEmpty() ? QString() : text + QStringLiteral(".json");
}

QString WorkspaceStore::canvasFilePath(const QUuid& id) const {
    const QString name = canvasFileName(id);
    return name.isEmpty() ? QString() : directoryPath() + QLatin1Char('/') + name;
}

QString WorkspaceStore::indexFilePath() const { return directoryPath() + QStringLiteral("/index.json"); }

// The support folder itself is taken as the system resolves it; from the
// "Workspaces" folder down nothing is followed.
QString WorkspaceStore::trustedRoot() const { return QFileInfo(m_supportDirectory).absolutePath(); }

bool WorkspaceStore::isShowingGallery() const { return m_isShowingGallery; }

void WorkspaceStore::setShowingGallery(bool showing) {
    if (m_isShowingGallery == showing) return;
    m_isShowingGallery = showing;
    Q_EMIT isShowingGalleryChanged();
}

void WorkspaceStore::setActiveWorkspaceID(const std::optional<QUuid>& id) {
    if (m_activeWorkspaceID == id) return;
    m_activeWorkspaceID = id;
    Q_EMIT activeWorkspaceIDChanged();
}

// ---- Loading ----

void WorkspaceStore::prepareDirectory() {
    if (auto secured = LocalDataProtection::secureDirectory(directoryPath(), trustedRoot()); !secured)
        qCWarning(lcWorkspaces, "event=folder_not_secured errno=%d", secured.error().code);
}

void WorkspaceStore::loadOrMigrate() {
    // Nothing writes the index yet, and one instance runs at a time: these are
    // leftovers of a write that died.
    if (auto swept = LocalDataProtection::removeLeftoverTemporaries(indexFilePath(), trustedRoot()); !swept)
        qCWarning(lcWorkspaces, "event=leftovers_not_removed errno=%d", swept.error().code);
    if (!loadIndex()) migrate();
    sweepCanvasLeftovers();
}

bool WorkspaceStore::loadIndex() {
    const auto data = LocalDataProtection::read(indexFilePath(), maximumIndexBytes, trustedRoot());
    if (!data && data.error().code == ENOENT) return false;
    const auto index = data ? decodedIndex(*data, m_clock.now()) : std::nullopt;
    // Without one good record there is nothing to keep: the whole file is damaged.
    if (!index || (index->workspaces.isEmpty() && index->unreadableRecords > 0)) {
        qCWarning(lcWorkspaces, "event=index_unreadable read=%d errno=%d", data ? 1 : 0, data ? 0 : data.error().code);
        setAsideUnreadableIndex(0);
        return false;
    }
    if (index->unreadableRecords > 0) {
        qCWarning(lcWorkspaces, "event=index_records_unreadable count=%d kept=%lld", index->unreadableRecords,
                  static_cast<long long>(index->workspaces.size()));
        setAsideUnreadableIndex(index->unreadableRecords);
    }
    if (index->defaultedDates > 0)
        qCWarning(lcWorkspaces, "event=index_dates_defaulted count=%d", index->defaultedDates);
    // An empty list holds nothing to keep: it is replaced like a missing file.
    if (index->workspaces.isEmpty()) return false;
    m_workspaces = index->workspaces;
    const bool activeIsListed = index->activeWorkspaceID && workspace(*index->activeWorkspaceID).has_value();
    m_activeWorkspaceID = activeIsListed ? index->activeWorkspaceID : m_workspaces.first().id;
    // The good records are written back without the bad ones, which stay in the copy.
    if (index->unreadableRecords > 0) persistIndex();
    return true;
}

// The index written next would destroy what may still be recovered by hand, so
// the damaged one is moved beside it first, never over another file.
void WorkspaceStore::setAsideUnreadableIndex(int unreadableRecords) {
    if (const auto kept = StoreFiles::setAside(indexFilePath(), m_clock.now(), QStringLiteral("unreadable"))) {
        qCInfo(lcWorkspaces, "event=index_set_aside");
        m_indexNotice = WorkspaceIndexNotice{unreadableRecords, *kept};
        return;
    }
    const int error = errno;
    m_indexKeptInPlace = true;
    m_indexNotice = WorkspaceIndexNotice{unreadableRecords, indexFilePath()};
    qCWarning(lcWorkspaces, "event=index_not_set_aside errno=%d", error);
}

std::optional<WorkspaceIndexNotice> WorkspaceStore::takeIndexNotice() { return std::exchange(m_indexNotice, {}); }

void WorkspaceStore::sweepCanvasLeftovers() {
    // Canvas files are written only once a canvas store runs, after this: temporary
    // files beside them are leftovers of a save that died.
    for (const QuillmereWorkspace& listed : std::as_const(m_workspaces)) {
        if (auto swept = LocalDataProtection::removeLeftoverTemporaries(canvasFilePath(listed.id), trustedRoot());
            !swept)
            qCWarning(lcWorkspaces, "event=canvas_leftovers_not_removed errno=%d", swept.error().code);
    }
}

void WorkspaceStore::migrate() {
    const auto read = LocalDataProtection::read(m_supportDirectory + QStringLiteral("/workspace.json"),
                                                CanvasFileCodec::maximumFileBytes, trustedRoot());
    const std::optional<QByteArray> legacy = read ? std::optional<QByteArray>(*read) : std::nullopt;
    const QDateTime now = m_clock.now();
    const QuillmereWorkspace personal{QUuid::createUuid(), personalName(), inferredLegacyFolder(legacy), now, now};
    m_workspaces = {personal};
    m_activeWorkspaceID = personal.id;
    // The older single canvas becomes this workspace's canvas; the original stays.
    if (legacy) {
        if (auto copied = LocalDataProtection::write(*legacy, canvasFilePath(personal.id), trustedRoot()); !copied)
            qCWarning(lcWorkspaces, "event=legacy_canvas_not_copied errno=%d", copied.error().code);
    }
    qCInfo(lcWorkspaces, "event=workspaces_migrated legacy_canvas=%d", legacy ? 1 : 0);
    persistIndex();
}

// The folder of the first legacy card whose "directory" is an existing folder;
// otherwise the home folder.
QString WorkspaceStore::inferredLegacyFolder(const std::optional<QByteArray>& legacy) const {
    const auto canvas = canvasObject(legacy);
    const auto nodes = canvas ? nodeObjects(*canvas) : std::nullopt;
    if (nodes) {
        for (const QJsonValue& node : *nodes) {
            const QJsonValue directory = node.toObject().value(QStringLiteral("directory"));
            if (!directory.isString()) continue;
            const QString path = directory.toString();
            // A relative path would be read against wherever the process started.
            if (!QDir::isAbsolutePath(path) || path.contains(QChar(u'\0'))) continue;
            if (QFileInfo(path).isDir()) return QDir::cleanPath(path);
        }
    }
    return m_homeDirectory;
}

void WorkspaceStore::persistIndex() {
    if (m_indexKeptInPlace) {
        qCWarning(lcWorkspaces, "event=index_not_written reason=unreadable_index_kept");
        return;
    }
    QJsonArray records;
    for (const QuillmereWorkspace& workspace : m_workspaces) records.append(encoded(workspace));
    QJsonObject root{{QStringLiteral("workspaces"), records}};
    if (m_activeWorkspaceID) root.insert(QStringLiteral("activeWorkspaceID"), workspaceIdText(*m_activeWorkspaceID));
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (auto written = LocalDataProtection::write(data, indexFilePath(), trustedRoot()); !written)
        qCWarning(lcWorkspaces, "event=index_write_failed errno=%d", written.error().code);
}

// ---- Operations ----

std::expected<QString, WorkspaceStoreError> WorkspaceStore::validatedName(const QString& name,
                                                                          const std::optional<QUuid>& excluding) const {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return std::unexpected(WorkspaceStoreError::emptyName());
    if (hasUnsafeNameCharacter(trimmed)) return std::unexpected(WorkspaceStoreError::unsafeName());
    const QString cut = firstCharacters(trimmed, kMaximumNameLength);
    const QString key = folded(cut);
    for (const QuillmereWorkspace& other : m_workspaces) {
        if (excluding && other.id == *excluding) continue;
        if (folded(other.name) == key) return std::unexpected(WorkspaceStoreError::duplicateName(other.name));
    }
    return cut;
}

std::expected<QuillmereWorkspace, WorkspaceStoreError> WorkspaceStore::create(const QString& folderPath,
                                                                              const std::optional<QString>& name) {
    if (!QDir::isAbsolutePath(folderPath) || folderPath.contains(QChar(u'\0')))
        return std::unexpected(WorkspaceStoreError::invalidFolder());
    const QString folder = QFileInfo(QDir::cleanPath(folderPath)).canonicalFilePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return std::unexpected(WorkspaceStoreError::invalidFolder());
    if (!isWorkFolder(folder)) return std::unexpected(WorkspaceStoreError::systemFolder());
    for (const QuillmereWorkspace& other : m_workspaces) {
        if (resolvedFolder(other.folderPath) == folder)
            return std::unexpected(WorkspaceStoreError::duplicateFolder(other.name));
    }
    // A name taken from the folder is the user's choice of folder, not of name: what
    // a name may not hold is left out rather than refused.
    QString chosen = name.value_or(withoutUnsafeNameCharacters(QFileInfo(folder).fileName()));
    if (!name && chosen.trimmed().isEmpty()) chosen = defaultName();
    auto validated = validatedName(chosen, std::nullopt);
    if (!validated) return std::unexpected(validated.error());

    const QDateTime now = m_clock.now();
    const QuillmereWorkspace record{QUuid::createUuid(), *validated, folder, now, now};
    m_workspaces.append(record);
    persistIndex();
    Q_EMIT workspacesChanged();
    return record;
}

std::expected<void, WorkspaceStoreError> WorkspaceStore::activate(const QUuid& id) {
    const auto found = std::find_if(m_workspaces.begin(), m_workspaces.end(),
                                    [&id](const QuillmereWorkspace& candidate) { return candidate.id == id; });
    if (found == m_workspaces.end()) return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    found->lastOpenedAt = m_clock.now();
    const bool activeChanged = std::exchange(m_activeWorkspaceID, id) != id;
    const bool galleryChanged = std::exchange(m_isShowingGallery, false);
    persistIndex();
    // Observers are told once the whole change is in place.
    Q_EMIT workspacesChanged();
    if (activeChanged) Q_EMIT activeWorkspaceIDChanged();
    if (galleryChanged) Q_EMIT isShowingGalleryChanged();
    return {};
}

std::expected<QuillmereWorkspace, WorkspaceStoreError> WorkspaceStore::rename(const QUuid& id, const QString& newName) {
    const auto found = std::find_if(m_workspaces.begin(), m_workspaces.end(),
                                    [&id](const QuillmereWorkspace& candidate) { return candidate.id == id; });
    if (found == m_workspaces.end()) return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    auto validated = validatedName(newName, id);
    if (!validated) return std::unexpected(validated.error());
    found->name = *validated;
    const QuillmereWorkspace renamed = *found;
    persistIndex();
    Q_EMIT workspacesChanged();
    return renamed;
}

std::expected<QUuid, WorkspaceStoreError> WorkspaceStore::deleteRecord(const QUuid& id) {
    if (m_workspaces.size() < 2) return std::unexpected(WorkspaceStoreError::cannotDeleteLastWorkspace());
    if (!workspace(id)) return std::unexpected(WorkspaceStoreError::workspaceNotFound());
    m_workspaces.removeIf([&id](const QuillmereWorkspace& candidate) { return candidate.id == id; });
    // The id came from a listed record, so the name is a parsed id's own text.
    const QString canvasFile = canvasFilePath(id);
    if (!QFile::remove(canvasFile) && QFileInfo::exists(canvasFile))
        qCWarning(lcWorkspaces, "event=canvas_file_not_removed");
    bool activeChanged = false;
    if (!m_activeWorkspaceID || *m_activeWorkspaceID == id) {
        // The most recently opened of the rest; its time stays as it was.
        m_activeWorkspaceID = recentWorkspaces().first().id;
        activeChanged = true;
    }
    persistIndex();
    Q_EMIT workspacesChanged();
    if (activeChanged) Q_EMIT activeWorkspaceIDChanged();
    return m_activeWorkspaceID.value_or(m_workspaces.first().id);
}

void WorkspaceStore::replaceForTesting(QList<QuillmereWorkspace> workspaces, std::optional<QUuid> activeId) {
    m_workspaces = std::move(workspaces);
    Q_EMIT workspacesChanged();
    setActiveWorkspaceID(activeId);
}

WorkspaceCanvasSummary WorkspaceStore::summary(const QUuid& id) const {
    WorkspaceCanvasSummary summary;
    const QString path = canvasFilePath(id);
    if (path.isEmpty()) return summary;
    const auto data = LocalDataProtection::read(path, CanvasFileCodec::maximumFileBytes, trustedRoot());
    const auto canvas = canvasObject(data ? std::optional<QByteArray>(*data) : std::nullopt);
    const auto nodes = canvas ? nodeObjects(*canvas) : std::nullopt;
    if (!nodes) return summary;
    for (const QJsonValue& node : *nodes) {
        const QJsonObject object = node.toObject();
        const QJsonValue kind = object.value(QStringLiteral("kind"));
        if (!kind.isString()) continue;
        const QString text = kind.toString();
        if (text == QLatin1String("terminal")) {
            ++summary.terminals;
            const auto agent = AgentKinds::fromJson(object.value(QStringLiteral("agent")));
            if (agent && *agent != AgentKind::shell) ++summary.agents;
        } else if (text == QLatin1String("browser"))
            ++summary.browsers;
        else if (text == QLatin1String("image"))
            ++summary.captures;
    }
    const QJsonValue layout = canvas->value(QStringLiteral("layoutMode"));
    if (layout.isString()) summary.layout = layout.toString();
    return summary;
}

QJsonArray WorkspaceStore::workspacePayload() const {
    QJsonArray payload;
    for (const QuillmereWorkspace& workspace : m_workspaces) {
        const WorkspaceCanvasSummary counts = summary(workspace.id);
        payload.append(QJsonObject{
            {QStringLiteral("id"), workspaceIdText(workspace.id).left(8)},
            {QStringLiteral("name"), workspace.name},
            {QStringLiteral("folder"), workspace.folderPath},
            {QStringLiteral("active"), m_activeWorkspaceID == workspace.id},
            {QStringLiteral("terminals"), counts.terminals},
            {QStringLiteral("browsers"), counts.browsers},
            {QStringLiteral("captures"), counts.captures},
            {QStringLiteral("layout"), counts.layout},
        });
    }
    return payload;
}

}  // namespace qm
