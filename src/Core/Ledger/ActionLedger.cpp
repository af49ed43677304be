#include "Core/Ledger/ActionLedger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "Core/Ledger/ActionLedgerSnapshot.h"
#include "Foundation/Files/LocalDataProtection.h"
#include "Foundation/Json/CanonicalJSON.h"
#include "Foundation/Json/JsonLikeValue.h"
#include "Foundation/Runtime/Clock.h"
#include "Foundation/Text/CodePointOrder.h"
#include "Foundation/Text/UnicodeCategories.h"

namespace qm {
namespace {

using Kind = ActionLedgerError::Kind;

constexpr qsizetype maxConversationIdLength = 256;
constexpr qsizetype maxCallIdLength = 256;
constexpr qsizetype maxToolNameLength = 128;
constexpr qsizetype maxSummaryLength = 512;
constexpr qsizetype maxSafeFieldNameLength = 64;

ActionLedgerError fromCanonical(CanonicalJSONError error) {
    switch (error) {
    case CanonicalJSONError::nonFiniteNumber: return Kind::nonFiniteNumber;
    case CanonicalJSONError::duplicateNormalizedKey: return Kind::duplicateNormalizedKey;
    case CanonicalJSONError::nestingTooDeep: return Kind::nestingTooDeep;
    case CanonicalJSONError::unsupportedValue: break;
    }
    return Kind::unsupportedJSONValue;
}

std::expected<QString, ActionLedgerError> sha256Hex(const std::expected<QByteArray, CanonicalJSONError>& text) {
    if (!text) return std::unexpected(fromCanonical(text.error()));
    return QString::fromLatin1(QCryptographicHash::hash(*text, QCryptographicHash::Sha256).toHex());
}

// Characters are extended grapheme clusters, as a reader sees them.
bool fitsIn(const QString& text, qsizetype maxCharacters) {
    // Every character holds at least one UTF-16 unit.
    if (text.size() <= maxCharacters) return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count > maxCharacters) return false;
    }
    return true;
}

QString firstCharacters(const QString& text, qsizetype count) {
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    for (qsizetype i = 0; i < count; ++i) {
        position = finder.toNextBoundary();
        if (position == -1) return text;
    }
    return text.left(position);
}

std::expected<QString, ActionLedgerError> checkedIdentifier(const QString& raw, qsizetype maxCharacters) {
    QString trimmed = raw.trimmed();
    if (trimmed.isEmpty() || !fitsIn(trimmed, maxCharacters)) return std::unexpected(Kind::invalidIdentifier);
    return trimmed;
}

struct CallIdentifiers {
    QString conversationID;
    QString callID;
    QString toolName;
};

std::expected<CallIdentifiers, ActionLedgerError> checkedIdentifiers(const QString& conversationID,
                                                                     const QString& callID, const QString& toolName) {
    auto conversation = checkedIdentifier(conversationID, maxConversationIdLength);
    auto call = checkedIdentifier(callID, maxCallIdLength);
    auto tool = checkedIdentifier(toolName, maxToolNameLength);
    if (!conversation || !call || !tool) return std::unexpected(Kind::invalidIdentifier);
    return CallIdentifiers{*conversation, *call, *tool};
}

// Tombstones are written, and dropped past the cap, in the order they finished; ties by key text.
bool finishedFirst(const ActionLedgerTombstone& a, const ActionLedgerTombstone& b) {
    if (a.finishedAt != b.finishedAt) return a.finishedAt < b.finishedAt;
    return compareCodePoints(a.key.text(), b.key.text()) < 0;
}

bool isValidConfiguration(const ActionLedgerConfiguration& configuration) {
    const double retention = configuration.terminalRetention.count();
    return configuration.maxEntries >= 1 && !std::isnan(retention) && retention >= 0 &&
           configuration.maxResultBytes >= 1 && configuration.maxTombstones >= 0;
}

enum class FilePresence { missing, present, unknown };

FilePresence presence(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) return FilePresence::present;
    return errno == ENOENT || errno == ENOTDIR ? FilePresence::missing : FilePresence::unknown;
}

