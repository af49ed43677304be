#pragma once

#include <expected>
#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Core/Ledger/ActionLedgerEntry.h"
#include "Core/Ledger/ActionLedgerError.h"
#include "Core/Ledger/ActionLedgerTombstone.h"

namespace qm {

// The whole of "action-ledger.json": {"entries":[...],"schemaVersion":1}, with
// "tombstones":[...] after them while there are any, compact, keys sorted, times as
// milliseconds since 1970. The tombstones are a member of their own so that a reader
// that knows only the entries still reads the file.
struct ActionLedgerSnapshot {
    static constexpr qint64 currentSchemaVersion = 1;

    qint64 schemaVersion = currentSchemaVersion;
    std::vector<ActionLedgerEntry> entries;
    std::vector<ActionLedgerTombstone> tombstones;

    // Writing is split in two so that entries that did not change need not be
    // encoded again. One entry's object; fails only on text that is not valid
    // Unicode.
    static std::expected<QByteArray, ActionLedgerError> encodeEntry(const ActionLedgerEntry& entry);
    static std::expected<QByteArray, ActionLedgerError> encodeTombstone(const ActionLedgerTombstone& tombstone);
    // The whole document around entries and tombstones already encoded, in the order given.
    static QByteArray document(std::span<const QByteArray* const> encodedEntries,
                               std::span<const QByteArray* const> encodedTombstones = {});

    // Any document that does not match the file's layout fails, with a short
    // reason for diagnosis: so does a key given twice in any object, and a
    // recorded result nested deeper than CanonicalJSON::maxNestingDepth, and a
    // tombstone of a call that had not finished. The schema version is read, not
    // judged.
    static std::expected<ActionLedgerSnapshot, QString> decode(const QByteArray& bytes);
};

}  // namespace qm
