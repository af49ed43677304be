#include "Agents/Catalog/AgentConversationCatalog.h"

#include <algorithm>

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimeZone>
#include <QTimer>

#include "Agents/Catalog/ConversationFiles.h"
#include "Agents/Catalog/ConversationRules.h"
#include "Agents/Catalog/SavedConversationFormats.h"
#include "Agents/Chat/Adapters/AgentJSONRPCClient.h"
#include "Agents/Kinds/AgentProfile.h"
#include "Agents/Kinds/TerminalConversationRecoveryPolicy.h"
#include "Core/Execution/BoundedProcessRunner.h"
#include "Core/Execution/WorkerThread.h"
#include "Foundation/Runtime/Completion.h"
#include "Foundation/Text/ShellQuote.h"

namespace qm {

namespace {

using Record = AgentConversationCatalog::Record;
using ModelOptions = QList<TerminalPresentationPolicy::ModelOption>;
namespace Files = ConversationFiles;
namespace Policy = TerminalPresentationPolicy;

constexpr qsizetype kMaximum = AgentConversationCatalog::maximumConversations;

QString joined(const QString& folder, const QString& name) { return QDir(folder).filePath(name); }

QString cursorFolderName(const QString& directory) {
    QString name = Policy::claudeProjectDirectoryName(directory);
    if (name.startsWith(u'-')) name.remove(0, 1);
    return name;
}

QString baseName(const QString& path) { return QFileInfo(path).completeBaseName(); }

// Dedupe, cap, and say why a conversation cannot be resumed here now.
QList<Record> finished(QList<Record> records, AgentKind agent, const QString& home) {
    records = Policy::deduplicatedByID(records);
    if (records.size() > kMaximum) records.resize(kMaximum);
    for (Record& record : records)
        record.resumeBlockReason = TerminalConversationRecoveryPolicy::resumeBlockReason(agent, record.id, home);
    return records;
}

// Grok's title index, read with the database opened read-only; the rows as JSON so that
// the one parser reads them. Bounded in time and bytes like any other foreign input.
QJsonArray grokIndexRows(const QString& database) {
    constexpr qint64 kTimeLimitMs = 4000;
    constexpr qint64 kByteLimit = 400'000;
    QJsonArray rows;
    if (!Files::isRegularFile(database)) return rows;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(database);
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 100);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "select session_id, cwd, title from session_docs", -1, &statement, nullptr) ==
        SQLITE_OK) {
        QElapsedTimer elapsed;
        elapsed.start();
        qint64 bytes = 0;
        const auto column = [statement](int index) -> QJsonValue {
            if (sqlite3_column_type(statement, index) != SQLITE_TEXT) return QJsonValue::Null;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
            return QString::fromUtf8(text, sqlite3_column_bytes(statement, index));
        };
        while (sqlite3_step(statement) == SQLITE_ROW) {
            bytes += sqlite3_column_bytes(statement, 0) + sqlite3_column_bytes(statement, 1) +
                     sqlite3_column_bytes(statement, 2);
            if (bytes > kByteLimit || elapsed.elapsed() > kTimeLimitMs) break;
            rows.append(QJsonObject{{QStringLiteral("session_id"), column(0)},
                                    {QStringLiteral("cwd"), column(1)},
                                    {QStringLiteral("title"), column(2)}});
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// A folder that holds a rollout of the thread (one level, by name).
bool holdsRollout(const QString& folder, const QString& suffix) {
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    return std::ranges::any_of(names, [&suffix](const QString& name) {
        return name.startsWith(QLatin1String("rollout-")) && name.toLower().endsWith(suffix);
    });
}

// Claude Code's conversations for the folder, from the newest files, at most `limit`;
// a file holding no prompt, title or summary is none.
QList<Record> claudeRecords(const QString& home, const QString& directory, qsizetype limit) {
    const QString folder =
        joined(home, QStringLiteral(".claude/projects/") + Policy::claudeProjectDirectoryName(directory));
    QList<Record> records;
    for (const Files::Candidate& file : Files::newestFiles(folder, QStringLiteral("jsonl"), 60)) {
        const QString id = baseName(file.path);
        if (!Files::isUuidName(id)) continue;
        if (auto record = Policy::claudeConversation(Files::headLines(file.path, 96'000), id, file.modified, directory))
            records.append(*record);
        if (records.size() >= limit) break;
    }
    return records;
}

constexpr auto kModelCacheLifetime = std::chrono::seconds(180);
constexpr double kModelListingTimeLimit = 12;
constexpr qint64 kModelListingByteLimit = 200'000;
constexpr auto kAppServerRequestTimeLimit = std::chrono::seconds(4);

Clock& clockOf(const AgentConversationCatalog::Settings& settings) {
    return settings.clock ? *settings.clock : Clock::system();
}

QCoro::Task<std::optional<QString>> programOf(const AgentConversationCatalog::Settings& settings, AgentKind agent) {
    if (!settings.executable) co_return std::nullopt;
    std::optional<QString> program = co_await settings.executable(agent);
    if (!program || program->isEmpty()) co_return std::nullopt;
    co_return program;
}

ModelOptions parsedListing(AgentModelListing listing, const QString& output) {
    switch (listing) {
    case AgentModelListing::openCode: return Policy::modelsFromOpenCodeListing(output);
    case AgentModelListing::cursor: return Policy::modelsFromCursorListing(output);
    case AgentModelListing::grok: return Policy::modelsFromGrokListing(output);
    case AgentModelListing::none:
    case AgentModelListing::codexAppServer: break;
    }
    return {};
}

// Built outside the coroutines: GCC 12 cannot keep an initializer list in a coroutine frame.
QJsonObject appServerInitializeParams() {
    const QJsonObject clientInfo{{QStringLiteral("name"), QStringLiteral("QuillmereCatalog")},
                                 {QStringLiteral("version"), QStringLiteral("1.0")}};
    return QJsonObject{{QStringLiteral("clientInfo"), clientInfo}};
}
QJsonObject modelListParams() { return QJsonObject{{QStringLiteral("limit"), 100}}; }
// What every listing of an agent's program runs with: plain text, no colours.
BoundedProcessRunner::Environment listingEnvironment() {
    return {{QStringLiteral("NO_COLOR"), QStringLiteral("1")}, {QStringLiteral("TERM"), QStringLiteral("dumb")}};
}

// The Codex app server's "model/list"; empty on any failure. The server is always ended
// before this returns: it is started for this one question.
QCoro::Task<ModelOptions> codexModels(AgentConversationCatalog::Settings settings) {
    const std::optional<QString> program = co_await programOf(settings, AgentKind::codex);
    if (!program) co_return {};
    const auto line = ShellQuote::commandLine(QStringList{*program, QStringLiteral("app-server")});
    if (!line) co_return {};
    const std::shared_ptr<AgentJSONRPCClient> client = AgentJSONRPCClient::create(clockOf(settings));
    // An answer resumes this inside the client's own line handling, which must not see the
    // client go; it goes once the event loop is back.
    const auto release = qScopeGuard([client] { QTimer::singleShot(0, QCoreApplication::instance(), [client] {}); });
    AgentChatProcess& process = client->process();
    const auto ended = [&process] {
        if (process.isRunning()) process.terminate();
    };
    if (!process.launch(*line, settings.homeDirectory, {})) {
        ended();
        co_return {};
    }
    if (!process.isRunning()) co_return {};
    const auto initialized =
        co_await client->request(QStringLiteral("initialize"), appServerInitializeParams(), kAppServerRequestTimeLimit);
    if (!initialized || !process.isRunning()) {
        ended();
        co_return {};
    }
    client->notify(QStringLiteral("initialized"), QJsonObject());
    const auto listed =
        co_await client->request(QStringLiteral("model/list"), modelListParams(), kAppServerRequestTimeLimit);
    ended();
    if (!listed) co_return {};
    co_return Policy::modelsFromCodexResponse(*listed);
}

// What the agent's own program lists, possibly empty.
QCoro::Task<ModelOptions> listedModels(AgentConversationCatalog::Settings settings, AgentKind agent) {
    const AgentModelCatalog& catalog = agentProfile(agent).models;
    if (catalog.listing == AgentModelListing::codexAppServer) {
        auto asking = codexModels(std::move(settings));
        ModelOptions answered = co_await std::move(asking);
        co_return answered;
    }
    if (catalog.listing == AgentModelListing::none) co_return {};
    const std::optional<QString> program = co_await programOf(settings, agent);
    if (!program) co_return {};
    auto running = BoundedProcessRunner::run(*program, catalog.listingArguments, kModelListingTimeLimit,
                                             kModelListingByteLimit, std::nullopt, listingEnvironment(), std::nullopt,
                                             std::make_shared<EffectCancellationToken>());
    const BoundedProcessRunner::Result run = co_await std::move(running);
    if (run.launchError || run.timedOut || run.cancelled || run.terminationStatus != 0) co_return {};
    co_return parsedListing(catalog.listing, run.standardOutput);
}

}  // namespace

// Main thread. A listing in flight holds this weakly, so a catalog gone meanwhile is not written.
struct AgentConversationCatalog::ModelState {
    struct Kept {
        ModelOptions options;
        Nanoseconds fetchedAt{0};
    };
    // The askers of one listing in flight, told in the order they asked.
    using Waiters = std::shared_ptr<QList<std::shared_ptr<Completion<ModelOptions>>>>;

    QHash<AgentKind, Kept> kept;
    QHash<AgentKind, Waiters> requests;
};

QCoro::Task<> AgentConversationCatalog::runModelListing(std::weak_ptr<ModelState> weak, Settings settings,
                                                        AgentKind agent) {
    // Held here too: the askers are told even when the catalog is gone meanwhile.
    const ModelState::Waiters waiters = weak.lock()->requests.value(agent);
    ModelOptions options = co_await listedModels(settings, agent);
    if (options.isEmpty()) options = Policy::builtInModels(agent);
    // Kept before anyone is told, so that an asker who asks again at once is served from it.
    if (const std::shared_ptr<ModelState> state = weak.lock()) {
        state->kept.insert(agent, ModelState::Kept{options, clockOf(settings).uptime()});
        state->requests.remove(agent);
    }
    for (const auto& waiter : *waiters) waiter->complete(options);
}

AgentConversationCatalog::AgentConversationCatalog(Settings settings)
    : m_settings(std::move(settings)), m_models(std::make_shared<ModelState>()) {}

AgentConversationCatalog::~AgentConversationCatalog() = default;

QCoro::Task<ModelOptions> AgentConversationCatalog::models(AgentKind agent) {
    if (std::optional<ModelOptions> fresh = cachedModels(agent)) co_return *fresh;
    auto waiter = std::make_shared<Completion<ModelOptions>>();
    ModelState::Waiters& waiters = m_models->requests[agent];
    const bool starts = !waiters;
    if (starts) waiters = std::make_shared<ModelState::Waiters::element_type>();
    waiters->append(waiter);
    if (starts) runModelListing(m_models, m_settings, agent);
    // Named, not a temporary: GCC 12 destroys a temporary awaiter of a co_return twice.
    Completion<ModelOptions>::Awaiter waiting{waiter};
    ModelOptions options = co_await waiting;
    co_return options;
}

std::optional<ModelOptions> AgentConversationCatalog::cachedModels(AgentKind agent) const {
    const auto found = m_models->kept.constFind(agent);
    if (found == m_models->kept.constEnd()) return std::nullopt;
    if (clockOf(m_settings).uptime() - found->fetchedAt >= kModelCacheLifetime) return std::nullopt;
    return found->options;
}

QCoro::Task<QList<Record>> AgentConversationCatalog::conversations(AgentKind agent, QString directory) const {
    const QString home = m_settings.homeDirectory;
    if (agent == AgentKind::shell) co_return {};
    if (agent == AgentKind::opencode) {
        const QString normalized = Files::normalizedFolder(directory, home);
        auto listing = openCodeListing(normalized);
        QList<Record> listed = co_await std::move(listing);
        co_return finished(std::move(listed), agent, home);
    }
    auto reading = WorkerThread::run<QList<Record>>([agent, directory, home] {
        const QString normalized = Files::normalizedFolder(directory, home);
        QList<Record> records;
        switch (agent) {
        case AgentKind::claude: records = claudeConversations(home, normalized); break;
        case AgentKind::codex: records = codexConversations(home, normalized); break;
        case AgentKind::gemini: records = geminiConversations(home, normalized); break;
        case AgentKind::cursor: records = cursorConversations(home, normalized); break;
        case AgentKind::grok: records = grokConversations(home, normalized); break;
        case AgentKind::shell:
        case AgentKind::opencode: break;
        }
        return finished(std::move(records), agent, home);
    });
    co_return co_await std::move(reading);
}

QCoro::Task<QList<Record>> AgentConversationCatalog::openCodeListing(QString directory) const {
    const std::optional<QString> program = co_await programOf(m_settings, AgentKind::opencode);
    if (!program) co_return {};
    QStringList arguments{QStringLiteral("session"), QStringLiteral("list"), QStringLiteral("--format"),
                          QStringLiteral("json"),    QStringLiteral("-n"),   QString::number(kMaximum)};
    auto running =
        BoundedProcessRunner::run(*program, std::move(arguments), 15, 600'000, directory, listingEnvironment(),
                                  std::nullopt, std::make_shared<EffectCancellationToken>());
    const BoundedProcessRunner::Result run = co_await std::move(running);
    if (run.launchError || run.timedOut || run.cancelled || run.terminationStatus != 0) co_return {};
    co_return openCodeConversations(run.standardOutput, directory, m_settings.homeDirectory);
}

QList<Record> AgentConversationCatalog::openCodeConversations(const QString& listingOutput, const QString& directory,
                                                              const QString& home) {
    const qsizetype array = listingOutput.indexOf(u'[');
    const qsizetype object = listingOutput.indexOf(u'{');
    qsizetype start = -1;
    if (array >= 0 && object >= 0) {
        start = std::min(array, object);
    } else {
        start = std::max(array, object);
    }
    if (start < 0) return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(listingOutput.mid(start).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return {};
    const QJsonValue listing = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    QList<Record> kept;
    for (const Record& record : Policy::openCodeConversations(listing)) {
        if (!record.directory || Files::normalizedFolder(*record.directory, home) == directory) kept.append(record);
    }
    return kept;
}

QList<Record> AgentConversationCatalog::claudeConversations(const QString& home, const QString& directory) {
    QList<Record> records = claudeRecords(home, directory, kMaximum);
    Policy::sortNewestFirst(records);
    return records;
}

bool AgentConversationCatalog::holdsConversation(AgentKind agent, const QString& directory, const QString& home) {
    if (agent != AgentKind::claude) return true;
    return !claudeRecords(home, Files::normalizedFolder(directory, home), 1).isEmpty();
}

QList<Record> AgentConversationCatalog::codexConversations(const QString& home, const QString& directory) {
    const QString root = joined(home, QStringLiteral(".codex/sessions"));
    const auto newestFirst = [](const QString& folder) {
        QStringList names = Files::entries(folder, true);
        std::ranges::sort(names, std::greater<>());
        return names;
    };
    QList<Record> records;
    int examined = 0;
    for (const QString& year : newestFirst(root)) {
        for (const QString& month : newestFirst(joined(root, year))) {
            for (const QString& day : newestFirst(joined(joined(root, year), month))) {
                const QString folder = joined(joined(joined(root, year), month), day);
                for (const Files::Candidate& file : Files::newestFiles(folder, QStringLiteral("jsonl"), 200)) {
                    if (!QFileInfo(file.path).fileName().startsWith(QLatin1String("rollout-"))) continue;
                    ++examined;
                    // The first line says whose thread it is before the head is read.
                    const std::optional<QByteArray> first = Files::firstLine(file.path, 512'000);
                    const std::optional<Record> meta =
                        first ? Policy::codexConversation({*first}, file.modified, false) : std::nullopt;
                    if (meta && meta->directory && Files::normalizedFolder(*meta->directory, home) == directory) {
                        if (auto record =
                                Policy::codexConversation(Files::headLines(file.path, 4'000'000), file.modified, true))
                            records.append(*record);
                    }
                    if (records.size() >= kMaximum || examined >= 400) {
                        Policy::sortNewestFirst(records);
                        return records;
                    }
                }
            }
        }
    }
    Policy::sortNewestFirst(records);
    return records;
}

QList<Record> AgentConversationCatalog::geminiConversations(const QString& home, const QString& directory) {
    const QString root = joined(home, QStringLiteral(".gemini/tmp"));
    QList<Record> records;
    for (const QString& entry : Files::entries(root, false)) {
        const QString project = joined(root, entry);
        const std::optional<QByteArray> named =
            Files::wholeFile(joined(project, QStringLiteral(".project_root")), 64 * 1024);
        if (!named) continue;
        if (Files::normalizedFolder(QString::fromUtf8(*named).trimmed(), home) != directory) continue;
        const QString chats = joined(project, QStringLiteral("chats"));
        QList<Files::Candidate> candidates = Files::newestFiles(chats, QStringLiteral("json"), 40);
        candidates += Files::newestFiles(chats, QStringLiteral("jsonl"), 40);
        std::ranges::stable_sort(
            candidates, [](const Files::Candidate& a, const Files::Candidate& b) { return a.modified > b.modified; });
        for (const Files::Candidate& file : candidates) {
            const QString fallback = baseName(file.path).remove(QStringLiteral("session-"));
            QJsonObject chat;
            if (file.path.endsWith(QLatin1String(".json"))) {
                const std::optional<QByteArray> bytes = Files::wholeFile(file.path, 12'000'000);
                if (!bytes) continue;
                const QJsonDocument document = QJsonDocument::fromJson(*bytes);
                if (!document.isObject()) continue;
                chat = document.object();
            } else {
                chat = Policy::geminiChatObject(Files::headLines(file.path, 96'000));
            }
            if (auto record = Policy::geminiConversation(chat, fallback, file.modified, directory)) {
                records.append(*record);
                if (records.size() >= kMaximum) break;
            }
        }
    }
    Policy::sortNewestFirst(records);
    return records;
}

QList<Record> AgentConversationCatalog::cursorConversations(const QString& home, const QString& directory) {
    const QString root = joined(
        home, QStringLiteral(".cursor/projects/") + cursorFolderName(directory) + QStringLiteral("/agent-transcripts"));
    QList<Record> records;
    for (const QString& chatID : Files::entries(root, true)) {
        if (!Files::isUuidName(chatID)) continue;
        const QString folder = joined(root, chatID);
        QString transcript = joined(folder, chatID + QStringLiteral(".jsonl"));
        QFileInfo info(transcript);
        if (info.isSymLink() || !info.isFile()) {
            const QList<Files::Candidate> newest = Files::newestFiles(folder, QStringLiteral("jsonl"), 1);
            if (newest.isEmpty()) continue;
            transcript = newest.first().path;
            info = QFileInfo(transcript);
        }
        if (auto record = Policy::cursorConversation(Files::headLines(transcript, 48'000), chatID,
                                                     Files::modifiedAt(transcript), directory))
            records.append(*record);
    }
    Policy::sortNewestFirst(records);
    if (records.size() > kMaximum) records.resize(kMaximum);
    return records;
}

QList<Record> AgentConversationCatalog::grokConversations(const QString& home, const QString& directory) {
    const QString root = joined(home, QStringLiteral(".grok/sessions"));
    const QString folder = joined(root, Policy::grokSessionDirectoryName(directory));
    QStringList ids;
    QHash<QString, QDateTime> modified;
    for (const QString& name : Files::entries(folder, true)) {
        if (!Files::isUuidName(name)) continue;
        const QString session = joined(folder, name);
        QDateTime when = QFileInfo(joined(session, QStringLiteral("chat_history.jsonl"))).lastModified();
        if (!when.isValid()) when = QFileInfo(session).lastModified();
        ids.append(name);
        modified.insert(name, when.isValid() ? when : Record::distantPast());
    }
    if (ids.isEmpty()) return {};
    const QList<QByteArray> history =
        Files::headLines(joined(folder, QStringLiteral("prompt_history.jsonl")), 2'000'000);
    const QHash<QString, QString> titles =
        Policy::grokIndexedTitles(grokIndexRows(joined(root, QStringLiteral("session_search.sqlite"))));
    QList<Record> records = Policy::grokConversations(ids, modified, history, titles, directory);
    if (records.size() > kMaximum) records.resize(kMaximum);
    return records;
}

bool AgentConversationCatalog::geminiChatHoldsTurn(const QString& path) {
    // The context Gemini CLI sets up is sent as the user's first message; no turn of theirs.
    const auto isTurn = [](const QJsonObject& message) {
        const QString type = message.value(QLatin1String("type")).toString();
        if (type == u"gemini") return true;
        if (type != u"user") return false;
        const QJsonValue content = message.value(QLatin1String("content"));
        const QString text = content.isArray()
                                 ? content.toArray().first().toObject().value(QLatin1String("text")).toString()
                                 : content.toString();
        return !text.trimmed().startsWith(QLatin1String("<session_context>"));
    };
    if (path.endsWith(QLatin1String(".jsonl"))) {
        const QList<QByteArray> lines = Files::headLines(path, 4'000'000);
        return std::ranges::any_of(lines, [&](const QByteArray& line) {
            const std::optional<QJsonObject> message = Policy::jsonObjectLine(line);
            return message && isTurn(*message);
        });
    }
    const std::optional<QByteArray> bytes = Files::wholeFile(path, 12'000'000);
    const std::optional<QJsonObject> chat = bytes ? Policy::jsonObjectLine(*bytes) : std::nullopt;
    if (!chat) return false;
    const QJsonArray messages = chat->value(QLatin1String("messages")).toArray();
    return std::ranges::any_of(messages, [&](const QJsonValue& message) { return isTurn(message.toObject()); });
}

std::optional<QString> AgentConversationCatalog::geminiChatFile(const QString& chatsFolder, const QString& id) {
    if (!Files::isSafeConversationID(id)) return std::nullopt;
    for (const QString& name : Files::entries(chatsFolder, false)) {
        if (!Policy::mayBeGeminiChatFileName(name, id)) continue;
        const QString path = joined(chatsFolder, name);
        std::optional<QJsonObject> header;
        if (name.endsWith(QLatin1String(".jsonl"))) {
            if (const std::optional<QByteArray> first = Files::firstLine(path, 512'000))
                header = Policy::jsonObjectLine(*first);
        } else if (const std::optional<QByteArray> bytes = Files::wholeFile(path, 12'000'000)) {
            header = Policy::jsonObjectLine(*bytes);
        }
        if (header && header->value(QLatin1String("sessionId")).toString() == id) return path;
    }
    return std::nullopt;
}

QString AgentConversationCatalog::codexDataFolder(const QString& home, const QProcessEnvironment& environment) {
    const QString configured = environment.value(QStringLiteral("CODEX_HOME"));
    return configured.isEmpty() ? joined(home, QStringLiteral(".codex")) : configured;
}

std::shared_ptr<AgentConversationHistorySearch> AgentConversationCatalog::recoverySearch(AgentKind agent,
                                                                                         const QString& directory,
                                                                                         const QString& query) const {
    const QString& home = m_settings.homeDirectory;
    return std::make_shared<AgentConversationHistorySearch>(rawValue(agent), Files::normalizedFolder(directory, home),
                                                            query.trimmed(), home, kMaximum, clockOf(m_settings));
}

CodexRolloutState AgentConversationCatalog::codexRolloutState(const QString& id) const {
    return codexRolloutState(id, codexDataFolder(m_settings.homeDirectory, m_settings.environment));
}

CodexRolloutState AgentConversationCatalog::codexRolloutState(const QString& id, const QString& codexHome) {
    const QString lowered = id.toLower();
    if (!Files::isSafeConversationID(lowered)) return CodexRolloutState::missing;
    const QString suffix = lowered + QStringLiteral(".jsonl");
    const QString sessions = joined(codexHome, QStringLiteral("sessions"));
    for (const QString& day :
         TerminalConversationRecoveryPolicy::codexDayFolders(lowered, QTimeZone::systemTimeZone())) {
        if (holdsRollout(joined(sessions, day), suffix)) return CodexRolloutState::present;
    }
    if (holdsRollout(joined(codexHome, QStringLiteral("archived_sessions")), suffix))
        return CodexRolloutState::archived;
    QDirIterator walk(sessions, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        walk.next();
        if (walk.fileName().toLower().endsWith(suffix)) return CodexRolloutState::present;
    }
    return CodexRolloutState::missing;
}

bool AgentConversationCatalog::conversationExists(const QString& id, AgentKind agent, const QString& directory) const {
    if (agent == AgentKind::codex) return codexRolloutState(id) != CodexRolloutState::missing;
    return conversationExists(id, agent, directory, m_settings.homeDirectory);
}

bool AgentConversationCatalog::conversationExists(const QString& id, AgentKind agent, const QString& directory,
                                                  const QString& home) {
    if (agent == AgentKind::shell || agent == AgentKind::opencode) return true;
    // Checked before any path is joined: "../x" or "" must not find some other file.
    if (!Files::isSafeConversationID(id)) return false;
    const QString folder = Files::normalizedFolder(directory, home);
    switch (agent) {
    case AgentKind::claude:
        return Files::exists(joined(home, QStringLiteral(".claude/projects/") +
                                              Policy::claudeProjectDirectoryName(folder) + u'/' + id +
                                              QStringLiteral(".jsonl")));
    case AgentKind::codex:
        return codexRolloutState(id, codexDataFolder(home, QProcessEnvironment::systemEnvironment())) !=
               CodexRolloutState::missing;
    case AgentKind::gemini: {
        const QString root = joined(home, QStringLiteral(".gemini/tmp"));
        constexpr QDir::Filters everything =
            QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        // A chat named after the whole id, or one whose name holds the id's start and whose header names it.
        const auto namedByID = [&id](const QString& name) {
            for (const QLatin1String suffix : {QLatin1String(".json"), QLatin1String(".jsonl")}) {
                if (name == id + suffix || name.endsWith(u'-' + id + suffix)) return true;
            }
            return false;
        };
        // Gemini CLI writes a chat's file when it starts, before any turn, and refuses to
        // resume one without a turn: only a chat that holds one exists to resume.
        for (const QString& entry : QDir(root).entryList(everything)) {
            const QString chats = joined(joined(root, entry), QStringLiteral("chats"));
            for (const QString& name : QDir(chats).entryList(everything))
                if (namedByID(name) && geminiChatHoldsTurn(joined(chats, name))) return true;
            if (const std::optional<QString> path = geminiChatFile(chats, id); path && geminiChatHoldsTurn(*path))
                return true;
        }
        return false;
    }
    case AgentKind::cursor:
        return Files::exists(joined(home, QStringLiteral(".cursor/projects/") + cursorFolderName(folder) +
                                              QStringLiteral("/agent-transcripts/") + id));
    case AgentKind::grok:
        return Files::exists(
            joined(home, QStringLiteral(".grok/sessions/") + Policy::grokSessionDirectoryName(folder) + u'/' + id));
    case AgentKind::shell:
    case AgentKind::opencode: break;
    }
    return true;
}

}  // namespace qm
