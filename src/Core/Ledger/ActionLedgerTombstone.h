#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Ledger/ActionLedgerState.h"

namespace qm {

// What the ledger keeps of a finished call it evicted to make room: enough to know the
// call again and how it ended, never its receipt. A repeat of the call is answered from
// it, so an eviction never lets a call run twice while its retention lasts.
struct ActionLedgerTombstone {
    ActionLedgerKey key;
    QString toolName;
    std::optional<QString> requestArgumentsHash;             // absent when it is the key's hash
    ActionLedgerState state = ActionLedgerState::cancelled;  // always terminal
    QDateTime finishedAt;

    bool operator==(const ActionLedgerTombstone&) const = default;

    const QString& storedRequestHash() const {
        return requestArgumentsHash ? *requestArgumentsHash : key.argumentsHash;
    }

    static ActionLedgerTombstone of(const ActionLedgerEntry& entry) {
        ActionLedgerTombstone tombstone{entry.key, entry.toolName, std::nullopt, entry.state,
                                        entry.finishedAt.value_or(entry.updatedAt)};
        if (entry.storedRequestHash() != entry.key.argumentsHash)
            tombstone.requestArgumentsHash = entry.storedRequestHash();
        return tombstone;
    }

    // The entry as far as the tombstone knows it: no arguments summary, no receipt, and
    // every time its finish.
    ActionLedgerEntry asEntry() const {
        ActionLedgerEntry entry;
        entry.key = key;
        entry.toolName = toolName;
        entry.requestArgumentsHash = storedRequestHash();
        entry.state = state;
        entry.createdAt = finishedAt;
        entry.updatedAt = finishedAt;
        entry.finishedAt = finishedAt;
        return entry;
    }
};

}  // namespace qm
