// The recording page of trimel serve: every camera in a <video> element driven by one clock,
// the route on a Leaflet map and the speed on a uPlot chart, both following that clock and
// seeking it on a click; capture, export and GPX through the server.
/* global L, uPlot */
(function () {
  'use strict';

  const viewer = document.getElementById('viewer');
  if (!viewer) return;
  const path = viewer.dataset.path;
  // A trip's page names its first recording and asks the server for the whole trip.
  const trip = viewer.dataset.trip === '1';
  const which = trip ? { path, trip: '1' } : { path };
  const tiles = viewer.dataset.tiles;
  const $ = (id) => document.getElementById(id);
  const RATES = [0.25, 0.5, 1, 2, 4, 8];
  // A camera further than this from the clock while playing is moved back onto it.
  const MAX_DRIFT = 0.06;

  const state = {
    data: null,
    videos: [],
    duration: 0,
    playing: false,
    rate: 1,
    base: 0, // clock time (s) at baseAt
    baseAt: 0,
    from: null,
    to: null,
    transcoded: false,
    waiting: false, // the clock stands while a camera catches up
  };

  function clockNow() {
    if (!state.playing || state.waiting) return state.base;
    const t = state.base + ((performance.now() - state.baseAt) / 1000) * state.rate;
    return Math.min(t, state.duration);
  }

  function rebase(t) {
    state.base = Math.max(0, Math.min(t, state.duration));
    state.baseAt = performance.now();
  }

  function timeText(seconds) {
    const ms = Math.max(0, Math.round(seconds * 1000));
    const s = Math.floor(ms / 1000);
    const pad = (n, w) => String(n).padStart(w, '0');
    return `${Math.floor(s / 3600)}:${pad(Math.floor(s / 60) % 60, 2)}:${pad(s % 60, 2)}.${pad(ms % 1000, 3)}`;
  }

  // ---- The clock and the cameras ----------------------------------------------------------

  // A camera's video begins at its first key frame, `offset` seconds into the recording.
  function offset(v) {
    return Number(v.dataset.offset || 0);
  }

  function place(v, t) {
    const local = Math.max(0, t - offset(v));
    v.currentTime = v.duration ? Math.min(local, v.duration) : local;
  }

  function seek(t) {
    rebase(t);
    for (const v of state.videos) place(v, state.base);
    show(state.base);
  }

  function play() {
    if (clockNow() >= state.duration - 0.001) rebase(0);
    else rebase(clockNow());
    state.playing = true;
    for (const v of state.videos) {
      place(v, state.base);
      v.playbackRate = state.rate;
      if (state.base >= offset(v)) v.play().catch(() => {});
    }
    $('play').textContent = '\u23F8';
  }

  function pause() {
    rebase(clockNow());
    state.playing = false;
    for (const v of state.videos) {
      v.pause();
      place(v, state.base);
    }
    $('play').textContent = '\u25B6';
  }

  function setRate(rate) {
    rebase(clockNow());
    state.rate = rate;
    for (const v of state.videos) v.playbackRate = rate;
    $('rate').value = String(rate);
  }

  function stepRate(direction) {
    const i = RATES.indexOf(state.rate) + direction;
    if (i >= 0 && i < RATES.length) setRate(RATES[i]);
  }

  function step(frames) {
    if (state.playing) pause();
    seek(clockNow() + frames / (state.data.frame_rate || 25));
  }

  // One picture back: the server asks the library for the chosen camera's picture before the
  // one shown (its exact time, whatever the frame rate), and every camera goes there. Presses
  // wait for the one before, so each steps from the picture the last one reached.
  let backSteps = Promise.resolve();
  function stepBack() {
    if (state.playing) pause();
    backSteps = backSteps.then(async () => {
      const camera = Number($('capture-camera').value || state.data.cameras[0]);
      try {
        const answer = await post('/api/step-back', { ...which, camera, at_ms: Math.round(clockNow() * 1000) });
        seek(answer.ms / 1000);
      } catch (error) {
        notice(`Step back: ${error.message}`);
      }
    });
    return backSteps;
  }

  // True while a camera that should be showing pictures has none to show yet (loading, seeking).
  function cameraWaiting(t) {
    return state.videos.some((v) => {
      const local = t - offset(v);
      if (v.error || v.ended) return false; // a camera that cannot play holds nothing up
      return local >= 0 && local < (v.duration || state.duration) - 0.1 && (v.readyState < 3 || v.seeking);
    });
  }

  // A trip's damaged recordings leave gaps no camera has pictures for: playing into one, the
  // clock goes on at its end (and says so) instead of showing a standing picture through it.
  function jumpGap(t) {
    for (const [from, to] of (state.data && state.data.gaps) || []) {
      if (t * 1000 >= from && t * 1000 < to) {
        seek(to / 1000);
        notice(`No pictures from ${timeText(from / 1000)} to ${timeText(to / 1000)} (a damaged recording): skipped.`);
        return;
      }
    }
  }

  // Keeps every camera on the clock (the clock waits for a camera that is loading or seeking);
  // at the end, goes on to the recording that follows.
  function tick() {
    if (state.playing) {
      const waiting = cameraWaiting(clockNow());
      if (waiting !== state.waiting) {
        rebase(clockNow());
        state.waiting = waiting;
      }
      // The cameras that could go on wait with the clock; they play again when it goes on.
      if (waiting) for (const v of state.videos) if (!v.paused && !v.seeking && v.readyState >= 3) v.pause();
    }
    if (state.playing && !state.waiting) jumpGap(clockNow());
    const t = clockNow();
    if (state.playing && !state.waiting) {
      for (const v of state.videos) {
        const local = t - offset(v);
        if (local < 0 || local >= (v.duration || state.duration)) {
          if (!v.paused) v.pause(); // before the camera's first picture, or after its last
          continue;
        }
        if (v.readyState >= 2 && !v.seeking && Math.abs(v.currentTime - local) > MAX_DRIFT) v.currentTime = local;
        if (v.paused) v.play().catch(() => {});
      }
      if (t >= state.duration) {
        pause();
        if (state.data.next) {
          window.location.href = '/recording?' + new URLSearchParams({ path: state.data.next, play: '1' });
          return;
        }
      }
    }
    show(t);
    window.requestAnimationFrame(tick);
  }

  function show(t) {
    $('clock').textContent = timeText(t);
    const line = $('timeline');
    if (document.activeElement !== line || !line.matches(':active')) line.value = String(Math.round(t * 1000));
    mapShow(t);
    chartShow(t);
  }

  function makeVideos() {
    const grid = $('cameras');
    grid.textContent = '';
    grid.dataset.count = String(state.data.cameras.length);
    state.videos = state.data.cameras.map((camera, i) => {
      const cell = document.createElement('figure');
      const video = document.createElement('video');
      video.muted = true;
      video.playsInline = true;
      video.preload = 'auto';
      video.dataset.camera = String(camera);
      video.dataset.offset = String((state.data.starts[i] || 0) / 1000);
      const query = { ...which, camera: String(camera) };
      if (state.transcoded) query.transcode = '1';
      video.src = '/video?' + new URLSearchParams(query);
      video.addEventListener('error', () =>
        offerTranscode(`The ${codecName()} video of camera ${camera} could not be played by this browser.`));
      video.addEventListener('loadedmetadata', () => place(video, clockNow()));
      const label = document.createElement('figcaption');
      label.textContent = `camera ${camera}`;
      cell.append(video, label);
      grid.append(cell);
      return video;
    });
  }

  function codecName() {
    return state.data.codec === 'h265' ? 'H.265' : 'H.264';
  }

  // H.265 is not played by every browser; the server can make H.264 of it, when asked.
  function offerTranscode(reason) {
    if (state.transcoded) {
      notice('This recording could not be played, even as H.264.');
      return;
    }
    const box = notice(reason + ' ');
    const button = document.createElement('button');
    button.textContent = 'Convert to H.264 for this browser';
    button.addEventListener('click', () => {
      state.transcoded = true;
      notice('Converting to H.264; this takes a moment.');
      makeVideos();
      Promise.all(state.videos.map((v) => new Promise((done) => v.addEventListener('loadeddata', done))))
        .then(() => { $('notice').hidden = true; });
    });
    box.append(button);
  }

  function notice(text) {
    const box = $('notice');
    box.hidden = false;
    box.textContent = text;
    return box;
  }

  // ---- The map ----------------------------------------------------------------------------

  const map = { leaflet: null, marker: null, route: [] };

  function speedColour(kmh) {
    const hue = Math.max(0, 120 - Math.min(kmh, 120)); // green slow, red fast (120 km/h)
    return `hsl(${hue}, 85%, 42%)`;
  }

  function nearestFix(test) {
    let best = 0;
    let bestDistance = Infinity;
    state.data.route.forEach((fix, i) => {
      const d = test(fix);
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    });
    return state.data.route[best];
  }

  function makeMap() {
    const route = state.data.route;
    const box = $('map');
    if (!route.length) {
      box.classList.add('empty');
      box.textContent = 'No GPS in this recording.';
      return;
    }
    const leaflet = L.map(box, { zoomControl: true, attributionControl: !!tiles });
    if (tiles) {
      L.tileLayer(tiles, { maxZoom: 19, attribution: '&copy; OpenStreetMap contributors' }).addTo(leaflet);
    }
    const points = route.map((f) => [f.lat, f.lon]);
    const onClick = (event) => {
      const p = leaflet.latLngToContainerPoint(event.latlng);
      const fix = nearestFix((f) => p.distanceTo(leaflet.latLngToContainerPoint([f.lat, f.lon])));
      seek(fix.t / 1000);
    };
    for (let i = 1; i < points.length; i++) {
      L.polyline([points[i - 1], points[i]], { color: speedColour(route[i].speed), weight: 6, className: 'route' })
        .on('click', onClick)
        .addTo(leaflet);
    }
    if (points.length === 1) {
      L.circleMarker(points[0], { radius: 6, color: speedColour(route[0].speed), className: 'route' })
        .on('click', onClick)
        .addTo(leaflet);
      leaflet.setView(points[0], 16);
    } else {
      leaflet.fitBounds(L.latLngBounds(points), { padding: [24, 24] });
    }
    map.marker = L.circleMarker(points[0], {
      radius: 8, color: '#111', weight: 2, fillColor: '#fff', fillOpacity: 1, interactive: false,
    }).addTo(leaflet);
    map.leaflet = leaflet;
    map.route = route;
  }

  // The position at time t, between the fixes around it.
  function positionAt(t) {
    const route = map.route;
    const ms = t * 1000;
    if (ms <= route[0].t) return [route[0].lat, route[0].lon];
    for (let i = 1; i < route.length; i++) {
      if (ms <= route[i].t) {
        const a = route[i - 1];
        const b = route[i];
        const k = b.t > a.t ? (ms - a.t) / (b.t - a.t) : 0;
        return [a.lat + (b.lat - a.lat) * k, a.lon + (b.lon - a.lon) * k];
      }
    }
    const last = route[route.length - 1];
    return [last.lat, last.lon];
  }

  function mapShow(t) {
    if (map.marker) map.marker.setLatLng(positionAt(t));
  }

  // ---- The speed chart ----------------------------------------------------------------------

  const chart = { plot: null, cursor: null };

  function makeChart() {
    const route = state.data.route;
    const box = $('chart');
    if (!route.length) {
      box.hidden = true;
      return;
    }
    const xs = route.map((f) => f.t / 1000);
    const ys = route.map((f) => f.speed);
    const options = {
      width: Math.max(200, box.clientWidth),
      height: 150,
      legend: { show: false },
      cursor: { drag: { x: false, y: false }, points: { show: false } },
      scales: { x: { time: false, range: [0, state.duration] } },
      axes: [{ label: 's' }, { label: 'km/h' }],
      series: [{}, { label: 'speed', stroke: '#c0392b', width: 2 }],
    };
    chart.plot = new uPlot(options, [xs, ys], box);
    chart.cursor = document.createElement('div');
    chart.cursor.className = 'chart-cursor';
    chart.plot.over.append(chart.cursor);
    chart.plot.over.addEventListener('click', (event) => {
      seek(Math.max(0, chart.plot.posToVal(event.offsetX, 'x')));
    });
    window.addEventListener('resize', () => {
      chart.plot.setSize({ width: Math.max(200, box.clientWidth), height: 150 });
    });
  }

  function chartShow(t) {
    if (chart.plot) chart.cursor.style.left = `${chart.plot.valToPos(t, 'x')}px`;
  }

  // ---- Capture, export, GPX ----------------------------------------------------------------------

  async function post(url, body) {
    const response = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const data = await response.json().catch(() => ({ error: response.statusText }));
    if (!response.ok || data.error) throw new Error(data.error || response.statusText);
    return data;
  }

  function showLink(target, data, text) {
    target.textContent = '';
    const a = document.createElement('a');
    a.href = data.url;
    a.download = data.name;
    a.textContent = text || data.name;
    target.append(a);
  }

  async function capture() {
    const result = $('capture-result');
    result.textContent = 'capturing...';
    const camera = Number($('capture-camera').value);
    try {
      const data = await post('/api/capture', { ...which, camera, at_ms: Math.round(clockNow() * 1000) });
      showLink(result, data);
    } catch (error) {
      result.textContent = `capture failed: ${error.message}`;
    }
  }

  function range() {
    const from = state.from === null ? 0 : state.from;
    const to = state.to === null ? state.duration : state.to;
    return { from_ms: Math.round(Math.min(from, to) * 1000), to_ms: Math.round(Math.max(from, to) * 1000) };
  }

  function markRange(which) {
    state[which] = clockNow();
    $(which === 'from' ? 'range-in' : 'range-out').textContent = timeText(state[which]);
  }

  async function exportAvi() {
    const result = $('export-result');
    const bar = $('export-progress');
    const cameras = [...document.querySelectorAll('#export-cameras input:checked')].map((c) => Number(c.value));
    if (!cameras.length) {
      result.textContent = 'choose at least one camera';
      return;
    }
    result.textContent = 'exporting...';
    bar.hidden = false;
    bar.value = 0;
    let job;
    try {
      const container = $('export-container').value;
      const overlay = $('export-overlay').checked;
      job = await post('/api/export', { ...which, cameras, container, overlay, ...range() });
    } catch (error) {
      result.textContent = `export failed: ${error.message}`;
      bar.hidden = true;
      return;
    }
    const events = new EventSource(`/api/export/${encodeURIComponent(job.id)}/events`);
    events.onmessage = (message) => {
      const data = JSON.parse(message.data);
      bar.value = data.progress;
      if (!data.done) return;
      events.close();
      bar.hidden = true;
      if (data.error) result.textContent = `export failed: ${data.error}`;
      else showLink(result, data);
    };
    events.onerror = () => {
      if (events.readyState === EventSource.CLOSED) return;
      events.close();
      result.textContent = 'export: the connection to the server was lost';
    };
  }

  async function exportGpx() {
    const result = $('export-result');
    try {
      showLink(result, await post('/api/gpx', { ...which, ...range() }));
    } catch (error) {
      result.textContent = `GPX failed: ${error.message}`;
    }
  }

  function makeTools() {
    const select = $('capture-camera');
    const boxes = $('export-cameras');
    for (const camera of state.data.cameras) {
      const option = document.createElement('option');
      option.value = String(camera);
      option.textContent = String(camera);
      select.append(option);
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.value = String(camera);
      box.checked = true;
      label.append(box, ` camera ${camera}`);
      boxes.append(label);
    }
    $('gpx').disabled = !state.data.route.length;
    $('capture').addEventListener('click', capture);
    $('mark-in').addEventListener('click', () => markRange('from'));
    $('mark-out').addEventListener('click', () => markRange('to'));
    $('export').addEventListener('click', exportAvi);
    $('gpx').addEventListener('click', exportGpx);
  }

  // ---- Controls and keys -----------------------------------------------------------------------

  function makeControls() {
    const line = $('timeline');
    line.max = String(Math.round(state.duration * 1000));
    line.addEventListener('input', () => seek(Number(line.value) / 1000));
    $('play').addEventListener('click', () => (state.playing ? pause() : play()));
    $('back').addEventListener('click', () => stepBack());
    $('forward').addEventListener('click', () => step(1));
    $('rate').addEventListener('change', () => setRate(Number($('rate').value)));
    document.addEventListener('keydown', onKey);
  }

  // The keys of `trimel play`: space, arrows (Shift: a second), + and -, Home, s.
  function onKey(event) {
    if (event.target.closest('input[type=checkbox], select, button') && event.key === ' ') return;
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const actions = {
      ' ': () => (state.playing ? pause() : play()),
      ArrowRight: () => (event.shiftKey ? (pause(), seek(clockNow() + 1)) : step(1)),
      ArrowLeft: () => (event.shiftKey ? (pause(), seek(clockNow() - 1)) : stepBack()),
      '+': () => stepRate(1),
      '=': () => stepRate(1),
      '-': () => stepRate(-1),
      Home: () => seek(0),
      s: () => capture(),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  }

  // ---- Start -----------------------------------------------------------------------------------

  async function start() {
    let data;
    try {
      const response = await fetch('/api/recording?' + new URLSearchParams(which));
      data = await response.json();
      if (!response.ok || data.error) throw new Error(data.error || response.statusText);
    } catch (error) {
      notice(`This recording cannot be read: ${error.message}`);
      return;
    }
    state.data = data;
    state.duration = data.duration_ms / 1000;
    // A browser that says it cannot play H.265 is not sent it: the page offers H.264 instead.
    const playable = data.codec !== 'h265' ||
      document.createElement('video').canPlayType('video/mp4; codecs="hvc1.1.6.L93.B0"') !== '';
    if (playable) makeVideos();
    else offerTranscode('This recording is H.265, which this browser cannot play.');
    makeControls();
    makeMap();
    makeChart();
    makeTools();
    viewer.dataset.ready = '1';
    window.requestAnimationFrame(tick);
    if (new URLSearchParams(window.location.search).get('play') === '1') play();
  }

  // For tests and the browser's console: the clock and the route as the page holds them.
  window.trimel = {
    now: clockNow,
    seek,
    play,
    pause,
    stepBack,
    playing: () => state.playing,
    times: () => state.videos.map((v) => v.currentTime + offset(v)),
    chartX: (t) => chart.plot.valToPos(t, 'x'),
    route: () => (state.data ? state.data.route : []),
    fixPoint: (i) => {
      const f = state.data.route[i];
      const p = map.leaflet.latLngToContainerPoint([f.lat, f.lon]);
      return { x: p.x, y: p.y };
    },
  };

  start();
})();
