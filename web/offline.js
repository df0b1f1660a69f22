// Keeps the page's files, so that it opens and works without a network once loaded:
// the network first, so that a new build is taken at once, and the cache without one.
'use strict';

const CACHE = 'tapescan-1';
const FILES = ['./', 'index.html', 'page.css', 'page.js', 'cp437.js', 'wave_labels.js', 'voice_maker.js',
               'sound_in.js', 'voice_length.js', 'render_worker.js', 'play_worklet.js', 'tapescan.js',
               'tapescan.wasm',
               'samples/tour.voc', 'samples/demo.voc'];

self.addEventListener('install', (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (e) => {
  if (e.request.method !== 'GET' || new URL(e.request.url).origin !== self.location.origin) return;
  e.respondWith(fetch(e.request).then((response) => {
    if (response.ok) {
      const copy = response.clone();
      caches.open(CACHE).then((c) => c.put(e.request, copy));
    }
    return response;
  }).catch(() => caches.match(e.request, { ignoreSearch: true })));
});
