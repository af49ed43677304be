#pragma once

#include <optional>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "Core/Execution/EffectCancellationToken.h"

namespace qm {

// One search for files by name or by words in their text, inside one folder, after
// the request was checked. Pure apart from the walk, which reads the file system.
struct FileSearchRequest {
    static constexpr qint64 walkEntryLimit = 20'000;
    static constexpr double walkBudgetSeconds = 3.0;
    static constexpr qint64 contentByteLimit = 1'048'576;
    static constexpr qint64 pageLimit = 100;

    struct Walk {
        QStringList paths;
        // The whole tree was visited and every candidate could be searched.
        bool complete = false;
        qint64 visited = 0;

        friend bool operator==(const Walk&, const Walk&) = default;
    };

    struct Page {
        QStringList paths;
        qint64 total = 0;
        bool hasMore = false;

        friend bool operator==(const Page&, const Page&) = default;
    };

    // As the caller gave it, not trimmed.
    QString query;
    // Absolute, links resolved.
    QString root;
    // "name" or "content".
    QString mode;
    std::optional<QString> kind;
    qint64 offset = 0;
    qint64 limit = 20;
    std::optional<QDateTime> modifiedAfter;
    std::optional<QDateTime> modifiedBefore;

    // Walks the folder's tree without following links, at most `maximumEntries`
    // entries and `budget` seconds of monotonic time, stopping when the token is
    // cancelled. Blocking: call off the main thread.
    Walk filesystemFallback(qint64 maximumEntries, double budget, const EffectCancellationTokenPtr& token) const;

    // Distinct paths in plain text order, cut to this request's page.
    Page page(QStringList paths) const;

    // The instant of an internet date-time ("2025-03-01T09:30:00Z", or with an
    // offset such as "+01:00"); none for any other text, a date alone included.
    static std::optional<QDateTime> parseDate(const QString& text);
};

}  // namespace qm
