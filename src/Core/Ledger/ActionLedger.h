#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Ledger/ActionLedgerJSONValue.h"
#include "Core/Ledger/ActionLedgerState.h"
#include "Core/Ledger/ActionLedgerTombstone.h"

namespace qm {

class Clock;

struct ActionLedgerConfiguration {
    qint64 maxEntries = 512;                                    // in flight and terminal together; at least 1
    std::chrono::duration<double> terminalRetention{604800.0};  // kept after finishing; at least 0
    qint64 maxResultBytes = 65536;                              // one recorded result, encoded; at least 1
    // Evicted calls remembered (for their retention, oldest dropped first); at least 0.
    qint64 maxTombstones = 4096;
};

struct ActionLedgerDuplicate {
    // As stored, unchanged; of an evicted call, what its tombstone keeps (`asEntry`).
    ActionLedgerEntry entry;
    // The call's entry was evicted: its state is known, its receipt is not.
    bool receiptEvicted = false;
    bool operator==(const ActionLedgerDuplicate&) const = default;
};

struct ActionLedgerBeginOutcome {
    enum class Kind { created, duplicate };
    Kind kind;
    ActionLedgerEntry entry;      // the new entry, or the stored one of a duplicate
    bool receiptEvicted = false;  // of a duplicate, as in ActionLedgerDuplicate
    bool operator==(const ActionLedgerBeginOutcome&) const = default;
};

struct ActionLedgerCancellationOutcome {
    enum class Kind { cancelled, rejectedAfterCommit, alreadyTerminal };
    Kind kind;
    ActionLedgerEntry entry;  // after the operation
    bool operator==(const ActionLedgerCancellationOutcome&) const = default;
};

// The durable journal of tool calls. Every change is written to the file (whole,
// atomically) before memory changes, so what a caller was told is what a later
// run reads; a failed write leaves both as they were. Anything it cannot prove
// safe is an error, and callers treat every error as a reason not to act. A
// finished call evicted to make room leaves a tombstone for its retention, so
// that its repeat is still a duplicate. Thread-safe: one lock guards memory and
// file.
class ActionLedger {
public:
    // Reads the file if there is one and settles the calls that were in flight
    // when the last run stopped. A damaged or unknown file fails and is left
    // exactly as it was; no file is created until the first change. One ledger
    // at a time per file (the single-instance lock sees to it): opening removes
    // the temporary files that writes killed mid-way left beside it.
    static std::expected<std::unique_ptr<ActionLedger>, ActionLedgerError> open(const QString& filePath,
                                                                                ActionLedgerConfiguration configuration,
                                                                                Clock& clock);

    ActionLedger(const ActionLedger&) = delete;
    ActionLedger& operator=(const ActionLedger&) = delete;

    // Records a call as planned before its effect, or finds it already recorded
    // (a duplicate, which must be answered from the stored entry and not acted
    // on). `requestArguments` narrows what identifies a delivery; by default
    // the full arguments do.
    std::expected<ActionLedgerBeginOutcome, ActionLedgerError> begin(
        const QString& conversationID, const QString& callID, const QString& toolName, const QJsonObject& arguments,
        const std::optional<QJsonObject>& requestArguments = std::nullopt);

    // The stored call with these identifiers, if any, or its tombstone; never
    // changes anything.
    std::expected<std::optional<ActionLedgerDuplicate>, ActionLedgerError> lookupByCallIdentity(
        const QString& conversationID, const QString& callID, const QString& toolName,
        const QJsonObject& requestArguments);

    // Moves a call; a result (a receipt) goes only with a terminal state.
    std::expected<ActionLedgerEntry, ActionLedgerError> transition(const ActionLedgerKey& key,
                                                                   ActionLedgerState target);
    std::expected<ActionLedgerEntry, ActionLedgerError> transition(const ActionLedgerKey& key, ActionLedgerState target,
                                                                   const QJsonObject& result);
    std::expected<ActionLedgerEntry, ActionLedgerError> transition(const ActionLedgerKey& key, ActionLedgerState target,
                                                                   const QVariantMap& result);

    // Withdraws a call that has not committed.
    std::expected<ActionLedgerCancellationOutcome, ActionLedgerError> cancel(const ActionLedgerKey& key);

    // Writes an empty ledger, tombstones too; false (and nothing changed) when that fails.
    bool removeAllEntries();

    // SHA-256, lower-case hex, of the canonical JSON text of the arguments.
    static std::expected<QString, ActionLedgerError> canonicalArgumentsHash(const QJsonObject& arguments);
    static std::expected<QString, ActionLedgerError> canonicalArgumentsHash(const QVariantMap& arguments);

    // Argument names with a coarse type each, never a value: "cwd=<null>, x=<number>".
    static QString redactedSummary(const QJsonObject& arguments);
    static QString redactedSummary(const QVariantMap& arguments);
    static QString coarseType(const QJsonValue& value);
    static QString coarseType(const QVariant& value);
    static bool isSafeFieldName(const QString& key);

private:
    // An entry with its object in the file, encoded once per change: a write
    // then only joins the stored texts.
    struct StoredEntry {
        ActionLedgerEntry entry;
        QByteArray json;
    };
    using Entries = QHash<ActionLedgerKey, StoredEntry>;
    struct StoredTombstone {
        ActionLedgerTombstone tombstone;
        QByteArray json;
    };
    using Tombstones = QHash<ActionLedgerKey, StoredTombstone>;

    ActionLedger(QString filePath, ActionLedgerConfiguration configuration, Clock& clock);

    std::expected<ActionLedgerEntry, ActionLedgerError> applyTransition(
        const ActionLedgerKey& key, ActionLedgerState target, const std::optional<ActionLedgerJSONValue>& recorded);
    // Call with the lock held (or before the ledger is shared).
    std::expected<void, ActionLedgerError> persist(const Entries& entries, const Tombstones& tombstones) const;
    // Puts the entry into a copy of the ledger and writes the copy; memory
    // changes only once the write has succeeded.
    std::expected<void, ActionLedgerError> commit(StoredEntry stored);
    static std::expected<StoredEntry, ActionLedgerError> store(ActionLedgerEntry entry);
    static std::expected<StoredTombstone, ActionLedgerError> store(ActionLedgerTombstone tombstone);

    static const ActionLedgerEntry* findByCall(const Entries& entries, const QString& conversationID,
                                               const QString& callID);
    static const ActionLedgerTombstone* findTombstoneByCall(const Tombstones& tombstones, const QString& conversationID,
                                                            const QString& callID);
    static std::expected<bool, ActionLedgerError> recoverInterruptedActions(Entries& entries, const QDateTime& now);
    static std::expected<void, ActionLedgerError> prune(Entries& entries, Tombstones& tombstones, const QDateTime& now,
                                                        const ActionLedgerConfiguration& configuration);
    // Evicted entries leave tombstones, within the configured cap.
    static std::expected<void, ActionLedgerError> evictOldestTerminalEntries(
        Entries& entries, Tombstones& tombstones, qint64 untilCountIsBelow,
        const ActionLedgerConfiguration& configuration);

    const QString m_filePath;
    const QString m_trustedRoot;  // where the walk to the file starts
    const ActionLedgerConfiguration m_configuration;
    Clock& m_clock;
    std::mutex m_lock;
    // Always the last content written to or read from the file.
    Entries m_entriesByKey;
    Tombstones m_tombstones;
};

}  // namespace qm
