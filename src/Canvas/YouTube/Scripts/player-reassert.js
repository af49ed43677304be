(() => {
  if (location.href !== __EXPECTED_URL__) return false;
  const player = document.querySelector('#movie_player');
  const data = player && typeof player.getVideoData === 'function'
    ? player.getVideoData() : null;
  if (!data || data.video_id !== __EXPECTED_VIDEO_ID__) return false;
  try {
    const state = typeof player.getPlayerState === 'function'
      ? player.getPlayerState() : -99;
    if (state !== 1) {
      const button = player.querySelector('.ytp-play-button');
      try { if (button) button.click(); } catch (_) {}
    }
    if (typeof player.unMute === 'function') player.unMute();
    if (typeof player.setVolume === 'function') player.setVolume(100);
    if (typeof player.playVideo === 'function') {
      player.playVideo();
      return true;
    }
  } catch (_) {}
  return false;
})()
