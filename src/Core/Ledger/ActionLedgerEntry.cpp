#include "Core/Ledger/ActionLedgerEntry.h"

#include <QHashFunctions>

#include "Foundation/Text/CodePointOrder.h"

namespace qm {

QString ActionLedgerKey::text() const {
    const QChar separator(0x1F);
    return conversationID + separator + callID + separator + argumentsHash;
}

size_t qHash(const ActionLedgerKey& key, size_t seed) {
    return qHashMulti(seed, key.conversationID, key.callID, key.argumentsHash);
}

bool keyTextLess(const ActionLedgerEntry& a, const ActionLedgerEntry& b) {
    return compareCodePoints(a.key.text(), b.key.text()) < 0;
}

}  // namespace qm