std::expected<QByteArray, ActionLedgerError> readWholeFile(const QString& path) {
    // Non-blocking, so that a FIFO in the file's place fails instead of hanging start-up.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(Kind::corruptStorage);
    QByteArray bytes;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    if (!ok) return std::unexpected(Kind::corruptStorage);
    return bytes;
}

// The ledger lives in the support folder. The folder above it is the user's
// own and is taken as it stands; the support folder and the file are reached
// without following links.
QString trustedRootOf(const QString& filePath) { return QFileInfo(QFileInfo(filePath).absolutePath()).absolutePath(); }

template <typename Map>
QString summary(const Map& arguments) {
    if (arguments.isEmpty()) return QStringLiteral("no arguments");
    QStringList keys = arguments.keys();
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return compareCodePoints(a, b) < 0; });
    QStringList items;
    items.reserve(keys.size());
    for (const QString& key : keys) {
        const QString label = ActionLedger::isSafeFieldName(key) ? key : QStringLiteral("<field>");
        items.append(label + QStringLiteral("=<") + ActionLedger::coarseType(arguments.value(key)) + QLatin1Char('>'));
    }
    return firstCharacters(items.join(QStringLiteral(", ")), maxSummaryLength);
}

}  // namespace

ActionLedger::ActionLedger(QString filePath, ActionLedgerConfiguration configuration, Clock& clock)
    : m_filePath(std::move(filePath)),
      m_trustedRoot(trustedRootOf(m_filePath)),
      m_configuration(configuration),
      m_clock(clock) {}

std::expected<std::unique_ptr<ActionLedger>, ActionLedgerError> ActionLedger::open(
    const QString& filePath, ActionLedgerConfiguration configuration, Clock& clock) {
    if (!isValidConfiguration(configuration)) return std::unexpected(Kind::invalidConfiguration);
    std::unique_ptr<ActionLedger> ledger(new ActionLedger(filePath, configuration, clock));
    // No other writer is running, so a temporary file beside the ledger is one
    // that a killed write left behind. One that stays costs only space; a
    // folder that cannot be walked fails the first write anyway.
    (void)LocalDataProtection::removeLeftoverTemporaries(filePath, ledger->m_trustedRoot);

    Entries entries;
    Tombstones tombstones;
    switch (presence(filePath)) {
    case FilePresence::missing: break;
    case FilePresence::unknown:
        // Cannot tell whether a ledger is there: never start over one that might be.
        return std::unexpected(Kind::corruptStorage);
    case FilePresence::present: {
        auto bytes = readWholeFile(filePath);
        if (!bytes) return std::unexpected(bytes.error());
        auto snapshot = ActionLedgerSnapshot::decode(*bytes);
        if (!snapshot) return std::unexpected(Kind::corruptStorage);
        if (snapshot->schemaVersion != ActionLedgerSnapshot::currentSchemaVersion)
            return std::unexpected(Kind::unsupportedSchema);
        for (ActionLedgerEntry& entry : snapshot->entries) {
            if (entries.contains(entry.key)) return std::unexpected(Kind::corruptStorage);
            auto stored = store(std::move(entry));
            if (!stored) return std::unexpected(Kind::corruptStorage);
            entries.insert(stored->entry.key, std::move(*stored));
        }
        for (ActionLedgerTombstone& tombstone : snapshot->tombstones) {
            if (tombstones.contains(tombstone.key)) return std::unexpected(Kind::corruptStorage);
            auto stored = store(std::move(tombstone));
            if (!stored) return std::unexpected(Kind::corruptStorage);
            tombstones.insert(stored->tombstone.key, std::move(*stored));
        }
        break;
    }
    }

    const qsizetype countRead = entries.size();
    const qsizetype tombstonesRead = tombstones.size();
    const QDateTime now = clock.now();
    auto recovered = recoverInterruptedActions(entries, now);
    if (!recovered) return std::unexpected(recovered.error());
    // Nothing is in flight after recovery, so pruning only evicts and cannot fail.
    if (auto pruned = prune(entries, tombstones, now, configuration); !pruned) return std::unexpected(pruned.error());
    if (*recovered || entries.size() != countRead || tombstones.size() != tombstonesRead) {
        if (auto written = ledger->persist(entries, tombstones); !written) return std::unexpected(written.error());
    }
    ledger->m_entriesByKey = std::move(entries);
    ledger->m_tombstones = std::move(tombstones);
    return ledger;
}

