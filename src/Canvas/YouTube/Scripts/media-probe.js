(() => {
  const player = document.querySelector('#movie_player');
  const mainVideo = player ? player.querySelector('video.html5-main-video') : null;
  const media = mainVideo ? [mainVideo] : [];
  const active = media.some(m => !m.paused && !m.ended && m.readyState >= 2 && !m.muted && m.volume > 0);
  const ad = !!player && player.classList.contains('ad-showing');
  const bodyText = (document.body ? document.body.innerText || '' : '').toLowerCase();
  const offline = !!document.querySelector('ytd-offline-promo-renderer') ||
    (media.length === 0 && bodyText.includes('connect to the internet') && bodyText.includes('offline'));
  const heading = document.querySelector(
    'ytd-watch-metadata h1 yt-formatted-string, h1.title yt-formatted-string, meta[itemprop="name"]');
  let title = '';
  if (heading) {
    title = heading.getAttribute('content') || heading.textContent || '';
  } else {
    title = (document.title || '').replace(/\s*-\s*YouTube\s*$/, '');
  }
  const playbackPosition = media.reduce((sum, m) => sum + (Number.isFinite(m.currentTime) ? m.currentTime : 0), 0);
  const mediaSource = mainVideo ? (mainVideo.currentSrc || mainVideo.src || '') : '';
  return JSON.stringify({
    active, ad, offline, playbackPosition, mediaSource,
    title: title.trim().slice(0, 240),
    url: location.href
  });
})()
