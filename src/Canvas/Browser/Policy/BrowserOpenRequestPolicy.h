#pragma once

#include <optional>

#include <QJsonObject>
#include <QString>
#include <QUrl>

namespace qm {

// Whether a destination the voice model proposed for opening a browser is really a web
// search, and the results page of a query on the engine it names. Pure; what it builds still
// passes `BrowserNavigationPolicy` before anything loads.
class BrowserOpenRequestPolicy {
public:
    // True for nothing, a bare phrase or word, or a search engine's home or search page.
    static bool needsSearchIntent(const std::optional<QString>& proposedDestination);
    // The results URL of `query` on the engine the destination names (the default engine
    // for anything else); none when the query is empty or no search is wanted.
    static std::optional<QUrl> searchURL(const QString& query, const std::optional<QString>& proposedDestination);
    // The open-browser tool's answer while a search request cannot be resolved yet.
    static QJsonObject unavailableResult();

    // The engines' bare hosts, settings of the build.
    static QString defaultEngineHost();
    static QString secondEngineHost();
    static QString thirdEngineHost();

    BrowserOpenRequestPolicy() = delete;
};

}  // namespace qm
