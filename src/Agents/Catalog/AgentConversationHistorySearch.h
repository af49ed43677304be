#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include "Agents/Catalog/ConversationRecord.h"
#include "Foundation/Runtime/Clock.h"

class QDirIterator;
struct sqlite3;
struct sqlite3_stmt;

namespace qm {

// A search through everything one agent saved for one project folder, for
// conversations whose title or identifier matches a query. It walks the history in
// bounded steps: each step examines a few entries (files, database rows or history
// lines) within a time budget, keeps the 40 best matches so far and says whether the
// walk is complete; the next step goes on where the last one stopped. Reads only.
// Steps run one at a time on a worker thread.
class AgentConversationHistorySearch {
public:
    using Record = TerminalPresentationPolicy::ConversationRecord;

    struct Page {
        QList<Record> matches;  // newest first
        qint64 scanned = 0;
        bool complete = false;
        bool hasMoreMatches = false;
        std::optional<QString> warning;
        // Every distinct conversation that matched so far, kept or not.
        qint64 total = 0;
        bool operator==(const Page&) const = default;
    };

    // `directory` normalized, `query` trimmed; `clock` outlives the search.
    AgentConversationHistorySearch(QString agentID, QString directory, QString query, QString home, qsizetype limit,
                                   const Clock& clock);
    ~AgentConversationHistorySearch();
    AgentConversationHistorySearch(const AgentConversationHistorySearch&) = delete;
    AgentConversationHistorySearch& operator=(const AgentConversationHistorySearch&) = delete;

    const QString& query() const { return m_query; }
    const QString& directory() const { return m_directory; }

    // One step: at most `maximumEntries` entries (one when 0 or less) within
    // `timeBudget` seconds (held to 0.001 to 1). Blocking; a stop ends it early.
    Page step(int maximumEntries, double timeBudget, std::stop_token stop = {});
    // The step on a worker thread.
    static QCoro::Task<Page> nextBatch(std::shared_ptr<AgentConversationHistorySearch> search, int maximumEntries,
                                       double timeBudget, std::stop_token stop = {});

    // What a tool that lists or reopens conversations gets from a search: steps of 160
    // entries and 0.12 s, a yield after each, until the walk completes or `window` of
    // uptime has passed, or `abandoned` says the caller no longer wants it; then the answer
    // is incomplete, never empty-and-final.
    struct Outcome {
        Page page;
        bool incomplete = false;
    };
    static QCoro::Task<Outcome> searchWithin(std::shared_ptr<AgentConversationHistorySearch> search, const Clock& clock,
                                             std::stop_token stop = {}, Nanoseconds window = std::chrono::seconds(8),
                                             std::function<bool()> abandoned = {});

    static constexpr int stepEntries = 160;
    static constexpr double stepBudget = 0.12;

private:
    void initialize();
    bool openDatabase(const QString& path, const char* query);
    std::optional<Record> databaseRecord();
    std::optional<Record> fileRecord(const QString& path, std::stop_token stop);
    std::optional<Record> grokRecord(const QByteArray& line);
    void accept(std::optional<Record> record, std::stop_token stop);
    std::optional<QByteArray> nextLine(std::stop_token stop);
    Page page() const;

    const QString m_agentID;
    const QString m_directory;
    const QString m_home;
    const QString m_query;
    const qsizetype m_limit;
    const Clock& m_clock;

    std::mutex m_stepping;
    std::unique_ptr<QDirIterator> m_iterator;
    sqlite3* m_database = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    int m_lineFile = -1;
    QByteArray m_lineBuffer;
    bool m_lineEOF = false;
    bool m_skippingOversizedLine = false;
    QString m_root;
    bool m_initialized = false;
    bool m_complete = false;
    qint64 m_scanned = 0;
    QList<Record> m_matches;
    // The ids of every match, to count those past the limit once each.
    QSet<QString> m_matchedIDs;
    bool m_hasMoreMatches = false;
    std::optional<QString> m_warning;
};

}  // namespace qm
