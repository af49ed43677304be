#include "DispatchAuthority/Authority/BrowserLinkSelectionAuthorityPolicy.h"

#include "Core/Tools/ToolName.h"

namespace qm {

std::optional<BrowserLinkSelectionSemanticMode> browserLinkSelectionSemanticMode(const QString& raw) {
    if (raw == u"open_numbered_link") return BrowserLinkSelectionSemanticMode::openNumberedLink;
    if (raw == u"none") return BrowserLinkSelectionSemanticMode::none;
    return std::nullopt;
}

std::optional<BrowserLinkSelectionScope> browserLinkSelectionScope(const QString& raw) {
    if (raw == u"page_link") return BrowserLinkSelectionScope::pageLink;
    if (raw == u"search_result") return BrowserLinkSelectionScope::searchResult;
    return std::nullopt;
}

QString rawValue(BrowserLinkSelectionSemanticMode mode) {
    return mode == BrowserLinkSelectionSemanticMode::openNumberedLink ? QStringLiteral("open_numbered_link")
                                                                      : QStringLiteral("none");
}

QString rawValue(BrowserLinkSelectionScope scope) {
    return scope == BrowserLinkSelectionScope::searchResult ? QStringLiteral("search_result")
                                                            : QStringLiteral("page_link");
}

namespace BrowserLinkSelectionAuthorityPolicy {

namespace {

constexpr qint64 kMaximumLinkNumber = 40;

}  // namespace

std::optional<qint64> proposedNumber(const std::optional<BrowserLinkSelectionSemanticProposal>& proposal,
                                     std::optional<ToolName> tool, std::optional<qint64> providerNumber) {
    if (!tool || !toolRow(*tool).has(ToolTrait::pageLinkClick)) return std::nullopt;
    if (proposal) return proposal->number;
    return providerNumber;
}

bool authorizes(const std::optional<BrowserLinkSelectionSemanticProposal>& proposal,
                std::optional<qint64> proposedNumber, bool authorityWasFinal, bool containedUntrustedContentAtCapture,
                bool echoSuspectAtCapture) {
    if (!authorityWasFinal || containedUntrustedContentAtCapture || echoSuspectAtCapture || !proposal) return false;
    return proposal->mode == BrowserLinkSelectionSemanticMode::openNumberedLink && proposal->confidence == u"high" &&
           proposal->number >= 1 && proposal->number <= kMaximumLinkNumber && proposedNumber == proposal->number;
}

}  // namespace BrowserLinkSelectionAuthorityPolicy

}  // namespace qm
