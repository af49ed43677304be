#include "Core/Stores/MemoryStore.h"
#include "Core/Stores/StoreFiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/SupportDirectory.h"
#include "Foundation/Text/CodePointOrder.h"

QM_LOGGING_CATEGORY(lcMemory, "memory")

namespace qm {
namespace {

const QLatin1String notesFileName("notes.json");
const QLatin1String habitsFileName("habits.json");
const QLatin1String transcriptFileName("transcript.log");  // written by earlier versions only

// Files of the support folder that hold the user's data; files that other
// versions may have left with a looser mode are tightened at start.
const char* const privateFileNames[] = {
    "notes.json",         "habits.json",     "usage.json",         "workspace.json",
    "action-ledger.json", "session.running", "last-exception.log",
};

constexpr qint64 msecsPerSecond = 1000;
constexpr qint64 minimumPruneDelayMSecs = 100;
constexpr qint64 maximumPruneDelayMSecs = 86'400'000;

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

bool pathIsAbsent(const QString& path) {
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) != 0 && errno == ENOENT;
}

bool isRealDirectory(const QString& path) {
    struct stat info {};
    return ::lstat(nativePath(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

void moveLegacyFolderIn(const QString& folder) {
    if (!pathIsAbsent(folder)) return;
    const QString legacy = QFileInfo(folder).dir().filePath(QStringLiteral("Tandrel"));
    if (!isRealDirectory(legacy)) return;
    const QByteArray from = nativePath(legacy);
    const QByteArray to = nativePath(folder);
    // Never replace whatever appeared at the new name meanwhile.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return;
    if (errno == EINVAL || errno == ENOSYS) (void)::rename(from.constData(), to.constData());
}

void prepareSupportFolder(const QString& folder) {
    moveLegacyFolderIn(folder);
    const QString trustedRoot = QFileInfo(folder).absolutePath();
    if (auto secured = LocalDataProtection::secureDirectory(folder, trustedRoot); !secured) {
        // A linked folder, say: the files are not ours to touch through it.
        qCWarning(lcMemory, "event=support_folder_not_secured errno=%d", secured.error().code);
        return;
    }
    for (const char* name : privateFileNames) {
        LocalDataProtection::protectExistingFile(folder + QLatin1Char('/') + QLatin1String(name));
    }
}

// Prepared once per folder and process; the application has only one, tests
// point each run at a fresh one.
QString prepared(const QString& folder) {
    static std::mutex mutex;
    static QSet<QString> done;
    std::lock_guard lock(mutex);
    if (!done.contains(folder)) {
        prepareSupportFolder(folder);
        done.insert(folder);
    }
    return folder;
}

QString absoluteFolder(const QString& folder) { return QDir::cleanPath(QFileInfo(folder).absoluteFilePath()); }

bool writePrivately(const QByteArray& data, const QString& path, QLatin1String fileName) {
    auto written = LocalDataProtection::write(data, path, StoreFiles::trustedRootOf(path));
    if (!written) {
        qCWarning(lcMemory, "event=write_failed file=%s errno=%d", fileName.data(), written.error().code);
        return false;
    }
    return true;
}

// Only at start-up: no write of the store is in flight yet, and the
// single-instance lock keeps every other writer away.
void removeLeftoverTemporaries(const QString& path, QLatin1String fileName) {
    auto swept = LocalDataProtection::removeLeftoverTemporaries(path, StoreFiles::trustedRootOf(path));
    if (!swept)
        qCWarning(lcMemory, "event=leftovers_not_removed file=%s errno=%d", fileName.data(), swept.error().code);
}

bool removeIfPresent(const QString& path, QLatin1String fileName) {
    if (::unlink(nativePath(path).constData()) == 0 || errno == ENOENT) return true;
    qCWarning(lcMemory, "event=remove_failed file=%s errno=%d", fileName.data(), errno);
    return false;
}

using StoreFiles::dateFromStoredSeconds;
using StoreFiles::storedSeconds;
using StoreFiles::wholeNumber;

std::optional<MemoryStore::Habit> decodeHabit(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto count = wholeNumber(object.value(QLatin1String("count")));
    const auto lastUsed = dateFromStoredSeconds(object.value(QLatin1String("lastUsed")));
    if (!count || !lastUsed) return std::nullopt;
    MemoryStore::Habit habit{*count, *lastUsed, std::nullopt};
    const QJsonValue detail = object.value(QLatin1String("detail"));
    if (detail.isString()) {
        habit.detail = detail.toString();
    } else if (!detail.isUndefined() && !detail.isNull()) {
        return std::nullopt;
    }
    return habit;
}

QByteArray encodeHabits(const MemoryStore::Habits& habits) {
    QJsonObject object;
    for (auto it = habits.cbegin(); it != habits.cend(); ++it) {
        QJsonObject habit{
            {QLatin1String("count"), it->count},
            {QLatin1String("lastUsed"), storedSeconds(it->lastUsed)},
        };
        if (it->detail) habit.insert(QLatin1String("detail"), *it->detail);
        object.insert(it.key(), habit);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Whole days from `from` to `to` as the user's calendar counts them: a day is
// complete when the same wall-clock time comes round again, so 23 hours across
// a daylight-saving change can be a day, and yesterday evening is still today
// early next morning.
std::optional<qint64> wholeDaysBetween(const QDateTime& from, const QDateTime& to) {
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    if (!start.isValid() || !end.isValid()) return std::nullopt;
    qint64 days = start.date().daysTo(end.date());
    if (days > 0 && start.addDays(days) > end) --days;
    if (days < 0 && start.addDays(days) < end) ++days;
    return days;
}

QString ageText(const QDateTime& lastUsed, const QDateTime& now) {
    const auto days = wholeDaysBetween(lastUsed, now);
    if (!days || *days == 0) return QStringLiteral("today");
    return QStringLiteral("%1d ago").arg(*days);
}

struct CodePointLess {
    bool operator()(const QString& a, const QString& b) const { return compareCodePoints(a, b) < 0; }
};

}  // namespace

MemoryStore::MemoryStore(const QDateTime& now, QObject* parent)
    : MemoryStore(Clock::system(), now, supportDirectory(), parent) {}

MemoryStore::MemoryStore(Clock& clock, const QDateTime& now, const QString& supportFolder, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_folder(prepared(absoluteFolder(supportFolder))),
      m_notesPath(m_folder + QLatin1Char('/') + notesFileName),
      m_transcriptPath(m_folder + QLatin1Char('/') + transcriptFileName),
      m_habitsPath(m_folder + QLatin1Char('/') + habitsFileName),
      m_queue(QStringLiteral("com.quillmere.memory")),
      m_habitRetentionTimer(clock) {
    loadNotes();
    loadHabits(now);
    scheduleHabitRetentionPrune(now);
    // A leftover transcript that cannot be removed now is tried again at the next start.
    m_queue.async([path = m_transcriptPath] { (void)removeIfPresent(path, transcriptFileName); });
}

// Members go in reverse order: the retention timer is cancelled, then the
// queue finishes the writes still waiting.
MemoryStore::~MemoryStore() = default;

QString MemoryStore::supportDirectory() { return prepared(SupportDirectory::path()); }

QString MemoryStore::capturesDirectory() {
    const QString folder = supportDirectory() + QStringLiteral("/Captures");
    if (auto secured = LocalDataProtection::secureDirectory(folder, StoreFiles::trustedRootOf(folder)); !secured) {
        qCWarning(lcMemory, "event=captures_folder_not_secured errno=%d", secured.error().code);
    }
    const QDir directory(folder);
    const QStringList entries =
        directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : entries) {
        const QString path = directory.filePath(name);
        // A link would carry the mode change to whatever it points at, outside this folder.
        if (QFileInfo(path).isSymLink()) continue;
        LocalDataProtection::protectExistingFile(path);
    }
    return folder;
}

bool MemoryStore::remember(const QString& note) {
    const QString trimmed = note.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > noteMaxCharacters) return false;
    m_notes.append(trimmed);
    if (!persistNotesSynchronously()) {
        m_notes.removeLast();
        return false;
    }
    Q_EMIT notesChanged();
    return true;
}

void MemoryStore::recordHabit(const QString& category, const QString& name, const std::optional<QString>& detail) {
    const QDateTime now = m_clock.now();
    pruneExpiredHabits(now);

    const QString key = category + QLatin1Char(':') + name.toLower();
    Habit habit = m_habits.value(key, Habit{0, now, std::nullopt});
    habit.count += 1;
    habit.lastUsed = now;
    if (detail && !detail->isEmpty()) habit.detail = *detail;
    m_habits.insert(key, habit);

    trimHabitsToLimit();
    persistHabits();
    scheduleHabitRetentionPrune(now);
}

void MemoryStore::trimHabitsToLimit() {
    if (m_habits.size() <= habitLimit) return;
    std::vector<std::pair<QString, Habit>> entries;
    entries.reserve(static_cast<std::size_t>(m_habits.size()));
    for (auto it = m_habits.cbegin(); it != m_habits.cend(); ++it) entries.emplace_back(it.key(), it.value());
    // Fewest uses go first; among equals, the longest unused.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count < b.second.count;
        return a.second.lastUsed < b.second.lastUsed;
    });
    const auto excess = static_cast<std::size_t>(m_habits.size() - habitsAfterTrim);
    for (std::size_t i = 0; i < excess; ++i) m_habits.remove(entries[i].first);
}

QString MemoryStore::habitSummary(int maxPerCategory) {
    const QDateTime now = m_clock.now();
    if (pruneExpiredHabits(now)) {
        persistHabits();
        scheduleHabitRetentionPrune(now);
    }

    std::map<QString, std::vector<std::pair<QString, Habit>>, CodePointLess> byCategory;
    for (auto it = m_habits.cbegin(); it != m_habits.cend(); ++it) {
        const qsizetype colon = it.key().indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        byCategory[it.key().left(colon)].emplace_back(it.key().mid(colon + 1), it.value());
    }

    const auto limit = static_cast<std::size_t>(std::max(maxPerCategory, 0));
    QStringList lines;
    for (auto& [category, entries] : byCategory) {
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            if (a.second.count != b.second.count) return a.second.count > b.second.count;
            return compareCodePoints(a.first, b.first) < 0;
        });
        QStringList rendered;
        for (std::size_t i = 0; i < std::min(limit, entries.size()); ++i) {
            const auto& [name, habit] = entries[i];
            QString text = QStringLiteral("%1 (%2x, %3)").arg(name).arg(habit.count).arg(ageText(habit.lastUsed, now));
            if (habit.detail) text += QStringLiteral(" [%1]").arg(*habit.detail);
            rendered.append(text);
        }
        lines.append(QStringLiteral("- ") + category + QStringLiteral(": ") + rendered.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}

void MemoryStore::log(const QString& role, const QString& text, const QUuid& id) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    const QString line = role + QStringLiteral(": ") + trimmed;
    const auto existing = std::find_if(m_sessionTranscript.begin(), m_sessionTranscript.end(),
                                       [&](const TranscriptLine& candidate) { return candidate.id == id; });
    if (existing != m_sessionTranscript.end()) {
        existing->text = line;
        return;
    }
    m_sessionTranscript.append(TranscriptLine{id, line});
    if (m_sessionTranscript.size() > transcriptLineLimit) {
        m_sessionTranscript.remove(0, m_sessionTranscript.size() - transcriptLineLimit);
    }
}

QStringList MemoryStore::recentTranscript(int maxLines) const {
    const qsizetype count = std::min<qsizetype>(std::max(maxLines, 0), m_sessionTranscript.size());
    QStringList texts;
    texts.reserve(count);
    for (qsizetype i = m_sessionTranscript.size() - count; i < m_sessionTranscript.size(); ++i) {
        texts.append(m_sessionTranscript[i].text);
    }
    return texts;
}

void MemoryStore::startSession() {
    m_sessionTranscript.clear();
    m_sessionUserTurns.clear();
}

void MemoryStore::recordFinalUserTurn(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    m_sessionUserTurns.append(trimmed);
    if (m_sessionUserTurns.size() > userTurnLimit) {
        m_sessionUserTurns.remove(0, m_sessionUserTurns.size() - userTurnLimit);
    }
}

QStringList MemoryStore::recentUserMessages(int maxCount) const {
    if (maxCount < 1) return {};
    return m_sessionUserTurns.mid(std::max<qsizetype>(m_sessionUserTurns.size() - maxCount, 0));
}

bool MemoryStore::deleteAllConversationAndLearnedData() {
    const bool hadNotes = !m_notes.isEmpty();
    m_notes.clear();
    m_habits.clear();
    m_sessionTranscript.clear();
    m_sessionUserTurns.clear();
    m_habitRetentionTimer.cancel();

    bool removedAll = true;
    // On the queue, so that no write queued earlier can bring a file back.
    m_queue.sync([&] {
        removedAll &= removeIfPresent(m_notesPath, notesFileName);
        removedAll &= removeIfPresent(m_habitsPath, habitsFileName);
        removedAll &= removeIfPresent(m_transcriptPath, transcriptFileName);
    });
    if (hadNotes) Q_EMIT notesChanged();
    return removedAll;
}

bool MemoryStore::persistNotesSynchronously() {
    const QByteArray data = QJsonDocument(QJsonArray::fromStringList(m_notes)).toJson(QJsonDocument::Compact);
    bool written = false;
    m_queue.sync([&] { written = writePrivately(data, m_notesPath, notesFileName); });
    return written;
}

void MemoryStore::persistHabits() {
    // A failed write keeps the previous file; memory stays the truth and the
    // next write replaces it.
    m_queue.async(
        [habits = m_habits, path = m_habitsPath] { (void)writePrivately(encodeHabits(habits), path, habitsFileName); });
}

bool MemoryStore::pruneExpiredHabits(const QDateTime& now) {
    const QDateTime cutoff = now.addSecs(-habitRetentionSeconds);
    const auto removed = m_habits.removeIf([&](Habits::iterator entry) { return entry.value().lastUsed < cutoff; });
    return removed > 0;
}

void MemoryStore::scheduleHabitRetentionPrune(const QDateTime& now) {
    m_habitRetentionTimer.cancel();
    if (m_habits.isEmpty()) return;
    QDateTime oldest = m_habits.cbegin()->lastUsed;
    for (const Habit& habit : m_habits) oldest = std::min(oldest, habit.lastUsed);

    const qint64 expiry = oldest.toMSecsSinceEpoch() + habitRetentionSeconds * msecsPerSecond;
    const qint64 delay = std::clamp(expiry - now.toMSecsSinceEpoch() + minimumPruneDelayMSecs, minimumPruneDelayMSecs,
                                    maximumPruneDelayMSecs);
    // The timer belongs to the store and dies with it, so it never outlives it.
    m_habitRetentionTimer.start(std::chrono::milliseconds(delay), [this] {
        const QDateTime current = m_clock.now();
        if (pruneExpiredHabits(current)) persistHabits();
        scheduleHabitRetentionPrune(current);
    });
}

void MemoryStore::loadNotes() {
    removeLeftoverTemporaries(m_notesPath, notesFileName);
    const auto data = StoreFiles::readFile(m_notesPath);
    if (!data) return;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isArray()) return;
    QStringList notes;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return;  // the file is read whole or not at all
        notes.append(value.toString());
    }
    m_notes = std::move(notes);
}

void MemoryStore::loadHabits(const QDateTime& now) {
    removeLeftoverTemporaries(m_habitsPath, habitsFileName);
    const auto data = StoreFiles::readFile(m_habitsPath);
    if (!data) return;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isObject()) return;
    const QJsonObject object = document.object();
    Habits habits;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto habit = decodeHabit(it.value());
        if (!habit) return;  // the file is read whole or not at all
        habits.insert(it.key(), *habit);
    }
    m_habits = std::move(habits);
    if (pruneExpiredHabits(now)) persistHabits();
}

}  // namespace qm
