#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "Core/Ledger/ActionLedgerJSONValue.h"
#include "Core/Ledger/ActionLedgerState.h"

namespace qm {

// The identity under which a call is kept: at most one entry per key.
struct ActionLedgerKey {
    QString conversationID;
    QString callID;
    QString argumentsHash;  // 64 lower-case hex digits

    bool operator==(const ActionLedgerKey&) const = default;

    // The three fields joined by U+001F; breaks ties when ordering entries.
    QString text() const;
};

size_t qHash(const ActionLedgerKey& key, size_t seed = 0);

// One recorded call. The ledger keeps committedAt set exactly on entries that
// passed through committed, finishedAt exactly on terminal ones, and a
// recordedResult only on terminal ones.
struct ActionLedgerEntry {
    ActionLedgerKey key;
    QString toolName;
    QString redactedArguments;
    std::optional<QString> requestArgumentsHash;
    ActionLedgerState state = ActionLedgerState::planned;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> committedAt;
    std::optional<QDateTime> finishedAt;
    std::optional<ActionLedgerJSONValue> recordedResult;

    bool operator==(const ActionLedgerEntry&) const = default;

    // Entries written before request hashes existed count as having the key's hash.
    const QString& storedRequestHash() const {
        return requestArgumentsHash ? *requestArgumentsHash : key.argumentsHash;
    }
};

// Ordering by key text, in code point order.
bool keyTextLess(const ActionLedgerEntry& a, const ActionLedgerEntry& b);

}  // namespace qm
