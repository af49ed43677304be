#pragma once

#include <expected>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Ledger/ActionLedgerError.h"

namespace qm {

// The whole of "action-ledger.json": {"entries":[...],"schemaVersion":1},
// compact, keys sorted, times as milliseconds since 1970.
struct ActionLedgerSnapshot {
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    std::vector<ActionLedgerEntry> entries;

    // Writing is split in two so that entries that did not change need not be
    // encoded again. One entry's object; fails only on text that is not valid
    // Unicode.
    static std::expected<QByteArray, ActionLedgerError> encodeEntry(const ActionLedgerEntry& entry);
    // The whole document around entries already encoded, in the order given.
    static QByteArray document(std::span<const QByteArray* const> encodedEntries);

    // Any document that does not match the file's layout fails, with a short
    // reason for diagnosis: so does a key given twice in any object, and a
    // recorded result nested deeper than CanonicalJSON::maxNestingDepth. The
    // schema version is read, not judged.
    static std::expected<ActionLedgerSnapshot, QString> decode(const QByteArray& bytes);
};

}  // namespace qm