std::expected<ActionLedgerBeginOutcome, ActionLedgerError> ActionLedger::begin(
    const QString& conversationID, const QString& callID, const QString& toolName, const QJsonObject& arguments,
    const std::optional<QJsonObject>& requestArguments) {
    auto identifiers = checkedIdentifiers(conversationID, callID, toolName);
    if (!identifiers) return std::unexpected(identifiers.error());
    auto argumentsHash = canonicalArgumentsHash(arguments);
    if (!argumentsHash) return std::unexpected(argumentsHash.error());
    auto requestHash = requestArguments ? canonicalArgumentsHash(*requestArguments) : argumentsHash;
    if (!requestHash) return std::unexpected(requestHash.error());
    const QDateTime now = m_clock.now();

    ActionLedgerEntry fresh;
    fresh.key = {identifiers->conversationID, identifiers->callID, *argumentsHash};
    fresh.toolName = identifiers->toolName;
    fresh.redactedArguments = redactedSummary(arguments);
    fresh.requestArgumentsHash = *requestHash;
    fresh.state = ActionLedgerState::planned;
    fresh.createdAt = now;
    fresh.updatedAt = now;
    auto stored = store(std::move(fresh));
    if (!stored) return std::unexpected(stored.error());
    const ActionLedgerEntry& entry = stored->entry;

    std::lock_guard guard(m_lock);
    Entries working = m_entriesByKey;
    Tombstones workingTombstones = m_tombstones;
    const qsizetype countBefore = working.size();
    const qsizetype tombstonesBefore = workingTombstones.size();
    if (auto pruned = prune(working, workingTombstones, now, m_configuration); !pruned)
        return std::unexpected(pruned.error());

    // The same call identity with another tool, arguments or request is a conflict, whether
    // its entry is kept or only its tombstone.
    const auto conflicts = [&](const auto& known) {
        return known.key.argumentsHash != entry.key.argumentsHash || known.toolName != entry.toolName ||
               known.storedRequestHash() != *requestHash;
    };
    std::optional<ActionLedgerBeginOutcome> duplicate;
    if (const ActionLedgerEntry* existing = findByCall(working, entry.key.conversationID, entry.key.callID)) {
        if (conflicts(*existing)) return std::unexpected(Kind::callIdentityConflict);
        duplicate = ActionLedgerBeginOutcome{ActionLedgerBeginOutcome::Kind::duplicate, *existing};
    } else if (const ActionLedgerTombstone* evicted =
                   findTombstoneByCall(workingTombstones, entry.key.conversationID, entry.key.callID)) {
        if (conflicts(*evicted)) return std::unexpected(Kind::callIdentityConflict);
        duplicate = ActionLedgerBeginOutcome{ActionLedgerBeginOutcome::Kind::duplicate, evicted->asEntry(), true};
    }
    if (duplicate) {
        if (working.size() != countBefore || workingTombstones.size() != tombstonesBefore) {
            if (auto written = persist(working, workingTombstones); !written) return std::unexpected(written.error());
            m_entriesByKey = std::move(working);
            m_tombstones = std::move(workingTombstones);
        }
        return *duplicate;
    }

    if (auto evicted =
            evictOldestTerminalEntries(working, workingTombstones, m_configuration.maxEntries, m_configuration);
        !evicted)
        return std::unexpected(evicted.error());
    if (working.size() >= m_configuration.maxEntries) return std::unexpected(Kind::capacityExceeded);

    ActionLedgerBeginOutcome outcome{ActionLedgerBeginOutcome::Kind::created, entry};
    working.insert(outcome.entry.key, std::move(*stored));
    if (auto written = persist(working, workingTombstones); !written) return std::unexpected(written.error());
    m_entriesByKey = std::move(working);
    m_tombstones = std::move(workingTombstones);
    return outcome;
}

