#pragma once

#include <QString>

namespace qm {

// The cognition service's reading of a browser open or search request: whether
// it means the generic frontmost browser panel, a search in it or in a new one,
// or something specific; for a search, the exact words around the query.
struct GenericBrowserReferenceSemanticProposal {
    // "generic_frontmost", "generic_frontmost_search", "new_panel_search" or
    // "specific_or_none", as answered.
    QString mode;
    QString confidence;
    QString routingPrefix;
    QString routingSuffix;

    friend bool operator==(const GenericBrowserReferenceSemanticProposal&,
                           const GenericBrowserReferenceSemanticProposal&) = default;
};

}  // namespace qm
