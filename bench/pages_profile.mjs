// Where a page switch's time goes: the API requests as the engine timed them,
// the page's JSON parses and stringifies (a cache file's parse comes right
// after its read is answered; the bridge itself cannot be wrapped), store
// updates, the switch's own render, the page's handling of each answer, DOM
// changes, the first frames, the long frames and the moment the content is
// there, each from the end of the loading step, for a first and a repeat visit.
// The cache worker's messages are timed too: a "load" posted with a file's
// text follows that file's read, a "text" answer comes before its write, so a
// long frame beside them and nothing of the page's own is the bridge carrying
// the file. Each long frame is printed at the end with what overlapped it.
// PROFILE_WATCH_MS (1500 unless set) is how long the content is watched after
// it is there; PAGES_PROFILE names a cache profile of profiles.mjs.
//
//   VELMORA_BIN=<program> node bench/pages_profile.mjs <program built for the stand-in> [visits of each page]
import { join, resolve } from 'node:path'
import { STORE_LOOKUP } from '../tests/e2e/client.mjs'
import { LEAVE, PAGES, withSignedIn } from './pages.mjs'
import { writeProfile } from './profiles.mjs'
import { TIME_WORKER } from './worker_timing.mjs'

const [program, turnsText] = process.argv.slice(2)
const WATCH_MS = Number(process.env.PROFILE_WATCH_MS ?? 1500)
const VISITS = ['first visit', ...Array.from({ length: Number(turnsText ?? 2) - 1 }, (_, i) => `visit ${i + 2}`)]
if (!program || resolve(process.env.VELMORA_BIN ?? '') !== resolve(program)) {
  console.error('usage: VELMORA_BIN=<program> node bench/pages_profile.mjs <program>')
  process.exit(2)
}

// Wraps what the page calls, once per page load; each record carries its start
// and end on the page's clock.
const INSTRUMENT = `${STORE_LOOKUP}
  if (!window.__profile) {
    const records = [];
    window.__profile = { records, store };
    for (const name of ['parse', 'stringify']) {
      const original = JSON[name];
      JSON[name] = function (...args) {
        const t0 = performance.now();
        const value = original.apply(JSON, args);
        const t1 = performance.now();
        const size = name === 'parse' ? String(args[0]).length : (value?.length ?? 0);
        if (size > 2000 || t1 - t0 >= 1) records.push({ kind: 'json.' + name, what: size + ' chars', t0, t1 });
        return value;
      };
    }
    // An answer's handling: from the engine's readyState 4 (before the
    // client's own handler) to the end of its loadend, whose microtasks (the
    // client's promise chain, and what the page does there at once) ran before it.
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (...args) {
      const what = String(args[1]).replace(/^https?:\\/\\/[^/]+/, '').slice(0, 60);
      let t0 = 0;
      this.addEventListener('readystatechange', () => {
        if (this.readyState === 4) t0 = performance.now();
      });
      const send = this.send;
      this.send = (...body) => {
        this.addEventListener('loadend', () => records.push({ kind: 'answer handled', what, t0, t1: performance.now() }));
        const sent = performance.now();
        const result = send.apply(this, body);
        records.push({ kind: 'request sent', what, t0: sent, t1: performance.now() });
        return result;
      };
      return open.apply(this, args);
    };
    // Each commit of React changes the DOM; the observer runs after its task's work.
    new MutationObserver((changes) => {
      const t = performance.now();
      records.push({ kind: 'dom changed', what: changes.length + ' changes', t0: t, t1: t });
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    ${TIME_WORKER('records')}
    const dispatch = store.dispatch;
    store.dispatch = (action) => {
      const t0 = performance.now();
      const result = dispatch(action);
      records.push({ kind: 'dispatch', what: typeof action === 'function' ? 'thunk' : action.type, t0, t1: performance.now() });
      return result;
    };
  }
  window.__profile.records.length = 0;
  performance.clearResourceTimings();
  performance.setResourceTimingBufferSize(1000);`

const PROFILE = `const done = arguments[arguments.length - 1];
  const [page, props, selector, min, watchMs] = arguments;
  const { records, store } = window.__profile;
  let stepEnd = 0;
  let drawn = 0;
  let last = performance.now();
  const unsubscribe = store.subscribe(() => {
    if (stepEnd || store.getState().common.common.currentPage !== page) return;
    stepEnd = performance.now();
    // Queued after React's own microtask for the switch: the end of its render, commit and effects.
    queueMicrotask(() => records.push({ kind: 'switch rendered', what: '', t0: stepEnd, t1: performance.now() }));
  });
  let frames = 0;
  const frame = () => {
    const now = performance.now();
    if (stepEnd && frames++ < 8) records.push({ kind: 'frame', what: '', t0: now, t1: now });
    if (now - last > 34) records.push({ kind: 'long frame', what: (now - last).toFixed(0) + ' ms', t0: last, t1: now });
    last = now;
    if (stepEnd && !drawn && document.querySelectorAll(selector).length >= min) {
      drawn = now;
      records.push({ kind: 'content there', what: document.querySelectorAll(selector).length + ' elements', t0: now, t1: now });
    }
    if (drawn && now - drawn > watchMs) {
      unsubscribe();
      const resources = performance.getEntriesByType('resource').map((r) => ({
        kind: 'request', what: r.name.replace(/^https?:\\/\\/[^/]+/, '').slice(0, 70), t0: r.startTime, t1: r.responseEnd,
      }));
      const all = [...records, ...resources].filter((r) => r.t1 >= stepEnd - 600).map((r) => ({ ...r, t0: r.t0 - stepEnd, t1: r.t1 - stepEnd }));
      all.sort((a, b) => a.t0 - b.t0);
      done({ drawn: drawn - stepEnd, records: all });
    } else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  if (props) store.dispatch({ type: 'common/setPageProps', payload: props });
  store.dispatch({ type: 'common/setPage', payload: { page } });`

await withSignedIn(async (signedIn) => {
  const { session } = signedIn
  for (const visit of VISITS) {
    for (const page of PAGES) {
      await session.executeAsync(LEAVE)
      await session.execute(INSTRUMENT)
      const { drawn, records } = await session.executeAsync(PROFILE, [page.page, page.props ?? null, page.selector, page.min, WATCH_MS])
      console.log(`\n${page.name}, ${visit}: content drawn ${drawn.toFixed(0)} ms after the loading step`)
      const line = (r) => `${r.t0.toFixed(1).padStart(8)} .. ${r.t1.toFixed(1).padStart(8)}  ${(r.t1 - r.t0).toFixed(1).padStart(7)} ms  ${r.kind.padEnd(14)} ${r.what}`
      for (const r of records) console.log(`  ${line(r)}`)
      // What ran within each long frame (a frame is the gap before the rAF that ended it).
      const longFrames = records.filter((r) => r.kind === 'long frame')
      if (longFrames.length > 0) console.log(`  long frames of ${page.name}, ${visit}, with what overlapped them:`)
      for (const frame of longFrames) {
        console.log(`  ${line(frame)}`)
        for (const r of records) {
          if (r === frame || r.kind === 'long frame' || r.kind === 'frame' || r.t1 < frame.t0 || r.t0 > frame.t1) continue
          console.log(`      ${line(r)}`)
        }
      }
    }
  }
}, { prepare: process.env.PAGES_PROFILE ? (profile) => writeProfile(join(profile.dataHome, 'net.velmora.papp', 'cache'), process.env.PAGES_PROFILE) : undefined })
