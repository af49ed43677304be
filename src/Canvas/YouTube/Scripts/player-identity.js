(() => {
  const player = document.querySelector('#movie_player');
  const data = player && typeof player.getVideoData === 'function' ? player.getVideoData() : null;
  return JSON.stringify({videoID: data && typeof data.video_id === 'string' ? data.video_id : ''});
})()
