#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>

namespace qm {

// The verdict of a browser action after read-back: what the model may rely on.
struct BrowserPageContract {
    QString status;
    bool verified = false;
    QString note;

    bool operator==(const BrowserPageContract&) const = default;
};

// The two read-back rules the page's links need: which href a reading numbers, and which
// committed page belongs to a clicked anchor. Pure; equal arguments give equal results.
namespace BrowserPageResultRules {

// The href to number: unchanged, the unwrapped destination of the default engine's
// redirect link on its results page, or none when such a redirect cannot be unwrapped safely.
std::optional<QString> canonicalSearchResultHref(const QString& href, const QString& pageURL, bool isSearchResult);
// A committed page on the anchor's own scheme, host and explicit port corresponds to it.
bool committedURLCorrespondsToAnchor(const std::optional<QString>& committedURL, const QString& expectedHref);
// Sets "status", "verified" and "note", replacing earlier values.
void apply(const BrowserPageContract& contract, QJsonObject& result);

}  // namespace BrowserPageResultRules

}  // namespace qm
