#pragma once

#include <optional>

#include <QList>
#include <QSet>
#include <QtGlobal>

namespace qm {

// A bounded set of recogniser segments whose late callbacks are swallowed,
// oldest first. Owned by the voice session on the main thread.
struct RetiredLocalAuthoritySegments {
    static constexpr qint64 defaultCapacity = 16;

    qint64 capacity = defaultCapacity;
    QList<qint64> ordered;
    QSet<qint64> members;

    // None or an already retired segment changes nothing; beyond the capacity
    // the oldest are forgotten.
    void retire(std::optional<qint64> segment);
    // True when the callback belongs to a retired segment and must be ignored;
    // a final callback also releases the segment.
    bool consumesRetiredCallback(qint64 segment, bool isFinal);

    friend bool operator==(const RetiredLocalAuthoritySegments&, const RetiredLocalAuthoritySegments&) = default;
};

}  // namespace qm
