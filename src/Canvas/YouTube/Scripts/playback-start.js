(() => {
  const expectedURL = __EXPECTED_URL__;
  if (location.href !== expectedURL) return false;
  const player = document.querySelector('#movie_player');
  const playerMethodAvailable = !!player && typeof player.playVideo === 'function';
  const stateOf = () => player && typeof player.getPlayerState === 'function' ? player.getPlayerState() : -99;
  const playerStateBefore = stateOf();
  let usedYouTubePlayer = false;
  try {
    if (playerMethodAvailable) {
      if (stateOf() !== 1) {
        const button = player.querySelector('.ytp-play-button');
        try { if (button) button.click(); } catch (_) {}
      }
      if (typeof player.unMute === 'function') player.unMute();
      if (typeof player.setVolume === 'function') player.setVolume(100);
      player.playVideo();
      usedYouTubePlayer = true;
    }
  } catch (_) {}
  const media = [...document.querySelectorAll('video, audio')].filter(m => m.readyState > 0 && !m.ended);
  if (media.length === 0) return false;
  if (!usedYouTubePlayer) {
    media.forEach(m => {
      try {
        m.muted = false;
        const started = m.play();
        if (started && typeof started.catch === 'function') started.catch(() => {});
      } catch (_) {}
    });
  }
  return JSON.stringify({
    playerMethodAvailable, usedYouTubePlayer, playerStateBefore, playerStateAfter: stateOf(),
    mediaCount: media.length
  });
})()
