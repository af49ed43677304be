#pragma once

#include <optional>

#include <QString>
#include <QUrl>

namespace qm {

// The one request that submitting a bound search field produces: a same-origin GET to the
// form's action carrying the field's value. Pure.
class BoundBrowserSearchRequestPolicy {
public:
    // None when the form is not a plain GET on the page's own origin, the field name is not a
    // plain name, or the action's query already carries that name.
    static std::optional<QUrl> requestURL(const QUrl& pageURL, const QString& formAction, const QString& formMethod,
                                          const QString& fieldName, const QString& text);

    BoundBrowserSearchRequestPolicy() = delete;
};

}  // namespace qm
