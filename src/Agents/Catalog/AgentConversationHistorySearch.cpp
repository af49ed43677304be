#include "Agents/Catalog/AgentConversationHistorySearch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <sqlite3.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Catalog/SavedConversationFormats.h"
#include "Agents/Kinds/AgentKind.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Core/Execution/WorkerThread.h"

namespace qm {

namespace {

namespace Files = ConversationFiles;
namespace Policy = TerminalPresentationPolicy;
using Record = AgentConversationHistorySearch::Record;

constexpr qsizetype kChunk = 16384;
constexpr qsizetype kLongestLine = 512'000;

const QString kFolderUnreadable =
    QStringLiteral("Saved conversation history is not readable. Check access and refresh.");
const QString kDatabaseUnavailable =
    QStringLiteral("Saved conversation history is temporarily unavailable. Refresh to try again.");
const QString kFormatChanged =
    QStringLiteral("This agent's history format has changed. Some saved conversations may be unavailable.");
const QString kDatabaseIncomplete =
    QStringLiteral("The saved history database could not be read completely. Refresh to try again.");

std::optional<QString> textColumn(sqlite3_stmt* statement, int index) {
    if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, index));
}

}  // namespace

AgentConversationHistorySearch::AgentConversationHistorySearch(QString agentID, QString directory, QString query,
                                                               QString home, qsizetype limit, const Clock& clock)
    : m_agentID(std::move(agentID)),
      m_directory(std::move(directory)),
      m_home(std::move(home)),
      m_query(std::move(query)),
      m_limit(limit),
      m_clock(clock) {}

AgentConversationHistorySearch::~AgentConversationHistorySearch() {
    if (m_statement) sqlite3_finalize(m_statement);
    if (m_database) sqlite3_close(m_database);
    if (m_lineFile >= 0) ::close(m_lineFile);
}

AgentConversationHistorySearch::Page AgentConversationHistorySearch::page() const {
    return {m_matches, m_scanned, m_complete, m_hasMoreMatches, m_warning, qint64(m_matchedIDs.size())};
}

AgentConversationHistorySearch::Page AgentConversationHistorySearch::step(int maximumEntries, double timeBudget,
                                                                          std::stop_token stop) {
    const std::lock_guard lock(m_stepping);
    if (stop.stop_requested()) return page();
    if (!m_initialized) initialize();
    const Nanoseconds started = m_clock.uptime();
    if (m_complete) return page();
    const double budget = std::isnan(timeBudget) ? 1.0 : std::clamp(timeBudget, 0.001, 1.0);
    const Nanoseconds deadline =
        saturatingAdd(started, std::chrono::duration_cast<Nanoseconds>(std::chrono::duration<double>(budget)));
    const int entries = std::max(maximumEntries, 1);
    for (int handled = 0; handled < entries && !stop.stop_requested(); ++handled) {
        if (m_clock.uptime() >= deadline) break;
        ++m_scanned;
        if (m_statement) {
            const int result = sqlite3_step(m_statement);
            if (result == SQLITE_ROW) {
                accept(databaseRecord(), stop);
            } else {
                m_complete = true;
                if (result != SQLITE_DONE) m_warning = kDatabaseIncomplete;
            }
        } else if (m_lineFile >= 0) {
            const std::optional<QByteArray> line = nextLine(stop);
            if (!line) {
                m_complete = true;
            } else {
                accept(grokRecord(*line), stop);
            }
        } else if (!m_iterator || !m_iterator->hasNext()) {
            m_complete = true;
        } else {
            accept(fileRecord(m_iterator->next(), stop), stop);
        }
        if (m_complete) break;
    }
    return page();
}

QCoro::Task<AgentConversationHistorySearch::Page> AgentConversationHistorySearch::nextBatch(
    std::shared_ptr<AgentConversationHistorySearch> search, int maximumEntries, double timeBudget,
    std::stop_token stop) {
    auto stepping = WorkerThread::run<Page>(
        [search, maximumEntries, timeBudget, stop] { return search->step(maximumEntries, timeBudget, stop); });
    co_return co_await std::move(stepping);
}