std::expected<std::optional<ActionLedgerDuplicate>, ActionLedgerError> ActionLedger::lookupByCallIdentity(
    const QString& conversationID, const QString& callID, const QString& toolName,
    const QJsonObject& requestArguments) {
    auto identifiers = checkedIdentifiers(conversationID, callID, toolName);
    if (!identifiers) return std::unexpected(identifiers.error());
    auto requestHash = canonicalArgumentsHash(requestArguments);
    if (!requestHash) return std::unexpected(requestHash.error());

    std::lock_guard guard(m_lock);
    if (const ActionLedgerEntry* stored =
            findByCall(m_entriesByKey, identifiers->conversationID, identifiers->callID)) {
        if (stored->toolName != identifiers->toolName || stored->storedRequestHash() != *requestHash)
            return std::unexpected(Kind::callIdentityConflict);
        return std::optional<ActionLedgerDuplicate>(ActionLedgerDuplicate{*stored});
    }
    const ActionLedgerTombstone* evicted =
        findTombstoneByCall(m_tombstones, identifiers->conversationID, identifiers->callID);
    if (!evicted) return std::optional<ActionLedgerDuplicate>();
    if (evicted->toolName != identifiers->toolName || evicted->storedRequestHash() != *requestHash)
        return std::unexpected(Kind::callIdentityConflict);
    return std::optional<ActionLedgerDuplicate>(ActionLedgerDuplicate{evicted->asEntry(), true});
}

std::expected<ActionLedgerEntry, ActionLedgerError> ActionLedger::transition(const ActionLedgerKey& key,
                                                                             ActionLedgerState target) {
    return applyTransition(key, target, std::nullopt);
}

std::expected<ActionLedgerEntry, ActionLedgerError> ActionLedger::transition(const ActionLedgerKey& key,
                                                                             ActionLedgerState target,
                                                                             const QJsonObject& result) {
    auto converted = ActionLedgerJSONValue::fromJson(result);
    if (!converted) return std::unexpected(converted.error());
    return applyTransition(key, target, std::move(*converted));
}

std::expected<ActionLedgerEntry, ActionLedgerError> ActionLedger::transition(const ActionLedgerKey& key,
                                                                             ActionLedgerState target,
                                                                             const QVariantMap& result) {
    auto converted = ActionLedgerJSONValue::fromVariant(result);
    if (!converted) return std::unexpected(converted.error());
    return applyTransition(key, target, std::move(*converted));
}

std::expected<ActionLedgerEntry, ActionLedgerError> ActionLedger::applyTransition(
    const ActionLedgerKey& key, ActionLedgerState target, const std::optional<ActionLedgerJSONValue>& recorded) {
    if (recorded) {
        // The size is judged before the state.
        auto encoded = recorded->encoded();
        if (!encoded) return std::unexpected(encoded.error());
        if (encoded->size() > m_configuration.maxResultBytes) return std::unexpected(Kind::resultTooLarge);
        if (!isTerminal(target)) return std::unexpected(Kind::resultRequiresTerminalState);
    }
    const QDateTime now = m_clock.now();

    std::lock_guard guard(m_lock);
    const auto found = m_entriesByKey.constFind(key);
    if (found == m_entriesByKey.cend()) return std::unexpected(Kind::entryNotFound);
    ActionLedgerEntry entry = found->entry;

    if (entry.state == target) {
        // A repeat of the move that already happened is answered, never re-recorded.
        if (!recorded || (entry.recordedResult && *entry.recordedResult == *recorded)) return entry;
        return std::unexpected(ActionLedgerError::invalidTransition(target, target));
    }
    if (!canTransition(entry.state, target))
        return std::unexpected(ActionLedgerError::invalidTransition(entry.state, target));

    entry.state = target;
    entry.updatedAt = now;
    if (target == ActionLedgerState::committed) entry.committedAt = now;
    if (isTerminal(target)) {
        entry.finishedAt = now;
        entry.recordedResult = recorded;
    }
    auto stored = store(entry);
    if (!stored) return std::unexpected(stored.error());
    if (auto committed = commit(std::move(*stored)); !committed) return std::unexpected(committed.error());
    return entry;
}

