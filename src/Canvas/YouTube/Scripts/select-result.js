((href, title, canonicalHref) => {
  const collapse = (text, limit) => String(text || '').replace(/\s+/g, ' ').trim().slice(0, limit);
  const firstPresent = (...values) => {
    for (const value of values) {
      if (typeof value === 'string' && value !== '') return value;
    }
    return '';
  };
  const root = document.querySelector('ytd-search, ytd-search-page-renderer');
  if (!root) return false;
  for (const link of root.querySelectorAll('a[href*="/watch"]')) {
    const renderer = link.closest(
      'ytd-video-renderer, yt-lockup-view-model, ytd-rich-item-renderer, ytd-compact-video-renderer');
    const titleNode = renderer ? renderer.querySelector(
      '#video-title, h3 a[href*="/watch"], h3, .yt-lockup-metadata-view-model__title, ' +
      '.yt-lockup-view-model__title') : null;
    const titledChild = link.querySelector('[title]');
    const surface = renderer || link;
    const rect = surface.getBoundingClientRect();
    const style = getComputedStyle(surface);
    if (!(rect.width > 0 && rect.height > 0) || style.display === 'none' || style.visibility === 'hidden') continue;
    if (link.href !== href) continue;
    const rawTitle = firstPresent(
      titleNode && titleNode.getAttribute('title'), titleNode && titleNode.textContent,
      titleNode && titleNode.getAttribute('aria-label'), link.getAttribute('title'),
      titledChild && titledChild.getAttribute('title'), link.textContent, link.getAttribute('aria-label'));
    if (collapse(rawTitle, 240) !== title) continue;
    location.assign(canonicalHref);
    return true;
  }
  return false;
})(__HREF__, __TITLE__, __CANONICAL_HREF__)
