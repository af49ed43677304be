document.querySelectorAll('video,audio').forEach(m => { try { m.pause(); } catch (e) {} });
