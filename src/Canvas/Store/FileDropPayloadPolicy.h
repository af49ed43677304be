#pragma once

#include <optional>

#include <QList>
#include <QUrl>
#include <QVariant>

// Turns the items of a drag-and-drop payload into local file URLs. Items are untyped:
// a QUrl, the encoded bytes of a URL (a text/uri-list entry) or a string (a URL or an
// absolute path). Only an existing local file or folder counts: a file URL naming
// another host is not local. Any thread; it asks the file system only whether a path
// exists.
namespace qm::FileDropPayloadPolicy {

// The cleaned file URL of an existing local file or folder, or none.
std::optional<QUrl> localFileURL(const QVariant& item);
// None as soon as one item is not an existing local file; else the URLs in order, each
// path once (the first occurrence wins). An empty payload gives an empty list.
std::optional<QList<QUrl>> uniqueLocalFileURLs(const QList<QVariant>& items);

}  // namespace qm::FileDropPayloadPolicy