QCoro::Task<AgentConversationHistorySearch::Outcome> AgentConversationHistorySearch::searchWithin(
    std::shared_ptr<AgentConversationHistorySearch> search, const Clock& clock, std::stop_token stop,
    Nanoseconds window, std::function<bool()> abandoned) {
    const Nanoseconds started = clock.uptime();
    Page latest;
    while (true) {
        auto stepping = nextBatch(search, stepEntries, stepBudget, stop);
        latest = co_await std::move(stepping);
        if (latest.complete) co_return Outcome{std::move(latest), false};
        if (stop.stop_requested() || (abandoned && abandoned())) break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (clock.uptime() - started >= window) break;
    }
    co_return Outcome{std::move(latest), true};
}

void AgentConversationHistorySearch::initialize() {
    m_initialized = true;
    const QDir home(m_home);
    bool descends = true;
    if (m_agentID == QLatin1String("claude")) {
        m_root = home.filePath(QStringLiteral(".claude/projects/") + Policy::claudeProjectDirectoryName(m_directory));
        descends = false;
    } else if (m_agentID == QLatin1String("codex")) {
        m_root = home.filePath(QStringLiteral(".codex/sessions"));
    } else if (m_agentID == QLatin1String("gemini")) {
        m_root = home.filePath(QStringLiteral(".gemini/tmp"));
    } else if (m_agentID == QLatin1String("cursor")) {
        QString name = Policy::claudeProjectDirectoryName(m_directory);
        if (name.startsWith(u'-')) name.remove(0, 1);
        m_root = home.filePath(QStringLiteral(".cursor/projects/") + name + QStringLiteral("/agent-transcripts"));
    } else if (m_agentID == QLatin1String("grok")) {
        m_root = home.filePath(QStringLiteral(".grok/sessions/") + Policy::grokSessionDirectoryName(m_directory));
        if (openDatabase(home.filePath(QStringLiteral(".grok/sessions/session_search.sqlite")),
                         "SELECT session_id, title, cwd FROM session_docs"))
            return;
        m_lineFile = Files::openRegularFile(QDir(m_root).filePath(QStringLiteral("prompt_history.jsonl")));
        if (m_lineFile < 0) m_complete = true;
        return;
    } else if (m_agentID == QLatin1String("opencode")) {
        if (openDatabase(home.filePath(QStringLiteral(".local/share/opencode/opencode.db")),
                         "SELECT id, title, directory, time_updated FROM session"))
            return;
        m_root = home.filePath(QStringLiteral(".local/share/opencode/storage/session"));
    } else {
        m_complete = true;
        return;
    }
    const QFileInfo root(m_root);
    if (root.exists() && !root.isReadable()) m_warning = kFolderUnreadable;
    m_iterator =
        std::make_unique<QDirIterator>(m_root, QDir::Files | QDir::NoDotAndDotDot | QDir::System,
                                       descends ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
}

bool AgentConversationHistorySearch::openDatabase(const QString& path, const char* query) {
    if (!Files::exists(path)) return false;
    // A pipe at the path would hold SQLite's open, and this worker, for ever.
    if (!Files::isRegularFile(path)) {
        m_warning = kDatabaseUnavailable;
        return false;
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (sqlite3_open_v2(encoded.constData(), &m_database,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        sqlite3_close(m_database);
        m_database = nullptr;
        m_warning = kDatabaseUnavailable;
        return false;
    }
    sqlite3_busy_timeout(m_database, 100);
    if (sqlite3_prepare_v2(m_database, query, -1, &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        sqlite3_close(m_database);
        m_database = nullptr;
        m_warning = kFormatChanged;
        return false;
    }
    return true;
}

std::optional<Record> AgentConversationHistorySearch::databaseRecord() {
    const std::optional<QString> id = textColumn(m_statement, 0);
    const std::optional<QString> title = textColumn(m_statement, 1);
    const std::optional<QString> directory = textColumn(m_statement, 2);
    if (!id || !title || !directory) return std::nullopt;
    if (Files::normalizedFolder(*directory, m_home) != m_directory) return std::nullopt;
    QDateTime updated;
    if (m_agentID == QLatin1String("grok")) {
        // Only an identifier that names its own folder reaches a path.
        if (m_root.isEmpty() || !Files::isSafeConversationID(*id)) return std::nullopt;
        const QString session = QDir(m_root).filePath(*id);
        if (!Files::exists(session)) return std::nullopt;
        updated = Files::modifiedAt(QDir(session).filePath(QStringLiteral("chat_history.jsonl")));
    } else {
        double seconds = sqlite3_column_double(m_statement, 3);
        if (seconds > 1'000'000'000'000.0) seconds /= 1000.0;
        updated = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
    }
    return Record{.id = *id,
                  .title = Policy::conversationTitle(*title),
                  .updatedAt = updated,
                  .directory = m_directory,
                  .codename = std::nullopt,
                  .resumeBlockReason = std::nullopt};
}

std::optional<Record> AgentConversationHistorySearch::fileRecord(const QString& path, std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return std::nullopt;
    const QDateTime modified = Files::modifiedAt(path);
    const QString suffix = info.suffix();
    if (m_agentID == QLatin1String("claude")) {
        const QString id = info.completeBaseName();
        if (suffix != QLatin1String("jsonl") || !Files::isUuidName(id)) return std::nullopt;
        return Policy::claudeConversation(Files::headLines(path, 96'000), id, modified, m_directory);
    }
    if (m_agentID == QLatin1String("codex")) {
        if (suffix != QLatin1String("jsonl") || !info.fileName().startsWith(QLatin1String("rollout-")))
            return std::nullopt;
        const std::optional<QByteArray> first = Files::firstLineWithin(path, kLongestLine);
        if (!first) return std::nullopt;
        const std::optional<Record> head = Policy::codexConversation({*first}, modified, false);
        // Another folder's thread is never read past its first line.
        if (!head || !head->directory || Files::normalizedFolder(*head->directory, m_home) != m_directory)
            return std::nullopt;
        if (auto full = Policy::codexConversation(Files::headLines(path, 4'000'000), modified, true)) return full;
        if (m_query.isEmpty() || !head->id.toLower().startsWith(m_query.toLower())) return std::nullopt;
        return Record{.id = head->id,
                      .title = QStringLiteral("Saved Codex conversation"),
                      .updatedAt = modified,
                      .directory = m_directory,
                      .codename = std::nullopt,
                      .resumeBlockReason = std::nullopt};
    }
    if (m_agentID == QLatin1String("cursor")) {
        const QString id = info.dir().dirName();
        if (suffix != QLatin1String("jsonl") || !Files::isUuidName(id)) return std::nullopt;
        return Policy::cursorConversation(Files::headLines(path, 48'000), id, modified, m_directory);
    }
    if (m_agentID == QLatin1String("gemini")) {
        if ((suffix != QLatin1String("json") && suffix != QLatin1String("jsonl")) ||
            info.dir().dirName() != QLatin1String("chats"))
            return std::nullopt;
        QDir project = info.dir();
        if (!project.cdUp()) return std::nullopt;
        const std::optional<QByteArray> marker =
            Files::wholeFile(project.filePath(QStringLiteral(".project_root")), 8192);
        if (!marker || Files::normalizedFolder(QString::fromUtf8(*marker).trimmed(), m_home) != m_directory)
            return std::nullopt;
        QJsonObject chat;
        if (suffix == QLatin1String("json")) {
            const std::optional<QByteArray> bytes = Files::wholeFile(path, 12'000'000);
            if (!bytes) return std::nullopt;
            const std::optional<QJsonObject> object = Policy::jsonObjectLine(*bytes);
            if (!object) return std::nullopt;
            chat = *object;
        } else {
            chat = Policy::geminiChatObject(Files::headLines(path, 96'000));
        }
        const QString fallback = info.completeBaseName().remove(QStringLiteral("session-"));
        return Policy::geminiConversation(chat, fallback, modified, m_directory);
    }
    if (m_agentID == QLatin1String("opencode")) {
        if (suffix != QLatin1String("json")) return std::nullopt;
        const std::optional<QByteArray> bytes = Files::wholeFile(path, 128'000);
        if (!bytes) return std::nullopt;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error != QJsonParseError::NoError) return std::nullopt;
        const QJsonValue session = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        const QList<Record> records = Policy::openCodeConversations(QJsonArray{session});
        if (records.isEmpty()) return std::nullopt;
        return records.first();
    }
    return std::nullopt;
}

std::optional<Record> AgentConversationHistorySearch::grokRecord(const QByteArray& line) {
    const std::optional<QJsonObject> object = Policy::jsonObjectLine(line);
    if (!object) return std::nullopt;
    const QJsonValue id = object->value(QLatin1String("session_id"));
    if (!id.isString() || !Files::isUuidName(id.toString())) return std::nullopt;
    const QJsonValue bash = object->value(QLatin1String("is_bash"));
    if (bash.isBool() && bash.toBool()) return std::nullopt;
    const QJsonValue prompt = object->value(QLatin1String("prompt"));
    if (!prompt.isString() || m_root.isEmpty()) return std::nullopt;
    const QString session = QDir(m_root).filePath(id.toString());
    if (!Files::exists(session)) return std::nullopt;
    return Record{.id = id.toString(),
                  .title = Policy::conversationTitle(prompt.toString()),
                  .updatedAt = Files::modifiedAt(QDir(session).filePath(QStringLiteral("chat_history.jsonl"))),
                  .directory = m_directory,
                  .codename = std::nullopt,
                  .resumeBlockReason = std::nullopt};
}

void AgentConversationHistorySearch::accept(std::optional<Record> record, std::stop_token stop) {
    if (!record || stop.stop_requested()) return;
    if (!record->directory || Files::normalizedFolder(*record->directory, m_home) != m_directory) return;
    if (Policy::filtered({*record}, m_query).isEmpty()) return;
    if (const std::optional<AgentKind> agent = AgentKinds::fromRawValue(m_agentID))
        record->resumeBlockReason = TerminalConversationRecoveryPolicy::resumeBlockReason(*agent, record->id, m_home);
    m_matchedIDs.insert(record->id);
    const auto same = std::ranges::find_if(m_matches, [&record](const Record& kept) { return kept.id == record->id; });
    if (same == m_matches.end()) {
        m_matches.append(*record);
    } else if (same->updatedAt <= record->updatedAt) {
        *same = *record;
    }
    std::ranges::sort(m_matches, [](const Record& a, const Record& b) {
        if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
        return a.id < b.id;
    });
    if (m_matches.size() > m_limit) {
        m_hasMoreMatches = true;
        m_matches.resize(m_limit);
    }
}

std::optional<QByteArray> AgentConversationHistorySearch::nextLine(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (const qsizetype feed = m_lineBuffer.indexOf('\n'); feed >= 0) {
            QByteArray line =
                m_skippingOversizedLine ? QByteArray() : QString::fromUtf8(m_lineBuffer.left(feed)).toUtf8();
            m_lineBuffer.remove(0, feed + 1);
            m_skippingOversizedLine = false;
            return line;
        }
        if (m_lineEOF) {
            std::optional<QByteArray> last;
            if (!m_lineBuffer.isEmpty() && !m_skippingOversizedLine) last = QString::fromUtf8(m_lineBuffer).toUtf8();
            m_lineBuffer.clear();
            return last;
        }
        const qsizetype start = m_lineBuffer.size();
        m_lineBuffer.resize(start + kChunk);
        ssize_t got = 0;
        do {
            got = ::read(m_lineFile, m_lineBuffer.data() + start, std::size_t(kChunk));
        } while (got < 0 && errno == EINTR);
        m_lineBuffer.resize(start + std::max<qsizetype>(got, 0));
        if (got <= 0) {
            m_lineEOF = true;
            continue;
        }
        // A line this long is no prompt; skip it whole, however much of it is left.
        if (m_lineBuffer.size() > kLongestLine) {
            m_lineBuffer.clear();
            m_skippingOversizedLine = true;
            return QByteArray();
        }
    }
    return std::nullopt;
}

}  // namespace qm
