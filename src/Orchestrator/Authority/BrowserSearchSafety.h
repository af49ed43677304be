#pragma once

class QJsonObject;
class QString;
class QUrl;

namespace qm {
struct ToolExecutionContext;
}

// The one form submission in the canvas browser that needs no confirmation: a web search
// typed into a search field of the page the user is on, sent with GET to the same site,
// when the user asked for a search. Every rule must hold; anything unreadable fails. Pure;
// any thread.
namespace qm::IntentAuthority {

// A fill of a page field that submits is that harmless search, judged from the bound
// element ("_resolved_dom_…", "_resolved_page_url") and the user's words.
bool harmlessBoundBrowserSearch(const QJsonObject& args, const ToolExecutionContext& context);

// The absolute form action stays on the page's site (same scheme, host and port, http or
// https), carries no credentials or hidden characters, names nothing risky, and is the page
// itself or a search endpoint. An invalid URL fails.
bool browserSearchFormActionIsLocalAndSafe(const QUrl& action, const QUrl& page);

// 1 to 128 characters, each an ASCII letter or digit or one of "._-[]".
bool browserSearchFieldNameIsSafe(const QString& name);

// No line or paragraph separator, control, format (zero-width, direction marks) or
// unpaired surrogate.
bool browserBindingStringIsPlain(const QString& text);

}  // namespace qm::IntentAuthority