std::expected<ActionLedgerCancellationOutcome, ActionLedgerError> ActionLedger::cancel(const ActionLedgerKey& key) {
    using Outcome = ActionLedgerCancellationOutcome;
    const QDateTime now = m_clock.now();

    std::lock_guard guard(m_lock);
    const auto found = m_entriesByKey.constFind(key);
    if (found == m_entriesByKey.cend()) return std::unexpected(Kind::entryNotFound);
    ActionLedgerEntry entry = found->entry;

    if (entry.committedAt) return Outcome{Outcome::Kind::rejectedAfterCommit, entry};
    if (isTerminal(entry.state)) return Outcome{Outcome::Kind::alreadyTerminal, entry};
    if (entry.state == ActionLedgerState::committed || entry.state == ActionLedgerState::verifying)
        return Outcome{Outcome::Kind::rejectedAfterCommit, entry};

    entry.state = ActionLedgerState::cancelled;
    entry.updatedAt = now;
    entry.finishedAt = now;
    auto stored = store(entry);
    if (!stored) return std::unexpected(stored.error());
    if (auto committed = commit(std::move(*stored)); !committed) return std::unexpected(committed.error());
    return Outcome{Outcome::Kind::cancelled, std::move(entry)};
}

bool ActionLedger::removeAllEntries() {
    std::lock_guard guard(m_lock);
    if (!persist(Entries(), Tombstones())) return false;
    m_entriesByKey.clear();
    m_tombstones.clear();
    return true;
}

std::expected<ActionLedger::StoredEntry, ActionLedgerError> ActionLedger::store(ActionLedgerEntry entry) {
    auto json = ActionLedgerSnapshot::encodeEntry(entry);
    if (!json) return std::unexpected(json.error());
    return StoredEntry{std::move(entry), std::move(*json)};
}

std::expected<ActionLedger::StoredTombstone, ActionLedgerError> ActionLedger::store(ActionLedgerTombstone tombstone) {
    auto json = ActionLedgerSnapshot::encodeTombstone(tombstone);
    if (!json) return std::unexpected(json.error());
    return StoredTombstone{std::move(tombstone), std::move(*json)};
}

std::expected<void, ActionLedgerError> ActionLedger::commit(StoredEntry stored) {
    Entries working = m_entriesByKey;
    const ActionLedgerKey key = stored.entry.key;
    working.insert(key, std::move(stored));
    if (auto written = persist(working, m_tombstones); !written) return written;
    m_entriesByKey = std::move(working);
    return {};
}

std::expected<void, ActionLedgerError> ActionLedger::persist(const Entries& entries,
                                                             const Tombstones& tombstones) const {
    // Oldest first; equal creation times are ordered by key text, so the order is stable.
    std::vector<const StoredEntry*> ordered;
    ordered.reserve(size_t(entries.size()));
    for (const StoredEntry& stored : entries) ordered.push_back(&stored);
    std::sort(ordered.begin(), ordered.end(), [](const StoredEntry* a, const StoredEntry* b) {
        if (a->entry.createdAt != b->entry.createdAt) return a->entry.createdAt < b->entry.createdAt;
        return keyTextLess(a->entry, b->entry);
    });
    std::vector<const QByteArray*> texts;
    texts.reserve(ordered.size());
    for (const StoredEntry* stored : ordered) texts.push_back(&stored->json);

    // Oldest finish first, ties by key text.
    std::vector<const StoredTombstone*> evicted;
    evicted.reserve(size_t(tombstones.size()));
    for (const StoredTombstone& stored : tombstones) evicted.push_back(&stored);
    std::sort(evicted.begin(), evicted.end(), [](const StoredTombstone* a, const StoredTombstone* b) {
        return finishedFirst(a->tombstone, b->tombstone);
    });
    std::vector<const QByteArray*> tombstoneTexts;
    tombstoneTexts.reserve(evicted.size());
    for (const StoredTombstone* stored : evicted) tombstoneTexts.push_back(&stored->json);

    // Secures the folder (0700) first; the file lands 0600, whole or not at all.
    if (!LocalDataProtection::write(ActionLedgerSnapshot::document(texts, tombstoneTexts), m_filePath, m_trustedRoot))
        return std::unexpected(Kind::persistenceFailed);
    return {};
}

