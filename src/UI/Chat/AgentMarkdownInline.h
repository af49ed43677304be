#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

class QUrl;

namespace qm {

// Turns one block's inline Markdown (emphasis, strong, strike, code spans, links) into
// rich text for Qt's text views, built by us from the parser's spans: every text run is
// escaped, raw HTML in the source stays literal text, an image is only its alt text (the
// view never fetches anything), and only http and https links become anchors. Pure; any
// thread.
namespace AgentMarkdownInline {

// The theme's choices; an invalid colour or an empty family leaves that style out.
struct Style {
    QColor link;
    QColor codeBackground;
    QString codeFamily;

    friend bool operator==(const Style&, const Style&) = default;
};

// Rich text of `text`; the plain text, escaped, when the parser fails.
QString richText(QStringView text, const Style& style);

// Whether a link may be an anchor and be opened: http and https with a host only.
bool isOpenable(const QUrl& url);

}  // namespace AgentMarkdownInline

}  // namespace qm
