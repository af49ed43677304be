(() => {
  const collapse = (text, limit) => String(text || '').replace(/\s+/g, ' ').trim().slice(0, limit);
  const firstPresent = (...values) => {
    for (const value of values) {
      if (typeof value === 'string' && value !== '') return value;
    }
    return '';
  };
  const root = document.querySelector('ytd-search, ytd-search-page-renderer');
  if (!root) return JSON.stringify([]);
  const items = [];
  const seen = new Set();
  for (const link of root.querySelectorAll('a[href*="/watch"]')) {
    const renderer = link.closest(
      'ytd-video-renderer, yt-lockup-view-model, ytd-rich-item-renderer, ytd-compact-video-renderer');
    const channel = renderer ? renderer.querySelector(
      'ytd-channel-name a, #channel-name a, #channel-info a[href*="/channel/"], #channel-info a[href*="/@"], ' +
      'a[href^="/@"], a[href*="/channel/"]') : null;
    const titleNode = renderer ? renderer.querySelector(
      '#video-title, h3 a[href*="/watch"], h3, .yt-lockup-metadata-view-model__title, ' +
      '.yt-lockup-view-model__title') : null;
    const titledChild = link.querySelector('[title]');
    const surface = renderer || link;
    const rect = surface.getBoundingClientRect();
    const style = getComputedStyle(surface);
    const rawTitle = firstPresent(
      titleNode && titleNode.getAttribute('title'), titleNode && titleNode.textContent,
      titleNode && titleNode.getAttribute('aria-label'), link.getAttribute('title'),
      titledChild && titledChild.getAttribute('title'), link.textContent, link.getAttribute('aria-label'));
    const item = {
      title: collapse(rawTitle, 240),
      href: link.href || '',
      channel: collapse(channel ? channel.textContent : '', 160),
      visible: rect.width > 0 && rect.height > 0 && style.display !== 'none' && style.visibility !== 'hidden'
    };
    if (!item.visible || !item.title || !item.href || seen.has(item.href)) continue;
    seen.add(item.href);
    items.push(item);
    if (items.length === 16) break;
  }
  return JSON.stringify(items);
})()