const ActionLedgerEntry* ActionLedger::findByCall(const Entries& entries, const QString& conversationID,
                                                  const QString& callID) {
    for (const StoredEntry& stored : entries) {
        if (stored.entry.key.conversationID == conversationID && stored.entry.key.callID == callID)
            return &stored.entry;
    }
    return nullptr;
}

const ActionLedgerTombstone* ActionLedger::findTombstoneByCall(const Tombstones& tombstones,
                                                               const QString& conversationID, const QString& callID) {
    for (const StoredTombstone& stored : tombstones) {
        if (stored.tombstone.key.conversationID == conversationID && stored.tombstone.key.callID == callID)
            return &stored.tombstone;
    }
    return nullptr;
}

// Settles what was in flight when the last run stopped: anything that may have
// committed is uncertain, the rest never took effect and is cancelled.
std::expected<bool, ActionLedgerError> ActionLedger::recoverInterruptedActions(Entries& entries, const QDateTime& now) {
    bool changed = false;
    for (StoredEntry& stored : entries) {
        ActionLedgerEntry entry = stored.entry;
        if (isTerminal(entry.state)) continue;
        const bool mayHaveCommitted = entry.committedAt.has_value() || entry.state == ActionLedgerState::committed ||
                                      entry.state == ActionLedgerState::verifying;
        entry.state = mayHaveCommitted ? ActionLedgerState::uncertain : ActionLedgerState::cancelled;
        entry.updatedAt = now;
        entry.finishedAt = now;
        entry.recordedResult.reset();
        auto settled = store(std::move(entry));
        if (!settled) return std::unexpected(settled.error());
        stored = std::move(*settled);
        changed = true;
    }
    return changed;
}

std::expected<void, ActionLedgerError> ActionLedger::prune(Entries& entries, Tombstones& tombstones,
                                                           const QDateTime& now,
                                                           const ActionLedgerConfiguration& configuration) {
    const qint64 nowMs = now.toMSecsSinceEpoch();
    // Kept while the age is at most the retention; a finish in the future (the clock
    // moved back) is kept.
    const auto expired = [&](const QDateTime& finished) {
        const double ageSeconds = double(nowMs - finished.toMSecsSinceEpoch()) / 1000.0;
        return ageSeconds > configuration.terminalRetention.count();
    };
    entries.removeIf([&](const Entries::iterator& it) {
        const ActionLedgerEntry& entry = it->entry;
        if (!isTerminal(entry.state)) return false;
        return expired(entry.finishedAt ? *entry.finishedAt : entry.updatedAt);
    });
    // Looked over first: most calls expire none, and the set is left shared.
    const bool anyExpired = std::any_of(tombstones.cbegin(), tombstones.cend(), [&](const StoredTombstone& stored) {
        return expired(stored.tombstone.finishedAt);
    });
    if (anyExpired)
        tombstones.removeIf([&](const Tombstones::iterator& it) { return expired(it->tombstone.finishedAt); });
    if (entries.size() > configuration.maxEntries) {
        if (auto evicted = evictOldestTerminalEntries(entries, tombstones, configuration.maxEntries + 1, configuration);
            !evicted)
            return evicted;
    }
    if (entries.size() > configuration.maxEntries) return std::unexpected(Kind::capacityExceeded);
    return {};
}

