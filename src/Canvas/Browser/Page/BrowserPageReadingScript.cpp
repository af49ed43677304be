#include "Canvas/Browser/Page/BrowserPageReader.h"

#include "Canvas/Browser/Card/BrowserNodeModel.h"

namespace qm {

namespace {

// Runs in the automation world: the page's own scripts can neither see nor replace it.
// Bounded here, on the page side, so that what comes back stays small.
const QString kReadingScriptBody = QStringLiteral(R"JS(
  if (location.href !== expected) return JSON.stringify({mismatch: true, url: location.href});
  const collapse = (value) => String(value || '').trim().replace(/\s+/g, ' ');
  const chrome = 'header,nav,footer,[role="navigation"],[role="banner"],[role="contentinfo"]';
  const links = [];
  const seen = new Set();
  for (const anchor of document.querySelectorAll('a[href]')) {
    const text = collapse(anchor.innerText || anchor.getAttribute('aria-label') || '');
    if (text.length < 3) continue;
    const box = anchor.getBoundingClientRect();
    if (box.width < 5 || box.height < 5) continue;
    const href = anchor.href;
    if (typeof href !== 'string' || !href || href.length > 2048 || href.startsWith('javascript:')) continue;
    const key = text + '|' + href;
    if (seen.has(key)) continue;
    seen.add(key);
    const result = !!anchor.querySelector('h1,h2,h3,h4,h5,h6') && !anchor.closest(chrome);
    links.push({t: text.slice(0, 120), h: href, r: result});
    if (links.length >= 40) break;
  }
  const body = document.body ? String(document.body.innerText || '') : '';
  return JSON.stringify({
    title: String(document.title || ''),
    url: location.href,
    links: links,
    text: body.replace(/\s+/g, ' ').slice(0, 1600)
  });
)JS");

}  // namespace

QString BrowserPageReader::readingScript(const QString& expectedURL) {
    return QStringLiteral("(() => {\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";") + kReadingScriptBody + QStringLiteral("})()");
}

}  // namespace qm
