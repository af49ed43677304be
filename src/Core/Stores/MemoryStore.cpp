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

#include "Foundation/Text/CodePointOrder.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Runtime/Logging.h"
#include "Foundation/Runtime/SupportDirectory.h"

QM_LOGGING_CATEGORY(lcMemory, "memory")

namespace qm {
namespace {

const QLatin1String notesFileName("notes.json");
const QLatin1String habitsFileName("habits.json");
const QLatin1String transcriptFileName("transcript.log");  // written by earlier versions only

// Files of the support folder that hold the user's data; files that other
// versions may have left with a looser mode are tightened at start.
const char* const privateFileNames[] = {
    "notes.json", "habits.json", "usage.json", "workspace.json", "action-ledger.json", "session.running",
    "last-exception.log",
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
    if (auto secured = LocalDataProtection::secureDirectory(folder); !secured) {
        qCWarning(lcMemory, "event=support_folder_not_secured errno=%d", secured.error().code);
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

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

bool writePrivately(const QByteArray& data, const QString& path, QLatin1String fileName) {
    auto written = LocalDataProtection::write(data, path, {.atomic = true});
    if (!written) {
        qCWarning(lcMemory, "event=write_failed file=%s errno=%d", fileName.data(), written.error().code);
        return false;
    }
    return true;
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
      clock_(clock),
      folder_(prepared(absoluteFolder(supportFolder))),
      notesPath_(folder_ + QLatin1Char('/') + notesFileName),
      transcriptPath_(folder_ + QLatin1Char('/') + transcriptFileName),
      habitsPath_(folder_ + QLatin1Char('/') + habitsFileName),
      queue_(QStringLiteral("com.quillmere.memory")),
      habitRetentionTimer_(clock) {
    loadNotes();
    loadHabits(now);
    scheduleHabitRetentionPrune(now);
    queue_.async([path = transcriptPath_] { (void)removeIfPresent(path, transcriptFileName); });
}

// Members go in reverse order: the retention timer is cancelled, then the
// queue finishes the writes still waiting.
MemoryStore::~MemoryStore() = default;

QString MemoryStore::supportDirectory() { return prepared(SupportDirectory::path()); }

QString MemoryStore::capturesDirectory() {
    const QString folder = supportDirectory() + QStringLiteral("/Captures");
    if (auto secured = LocalDataProtection::secureDirectory(folder); !secured) {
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
    if (trimmed.isEmpty()) return false;
    notes_.append(trimmed);
    if (!persistNotesSynchronously()) {
        notes_.removeLast();
        return false;
    }
    Q_EMIT notesChanged();
    return true;
}

void MemoryStore::recordHabit(const QString& category, const QString& name, const std::optional<QString>& detail) {
    const QDateTime now = clock_.now();
    pruneExpiredHabits(now);

    const QString key = category + QLatin1Char(':') + name.toLower();
    Habit habit = habits_.value(key, Habit{0, now, std::nullopt});
    habit.count += 1;
    habit.lastUsed = now;
    if (detail && !detail->isEmpty()) habit.detail = *detail;
    habits_.insert(key, habit);

    trimHabitsToLimit();
    persistHabits();
    scheduleHabitRetentionPrune(now);
}

void MemoryStore::trimHabitsToLimit() {
    if (habits_.size() <= habitLimit) return;
    std::vector<std::pair<QString, Habit>> entries;
    entries.reserve(static_cast<std::size_t>(habits_.size()));
    for (auto it = habits_.cbegin(); it != habits_.cend(); ++it) entries.emplace_back(it.key(), it.value());
    // Fewest uses go first; among equals, the longest unused.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.second.count != b.second.count) return a.second.count < b.second.count;
        return a.second.lastUsed < b.second.lastUsed;
    });
    const auto excess = static_cast<std::size_t>(habits_.size() - habitsAfterTrim);
    for (std::size_t i = 0; i < excess; ++i) habits_.remove(entries[i].first);
}

QString MemoryStore::habitSummary(int maxPerCategory) {
    const QDateTime now = clock_.now();
    if (pruneExpiredHabits(now)) {
        persistHabits();
        scheduleHabitRetentionPrune(now);
    }

    std::map<QString, std::vector<std::pair<QString, Habit>>, CodePointLess> byCategory;
    for (auto it = habits_.cbegin(); it != habits_.cend(); ++it) {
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
    const auto existing = std::find_if(sessionTranscript_.begin(), sessionTranscript_.end(),
                                       [&](const TranscriptLine& candidate) { return candidate.id == id; });
    if (existing != sessionTranscript_.end()) {
        existing->text = line;
        return;
    }
    sessionTranscript_.append(TranscriptLine{id, line});
    if (sessionTranscript_.size() > transcriptLineLimit) {
        sessionTranscript_.remove(0, sessionTranscript_.size() - transcriptLineLimit);
    }
}

QStringList MemoryStore::recentTranscript(int maxLines) const {
    const qsizetype count = std::min<qsizetype>(std::max(maxLines, 0), sessionTranscript_.size());
    QStringList texts;
    texts.reserve(count);
    for (qsizetype i = sessionTranscript_.size() - count; i < sessionTranscript_.size(); ++i) {
        texts.append(sessionTranscript_[i].text);
    }
    return texts;
}

void MemoryStore::startSession() {
    sessionTranscript_.clear();
    sessionUserTurns_.clear();
}

void MemoryStore::recordFinalUserTurn(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    sessionUserTurns_.append(trimmed);
    if (sessionUserTurns_.size() > userTurnLimit) {
        sessionUserTurns_.remove(0, sessionUserTurns_.size() - userTurnLimit);
    }
}

QStringList MemoryStore::recentUserMessages(int maxCount) const {
    if (maxCount < 1) return {};
    return sessionUserTurns_.mid(std::max<qsizetype>(sessionUserTurns_.size() - maxCount, 0));
}

bool MemoryStore::deleteAllConversationAndLearnedData() {
    const bool hadNotes = !notes_.isEmpty();
    notes_.clear();
    habits_.clear();
    sessionTranscript_.clear();
    sessionUserTurns_.clear();
    habitRetentionTimer_.cancel();

    bool removedAll = true;
    // On the queue, so that no write queued earlier can bring a file back.
    queue_.sync([&] {
        removedAll &= removeIfPresent(notesPath_, notesFileName);
        removedAll &= removeIfPresent(habitsPath_, habitsFileName);
        removedAll &= removeIfPresent(transcriptPath_, transcriptFileName);
    });
    if (hadNotes) Q_EMIT notesChanged();
    return removedAll;
}

bool MemoryStore::persistNotesSynchronously() {
    const QByteArray data = QJsonDocument(QJsonArray::fromStringList(notes_)).toJson(QJsonDocument::Compact);
    bool written = false;
    queue_.sync([&] { written = writePrivately(data, notesPath_, notesFileName); });
    return written;
}

void MemoryStore::persistHabits() {
    // A failed write keeps the previous file; memory stays the truth and the
    // next write replaces it.
    queue_.async([habits = habits_, path = habitsPath_] {
        (void)writePrivately(encodeHabits(habits), path, habitsFileName);
    });
}

bool MemoryStore::pruneExpiredHabits(const QDateTime& now) {
    const QDateTime cutoff = now.addSecs(-habitRetentionSeconds);
    const auto removed = habits_.removeIf([&](Habits::iterator entry) { return entry.value().lastUsed < cutoff; });
    return removed > 0;
}

void MemoryStore::scheduleHabitRetentionPrune(const QDateTime& now) {
    habitRetentionTimer_.cancel();
    if (habits_.isEmpty()) return;
    QDateTime oldest = habits_.cbegin()->lastUsed;
    for (const Habit& habit : habits_) oldest = std::min(oldest, habit.lastUsed);

    const qint64 expiry = oldest.toMSecsSinceEpoch() + habitRetentionSeconds * msecsPerSecond;
    const qint64 delay = std::clamp(expiry - now.toMSecsSinceEpoch() + minimumPruneDelayMSecs, minimumPruneDelayMSecs,
                                    maximumPruneDelayMSecs);
    // The timer belongs to the store and dies with it, so it never outlives it.
    habitRetentionTimer_.start(std::chrono::milliseconds(delay), [this] {
        const QDateTime current = clock_.now();
        if (pruneExpiredHabits(current)) persistHabits();
        scheduleHabitRetentionPrune(current);
    });
}

void MemoryStore::loadNotes() {
    const auto data = readFile(notesPath_);
    if (!data) return;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (!document.isArray()) return;
    QStringList notes;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return;  // the file is read whole or not at all
        notes.append(value.toString());
    }
    notes_ = std::move(notes);
}

void MemoryStore::loadHabits(const QDateTime& now) {
    const auto data = readFile(habitsPath_);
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
    habits_ = std::move(habits);
    if (pruneExpiredHabits(now)) persistHabits();
}

}  // namespace qm
