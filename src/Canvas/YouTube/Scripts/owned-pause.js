(() => {
  if (location.href !== __EXPECTED_URL__) {
    return JSON.stringify({matched: false, affected: 0, all_paused: false});
  }
  const media = [...document.querySelectorAll('video,audio')];
  media.forEach(m => { try { m.pause(); } catch (e) {} });
  return JSON.stringify({
    matched: true,
    affected: media.length,
    all_paused: media.length > 0 && media.every(m => m.paused)
  });
})()
