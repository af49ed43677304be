#include "Orchestrator/Gate/GateBindingsJsonParts.h"

#include <QJsonValue>

#include "Orchestrator/Gate/GateBindingsJsonValues.h"
#include "Orchestrator/Gate/GateKeys.h"

namespace qm::GateBindingsJson::Parts {

namespace {

using namespace GateKeys;
using Values::flag;
using Values::put;
using Values::text;
using Values::texts;

}  // namespace

// One call binds at most one of the three; the card's id is the element's when there is an
// element token, the link's when there is a verified address, else the page's.
void readBrowserTargets(const BoundArgs& args, GateBindings& bindings) {
    const std::optional<QString> browser = text(args, kBrowserID);
    if (const std::optional<QString> token = text(args, kDomToken)) {
        BoundDomElement& dom = bindings.dom;
        dom.browserIdText = browser;
        dom.url = text(args, kPageUrl);
        dom.generation = Values::integer(args, kPageGeneration);
        dom.token = token;
        dom.kind = text(args, kDomKind);
        dom.fingerprintSHA256 = text(args, kDomFingerprint);
        dom.label = text(args, kDomLabel);
        dom.tag = text(args, kDomTag);
        dom.inputType = text(args, kDomInputType);
        dom.role = text(args, kDomRole);
        dom.href = text(args, kDomHref);
        dom.hasForm = flag(args, kDomHasForm);
        dom.name = text(args, kDomName);
        dom.formAction = text(args, kDomFormAction);
        dom.formMethod = text(args, kDomFormMethod);
        return;
    }
    if (const std::optional<QString> href = text(args, kHref)) {
        BoundBrowserLink& link = bindings.link;
        link.browserIdText = browser;
        link.href = href;
        link.host = text(args, kLinkHost);
        link.addresses = texts(args, kLinkAddresses);
        link.policyReason = text(args, kDestinationPolicyReason);
        link.title = text(args, kLinkTitle);
        return;
    }
    const std::optional<QString> url = text(args, kPageUrl);
    if (!browser && !url) return;
    BoundBrowserPage& page = bindings.page;
    page.browserIdText = browser;
    page.url = url;
    page.title = text(args, kPageTitle);
    page.generation = Values::integer(args, kPageGeneration);
}

void writeBrowserTargets(QJsonObject& args, const GateBindings& bindings) {
    const BoundBrowserPage& page = bindings.page;
    const BoundBrowserLink& link = bindings.link;
    const BoundDomElement& dom = bindings.dom;
    put(args, kBrowserID, page.browserIdText);
    put(args, kPageUrl, page.url);
    put(args, kPageTitle, page.title);
    put(args, kPageGeneration, page.generation);

    put(args, kBrowserID, link.browserIdText);
    put(args, kHref, link.href);
    put(args, kLinkHost, link.host);
    put(args, kLinkAddresses, link.addresses);
    put(args, kDestinationPolicyReason, link.policyReason);
    put(args, kLinkTitle, link.title);

    put(args, kBrowserID, dom.browserIdText);
    put(args, kPageUrl, dom.url);
    put(args, kPageGeneration, dom.generation);
    put(args, kDomToken, dom.token);
    put(args, kDomKind, dom.kind);
    put(args, kDomFingerprint, dom.fingerprintSHA256);
    put(args, kDomLabel, dom.label);
    put(args, kDomTag, dom.tag);
    put(args, kDomInputType, dom.inputType);
    put(args, kDomRole, dom.role);
    put(args, kDomHref, dom.href);
    if (dom.hasForm) args.insert(kDomHasForm, *dom.hasForm);
    put(args, kDomName, dom.name);
    put(args, kDomFormAction, dom.formAction);
    put(args, kDomFormMethod, dom.formMethod);
}

const QStringList& browserTargetKeys() {
    static const QStringList keys{kBrowserID,    kPageUrl,    kPageTitle,     kPageGeneration,
                                  kHref,         kLinkHost,   kLinkAddresses, kDestinationPolicyReason,
                                  kLinkTitle,    kDomToken,   kDomKind,       kDomFingerprint,
                                  kDomLabel,     kDomTag,     kDomInputType,  kDomRole,
                                  kDomHref,      kDomHasForm, kDomName,       kDomFormAction,
                                  kDomFormMethod};
    return keys;
}

}  // namespace qm::GateBindingsJson::Parts
