#pragma once

#include <chrono>

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qm {

// The annotated copies an image card renders for every drag, save and attachment
// pile up in the captures folder. At launch those no saved canvas names and older
// than a week go; a capture and a dropped original are never touched. Any thread.
namespace AnnotatedCaptures {

inline constexpr std::chrono::hours keptFor{24 * 7};

// Removes "annotated-*.png" regular files of `capturesDirectory` last changed more
// than keptFor before `now` whose path no image card of the canvas files names. A
// canvas file that exists but cannot be read or decoded (a link, a FIFO, a device, a
// file over the canvas size cap) leaves every file in place: it may name any of them.
// Returns how many were removed.
int pruneStale(const QString& capturesDirectory, const QStringList& canvasFiles, const QDateTime& now);

}  // namespace AnnotatedCaptures

}  // namespace qm
