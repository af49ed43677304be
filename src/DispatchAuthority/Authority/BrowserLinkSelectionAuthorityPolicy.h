#pragma once

#include <optional>

#include <QString>
#include <QtGlobal>

#include "Core/Tools/ToolName.h"

namespace qm {

enum class BrowserLinkSelectionSemanticMode { openNumberedLink, none };
enum class BrowserLinkSelectionScope { pageLink, searchResult };

// Raw values "open_numbered_link", "none", "page_link", "search_result"; any
// other string gives no value.
std::optional<BrowserLinkSelectionSemanticMode> browserLinkSelectionSemanticMode(const QString& raw);
std::optional<BrowserLinkSelectionScope> browserLinkSelectionScope(const QString& raw);
QString rawValue(BrowserLinkSelectionSemanticMode mode);
QString rawValue(BrowserLinkSelectionScope scope);

// The cognition service's reading of a request to open a link of the current
// page by its ordinal.
struct BrowserLinkSelectionSemanticProposal {
    BrowserLinkSelectionSemanticMode mode = BrowserLinkSelectionSemanticMode::none;
    // One-based ordinal; 0 with mode none.
    qint64 number = 0;
    BrowserLinkSelectionScope scope = BrowserLinkSelectionScope::pageLink;
    QString confidence;

    friend bool operator==(const BrowserLinkSelectionSemanticProposal&,
                           const BrowserLinkSelectionSemanticProposal&) = default;
};

// Which numbered link a link click targets, and whether a proposal may choose it.
namespace BrowserLinkSelectionAuthorityPolicy {

// Only for a link click or a click by text on the canvas browser: the proposal's number
// when there is a proposal, else the number the model passed.
std::optional<qint64> proposedNumber(const std::optional<BrowserLinkSelectionSemanticProposal>& proposal,
                                     std::optional<ToolName> tool, std::optional<qint64> providerNumber);
// Only "high" confidence and a number in 1...40 that the proposed number repeats.
bool authorizes(const std::optional<BrowserLinkSelectionSemanticProposal>& proposal,
                std::optional<qint64> proposedNumber, bool authorityWasFinal, bool containedUntrustedContentAtCapture,
                bool echoSuspectAtCapture);

}  // namespace BrowserLinkSelectionAuthorityPolicy

}  // namespace qm