// Drops terminal entries, least recently changed first, until fewer than
// `untilCountIsBelow` remain or none is left; calls in flight are never dropped.
// Each leaves a tombstone; past the cap the tombstones that finished first go.
std::expected<void, ActionLedgerError> ActionLedger::evictOldestTerminalEntries(
    Entries& entries, Tombstones& tombstones, qint64 untilCountIsBelow,
    const ActionLedgerConfiguration& configuration) {
    if (entries.size() < untilCountIsBelow) return {};
    std::vector<const ActionLedgerEntry*> terminal;
    for (const StoredEntry& stored : entries) {
        if (isTerminal(stored.entry.state)) terminal.push_back(&stored.entry);
    }
    std::sort(terminal.begin(), terminal.end(), [](const ActionLedgerEntry* a, const ActionLedgerEntry* b) {
        if (a->updatedAt != b->updatedAt) return a->updatedAt < b->updatedAt;
        return keyTextLess(*a, *b);
    });
    std::vector<ActionLedgerKey> doomed;
    std::vector<StoredTombstone> left;
    qint64 count = entries.size();
    for (const ActionLedgerEntry* entry : terminal) {
        if (count < untilCountIsBelow) break;
        doomed.push_back(entry->key);
        if (configuration.maxTombstones > 0) {
            auto tombstone = store(ActionLedgerTombstone::of(*entry));
            if (!tombstone) return std::unexpected(tombstone.error());
            left.push_back(std::move(*tombstone));
        }
        --count;
    }
    for (const ActionLedgerKey& key : doomed) entries.remove(key);
    for (StoredTombstone& tombstone : left) {
        const ActionLedgerKey key = tombstone.tombstone.key;
        tombstones.insert(key, std::move(tombstone));
    }

    if (tombstones.size() <= configuration.maxTombstones) return {};
    std::vector<const ActionLedgerTombstone*> oldest;
    oldest.reserve(size_t(tombstones.size()));
    for (const StoredTombstone& stored : tombstones) oldest.push_back(&stored.tombstone);
    const auto surplus = size_t(tombstones.size() - configuration.maxTombstones);
    std::partial_sort(
        oldest.begin(), oldest.begin() + qsizetype(surplus), oldest.end(),
        [](const ActionLedgerTombstone* a, const ActionLedgerTombstone* b) { return finishedFirst(*a, *b); });
    std::vector<ActionLedgerKey> dropped;
    dropped.reserve(surplus);
    for (size_t i = 0; i < surplus; ++i) dropped.push_back(oldest[i]->key);
    for (const ActionLedgerKey& key : dropped) tombstones.remove(key);
    return {};
}

std::expected<QString, ActionLedgerError> ActionLedger::canonicalArgumentsHash(const QJsonObject& arguments) {
    return sha256Hex(CanonicalJSON::encode(arguments));
}

std::expected<QString, ActionLedgerError> ActionLedger::canonicalArgumentsHash(const QVariantMap& arguments) {
    return sha256Hex(CanonicalJSON::encode(QVariant(arguments)));
}

QString ActionLedger::redactedSummary(const QJsonObject& arguments) { return summary(arguments); }

QString ActionLedger::redactedSummary(const QVariantMap& arguments) { return summary(arguments); }

QString ActionLedger::coarseType(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("boolean");
    case QJsonValue::String: return QStringLiteral("text");
    case QJsonValue::Array: return QStringLiteral("array");
    case QJsonValue::Object: return QStringLiteral("object");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("unsupported");
}

QString ActionLedger::coarseType(const QVariant& value) {
    using JsonLikeValue::Kind;
    switch (JsonLikeValue::kindOf(value)) {
    case Kind::null: return QStringLiteral("null");
    case Kind::boolean: return QStringLiteral("boolean");
    case Kind::string: return QStringLiteral("text");
    case Kind::array: return QStringLiteral("array");
    case Kind::dictionary: return QStringLiteral("object");
    case Kind::signedInteger:
    case Kind::unsignedInteger:
    case Kind::floatingPoint: return QStringLiteral("number");
    case Kind::json: return coarseType(JsonLikeValue::toJson(value));
    case Kind::unsupported: break;
    }
    return QStringLiteral("unsupported");
}

bool ActionLedger::isSafeFieldName(const QString& key) {
    if (key.isEmpty() || !fitsIn(key, maxSafeFieldNameLength)) return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        char32_t scalar = key[i].unicode();
        if (key[i].isHighSurrogate() && i + 1 < key.size() && key[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(key[i], key[i + 1]);
            ++i;
        }
        if (scalar == U'_' || scalar == U'-') continue;
        if (!UnicodeCategories::isAlphanumeric(scalar)) return false;
    }
    return true;
}

}  // namespace qm
