#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "Core/Execution/SerialWorkQueue.h"
#include "Foundation/Runtime/Clock.h"

namespace qm {

// The assistant's small local memory: notes the user asked it to keep, counted
// habits (agents, folders, applications, music), and the transcript and final
// user turns of the current voice session, which live in memory only.
// It also owns the application's private support folder and its captures folder.
// Main thread only; files are read at creation and written on the store's own
// serial queue.
class MemoryStore final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList notes READ notes NOTIFY notesChanged)

public:
    struct Habit {
        qint64 count = 0;
        QDateTime lastUsed;
        std::optional<QString> detail;  // the latest non-empty one given

        bool operator==(const Habit&) const = default;
    };
    using Habits = QMap<QString, Habit>;  // by "<category>:<lower-cased name>"

    static constexpr qint64 habitRetentionSeconds = 7'776'000;  // 90 days
    static constexpr qsizetype habitLimit = 120;
    static constexpr qsizetype habitsAfterTrim = 100;
    static constexpr qsizetype transcriptLineLimit = 400;
    static constexpr qsizetype userTurnLimit = 80;
    // The longest note remember() keeps, in UTF-16 code units of the trimmed note.
    static constexpr qsizetype noteMaxCharacters = 1000;

    // On the system clock, in supportDirectory().
    explicit MemoryStore(const QDateTime& now, QObject* parent = nullptr);
    // In `supportFolder`, which is prepared as supportDirectory() prepares its own.
    MemoryStore(Clock& clock, const QDateTime& now, const QString& supportFolder, QObject* parent = nullptr);
    ~MemoryStore() override;

    // The private support folder, prepared once per process on first use
    // (legacy folder moved in, 0700, known private files 0600). Never fails.
    static QString supportDirectory();
    // supportDirectory()/Captures, secured and with every entry set to 0600 at
    // each call. Never fails.
    static QString capturesDirectory();

    const QStringList& notes() const { return m_notes; }
    const Habits& habits() const { return m_habits; }

    // Saves the trimmed note durably before returning; false when it is blank, longer
    // than noteMaxCharacters or the write failed, and then nothing changed.
    bool remember(const QString& note);
    void recordHabit(const QString& category, const QString& name, const std::optional<QString>& detail);
    // One line per category: "- agent: claude code (2x, today) [~/src/site]".
    QString habitSummary(int maxPerCategory);

    // Records a line "<role>: <text>", replacing the text of an earlier line
    // with the same id (the partial transcripts of one spoken turn).
    void log(const QString& role, const QString& text, const QUuid& id);
    QStringList recentTranscript(int maxLines) const;  // oldest first
    void startSession();
    void recordFinalUserTurn(const QString& text);
    QStringList recentUserMessages(int maxCount) const;  // oldest first

    // Empties memory and removes the notes, habits and legacy transcript files,
    // after every write queued before. True when every existing file went.
    bool deleteAllConversationAndLearnedData();

Q_SIGNALS:
    void notesChanged();

private:
    struct TranscriptLine {
        QUuid id;
        QString text;
    };

    bool persistNotesSynchronously();
    void persistHabits();
    bool pruneExpiredHabits(const QDateTime& now);
    void scheduleHabitRetentionPrune(const QDateTime& now);
    void trimHabitsToLimit();
    void loadNotes();
    void loadHabits(const QDateTime& now);

    Clock& m_clock;
    const QString m_folder;
    const QString m_notesPath;
    const QString m_transcriptPath;
    const QString m_habitsPath;
    SerialWorkQueue m_queue;
    ScopedTimer m_habitRetentionTimer;
    QStringList m_notes;
    QList<TranscriptLine> m_sessionTranscript;
    QStringList m_sessionUserTurns;
    Habits m_habits;
};

}  // namespace qm
