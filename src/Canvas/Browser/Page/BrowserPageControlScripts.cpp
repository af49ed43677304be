#include "Canvas/Browser/Card/BrowserNodeModel.h"
#include "Canvas/Browser/Page/BrowserElementBindings.h"
#include "Canvas/Browser/Page/BrowserPageControls.h"

namespace qm {

namespace {

// Spends the click binding and activates its element. A link is left to the card, which
// loads its destination as its own navigation; a click as well would navigate twice. The
// click is sent once this answer is on its way, so a control that navigates at once cannot
// start the next page before the card heard the click was dispatched. Follows "const
// runtime, expected, token, expectedHref".
const QString kClickScriptBody = QStringLiteral(R"JS(
  const used = runtime.consume(token, 'click');
  if (used.error) return JSON.stringify({error: used.error});
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the click.'});
  const el = used.node;
  const isAnchor = el.tagName.toLowerCase() === 'a';
  const selected = isAnchor ? (el.href || '') : '';
  if (selected !== expectedHref) return JSON.stringify({error: 'The bound link destination changed before the click.'});
  el.scrollIntoView({block: 'center'});
  const anchorNavigation = isAnchor && selected.length > 0;
  if (!anchorNavigation) setTimeout(() => HTMLElement.prototype.click.call(el), 0);
  return JSON.stringify({ok: true, boundURL: location.href, click_dispatched: !anchorNavigation,
                         is_anchor_nav: anchorNavigation, selected_href: selected,
                         clicked: used.binding.label || 'control'});
)JS");

// The guards stay in the automation world after the call: they defeat the page's own
// re-assertion of playback or sound, never the person, so a play from a gesture on the page
// retires the pause guard. Follows "const expected, action".
const QString kMediaCommandBody = QStringLiteral(R"JS(
  if (location.href !== expected) return JSON.stringify({error: 'The page changed before the media action.'});
  const media = Array.from(document.querySelectorAll('video, audio')).filter((m) => m.readyState > 0);
  if (media.length === 0) return JSON.stringify({error: 'No video or audio is on this page.'});
  const every = () => Array.from(document.querySelectorAll('video, audio'));
  const quietly = (run) => { try { run(); } catch (e) {} };
  // A page that answers every correction with its own would keep both sides busy for ever:
  // past 20 corrections within a second the guard stands down.
  const budget = () => {
    let times = [];
    return () => {
      const now = Date.now();
      times = times.filter((t) => now - t < 1000);
      times.push(now);
      return times.length > 20;
    };
  };
  const play = (m) => { const started = m.play(); if (started && started.catch) started.catch(() => {}); };
  const removePauseGuard = () => {
    if (window.__quillmereMediaPauseGuard) {
      window.__quillmereMediaPauseGuard.dispose();
      delete window.__quillmereMediaPauseGuard;
    }
  };
  const installPauseGuard = () => {
    removePauseGuard();
    const byPerson = () => !!(navigator.userActivation && navigator.userActivation.isActive);
    const pauseAll = () => every().forEach((m) => quietly(() => m.pause()));
    let guard = null;
    const retire = () => { if (window.__quillmereMediaPauseGuard === guard) removePauseGuard(); else guard.dispose(); };
    const spent = budget();
    const onPlay = (event) => {
      if (byPerson()) { retire(); return; }
      const target = event.target;
      if (!(target instanceof HTMLMediaElement)) return;
      if (spent()) { retire(); return; }
      quietly(() => target.pause());
    };
    const observer = new MutationObserver(() => {
      if (byPerson()) { retire(); return; }
      if (!every().some((m) => !m.paused)) return;
      if (spent()) { retire(); return; }
      pauseAll();
    });
    guard = {dispose: () => { observer.disconnect(); document.removeEventListener('play', onPlay, true); }};
    document.addEventListener('play', onPlay, true);
    observer.observe(document, {childList: true, subtree: true});
    window.__quillmereMediaPauseGuard = guard;
    pauseAll();
  };
  const installMuteGuard = (muted) => {
    if (window.__quillmereMediaMuteGuard) {
      window.__quillmereMediaMuteGuard.dispose();
      delete window.__quillmereMediaMuteGuard;
    }
    const apply = (m) => { if (m.muted !== muted) quietly(() => { m.muted = muted; }); };
    const spent = budget();
    let guard = null;
    const onVolume = (event) => {
      if (!(event.target instanceof HTMLMediaElement) || event.target.muted === muted) return;
      if (spent()) { guard.dispose(); if (window.__quillmereMediaMuteGuard === guard) delete window.__quillmereMediaMuteGuard; return; }
      apply(event.target);
    };
    const observer = new MutationObserver(() => every().forEach(apply));
    document.addEventListener('volumechange', onVolume, true);
    observer.observe(document, {childList: true, subtree: true});
    guard = {dispose: () => {
      observer.disconnect();
      document.removeEventListener('volumechange', onVolume, true);
    }};
    window.__quillmereMediaMuteGuard = guard;
    every().forEach(apply);
  };
  if (action === 'pause') installPauseGuard();
  else if (action === 'mute') installMuteGuard(true);
  else if (action === 'unmute') installMuteGuard(false);
  else removePauseGuard();
  for (const m of media) {
    quietly(() => {
      if (action === 'pause') m.pause();
      else if (action === 'play' || action === 'resume') play(m);
      else if (action === 'restart') { m.currentTime = 0; play(m); }
      else if (action === 'mute') m.muted = true;
      else if (action === 'unmute') m.muted = false;
      else if (m.paused) play(m);
      else m.pause();
    });
  }
  return JSON.stringify({ok: true, boundURL: location.href, command_dispatched: true, affected: media.length,
                         all_paused: media.every((m) => m.paused), all_muted: media.every((m) => m.muted),
                         all_unmuted: media.every((m) => !m.muted)});
)JS");

// The state of every loaded element; the bridge compares the address.
const QString kMediaReadBackBody = QStringLiteral(R"JS(
  const media = Array.from(document.querySelectorAll('video, audio')).filter((m) => m.readyState > 0);
  if (media.length === 0) return JSON.stringify({error: 'No video or audio is on this page.'});
  const playing = media.filter((m) => !m.paused && !m.ended && m.readyState >= 2).length;
  const position = media.reduce((sum, m) => sum + (Number.isFinite(m.currentTime) ? m.currentTime : 0), 0);
  return JSON.stringify({ok: true, boundURL: location.href, all_paused: media.every((m) => m.paused),
                         all_muted: media.every((m) => m.muted), all_unmuted: media.every((m) => !m.muted),
                         playing_count: playing, playback_position: position});
)JS");

}  // namespace

QString BrowserPageControls::clickScript(const QString& expectedURL, const QString& domToken,
                                         const QString& expectedHref) {
    return QStringLiteral("(() => {\n  const runtime = ") + BrowserElementBindings::runtimeInstaller() +
           QStringLiteral(";\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const token = ") + BrowserNodeModel::jsonString(domToken) +
           QStringLiteral(";\n  const expectedHref = ") + BrowserNodeModel::jsonString(expectedHref) +
           QStringLiteral(";") + kClickScriptBody + QStringLiteral("})()");
}

QString BrowserPageControls::mediaCommandScript(const QString& expectedURL, const QString& action) {
    return QStringLiteral("(() => {\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const action = ") + BrowserNodeModel::jsonString(action) + QStringLiteral(";") +
           kMediaCommandBody + QStringLiteral("})()");
}

QString BrowserPageControls::mediaReadBackScript() {
    return QStringLiteral("(() => {") + kMediaReadBackBody + QStringLiteral("})()");
}

QString BrowserPageControls::youtubeReinforcementScript(const QString& expectedURL, bool pause) {
    return QStringLiteral("(() => {\n  const expected = ") + BrowserNodeModel::jsonString(expectedURL) +
           QStringLiteral(";\n  const pause = ") + (pause ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(R"JS(;
  if (location.href !== expected) return false;
  const player = document.querySelector('#movie_player');
  if (!player) return false;
  try {
    const state = typeof player.getPlayerState === 'function' ? player.getPlayerState() : -99;
    const button = player.querySelector('.ytp-play-button');
    if (pause) {
      if ((state === 1 || state === 3) && button) button.click();
      if (typeof player.pauseVideo === 'function') player.pauseVideo();
    } else {
      if (state !== 1 && button) button.click();
      if (typeof player.unMute === 'function') player.unMute();
      if (typeof player.setVolume === 'function') player.setVolume(100);
      if (typeof player.playVideo === 'function') player.playVideo();
    }
  } catch (e) {}
  return true;
})())JS");
}

}  // namespace qm
