// A title opened as a viewer opens it: from the press on its card on the home
// page (its release, where the card's click opens the page) to the frame after
// the one in which the page is complete (its rows, the loading notice gone,
// the title's name), less the navigation's fixed 500 ms loading step, against
// the same DOM inserted as static markup. The API hosts sit behind a proxy on
// loopback (delay_proxy.mjs); the runs take turns
// without delay and with a 40 ms round trip, so the difference of the two, in
// round trips, is what the distance costs a first and a repeat visit. The
// stand-in's log and the proxy's connections say which requests and
// handshakes those round trips are.
//
//   VELMORA_BIN=<program> node bench/title_visit_bench.mjs <program built for the stand-in> [visits of a title per run] [runs a side]
import { readFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { resolve } from 'node:path'
import { SETTINGS_FILE } from '../tests/e2e/builtStandin.mjs'
import { pointerPress, STORE_LOOKUP } from '../tests/e2e/client.mjs'
import { sleep, waitFor } from '../tests/e2e/harness.mjs'
import { portsFromSettings, startStandin } from '../tests/standin/server.mjs'
import { startDelayProxy } from './delay_proxy.mjs'
import { STATIC, withSignedIn } from './pages.mjs'
import { median, sorted, spread } from './stats.mjs'

const [program, visitsText, runsText] = process.argv.slice(2)
if (!program || resolve(process.env.VELMORA_BIN ?? '') !== resolve(program)) {
  console.error('usage: VELMORA_BIN=<program> node bench/title_visit_bench.mjs <program> [visits] [runs]')
  process.exit(2)
}
const VISITS = Math.max(2, Number(visitsText ?? 6))
const RUNS = Math.max(1, Number(runsText ?? 2))
const ROUND_TRIP_MS = 40
// The navigation's loading step (features/navigation/LoadingPage.tsx): a wait by design, not work.
const LOADING_STEP_MS = 500
const TITLES = [
  { name: 'title 8 (1,100 episodes)', id: 8, card: 'Ван-Пис' },
  { name: 'title 2 (short)', id: 2, card: 'Врата Штейна' },
]
const API = ['api1', 'api2', 'api3', 'api4']

const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')

/** The stand-in on ports of its own, its API hosts behind the delaying proxy on the ports the build names. */
async function proxiedStandin() {
  const ports = portsFromSettings(JSON.parse(readFileSync(SETTINGS_FILE, 'utf8')))
  const behind = { ...ports }
  for (const name of API) behind[name] = ports[name] + 100
  const standin = await startStandin({ ports: behind })
  const proxy = await startDelayProxy(API.map((name) => ({ listen: ports[name], target: behind[name] })))
  const stop = standin.stop
  standin.stop = async () => {
    await proxy.stop()
    await stop()
  }
  standin.proxy = proxy
  return standin
}

const HOME = `const done = arguments[arguments.length - 1];
  ${STORE_LOOKUP}
  store.dispatch({ type: 'common/setPage', payload: { page: 'index' } });
  const poll = () => (store.getState().common.common.currentPage === 'index' && document.querySelectorAll('.index-block-content-element-info-title').length >= 5
    ? done() : requestAnimationFrame(poll));
  poll();`

// Watches the next press and the page it opens, until the page is complete and
// its requests have had time to end.
const WATCH = `${STORE_LOOKUP}
  const [rows, absentText, titleSelector, quietMs] = arguments;
  performance.clearResourceTimings();
  const page = () => store.getState().common.common.currentPage;
  window.__visit = new Promise((resolve) => {
    const v = {};
    // The card opens the page on the release (its click). Between the pointer's
    // down and up lie WebDriver's round trips, a hold no viewer's press has the
    // program wait for: the visit is timed from the release.
    addEventListener('pointerdown', () => { v.down = performance.now(); }, { capture: true, once: true });
    addEventListener('pointerup', () => { v.press = performance.now(); v.pressWall = Date.now(); }, { capture: true, once: true });
    const unsubscribe = store.subscribe(() => {
      if (v.press !== undefined && v.step === undefined && page() === 'anime') v.step = performance.now();
    });
    const complete = () => page() === 'anime' && document.querySelector(rows) &&
      ![...document.querySelectorAll('.loader_text')].some((e) => e.textContent === absentText) &&
      Boolean(document.querySelector(titleSelector)?.textContent);
    const poll = () => {
      if (v.press !== undefined && v.firstRow === undefined && page() === 'anime' && document.querySelector(rows)) {
        v.firstRow = 0;
        requestAnimationFrame(() => (v.firstRow = performance.now()));
      }
      if (v.press === undefined || !complete()) return requestAnimationFrame(poll);
      unsubscribe();
      requestAnimationFrame(() => {
        v.complete = performance.now();
        v.markup = document.getElementById('root').innerHTML;
        setTimeout(() => {
          v.requests = performance.getEntriesByType('resource')
            .filter((e) => e.startTime >= v.press && /^https:/.test(e.name) && !/\\.(png|jpg|woff2?)/.test(e.name))
            .map((e) => ({ name: e.name.replace(/^https?:\\/\\/[^/]+/, ''), start: e.startTime - v.press, end: e.responseEnd - v.press }));
          resolve(v);
        }, quietMs);
      });
    };
    requestAnimationFrame(poll);
  });`

const ROWS = '.immersive-list-anime-page-episodes-scroll [style*="translateY"]'

/** The card of the title on the home page, brought into view. */
async function findCard(session, text) {
  const found = await session.execute(`const cards = [...document.querySelectorAll('.index-block-content-element-info-title')].filter((e) => e.textContent === arguments[0]);
    const inView = (e) => { const r = e.getBoundingClientRect(); return r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight; };
    const card = cards.find(inView) ?? cards[0];
    if (card && !inView(card)) card.scrollIntoView({ block: 'center', inline: 'center' });
    return card ?? null`, [text])
  return found ? Object.values(found)[0] : null
}

async function visit(signedIn, title) {
  const { session, standin } = signedIn
  await session.executeAsync(HOME)
  // Home's own requests end before the press.
  await sleep(1000)
  await session.execute(WATCH, [ROWS, 'Эпизоды еще загружаются...', '.title-content-title', 1500])
  await pointerPress(session, () => findCard(session, title.card))
  const v = await session.executeAsync('const done = arguments[arguments.length - 1]; window.__visit.then(done)')
  await sleep(300)
  const floor = (await session.executeAsync(STATIC, [v.markup])).ms
  const from = v.pressWall - 5
  const till = v.pressWall + (v.complete - v.press) + 1500
  const logged = standin.log.filter((e) => API.includes(e.host) && e.time >= from && e.time <= till)
  const connections = standin.proxy.connections.filter((c) => c.time >= from && c.time <= till).length
  return {
    step: v.step - v.press,
    held: v.press - v.down,
    firstRow: v.firstRow - v.press,
    complete: v.complete - v.press,
    lastAnswer: Math.max(0, ...v.requests.map((r) => r.end)),
    floor,
    requests: v.requests,
    preflights: logged.filter((e) => e.method === 'OPTIONS').map((e) => e.url),
    // The headers that made the engine ask: what the peer must receive, or what the program could drop.
    askedFor: [...new Set(logged.filter((e) => e.method === 'OPTIONS').map((e) => e.headers['access-control-request-headers'] ?? ''))],
    sent: logged.filter((e) => e.method !== 'OPTIONS').map((e) => ({ url: e.url, at: e.time - v.pressWall })),
    arrived: logged.map((e) => `${e.method === 'OPTIONS' ? 'preflight ' : ''}${e.url.replace(/^\/res\.mirror\//, '')} ${e.time - v.pressWall}`),
    opened: standin.proxy.connections.filter((c) => c.time >= from && c.time <= till).map((c) => c.time - v.pressWall),
    connections,
  }
}

// runs[side][title] = [[visit 1, visit 2, ...] per run]
const sides = { plain: 0, delayed: ROUND_TRIP_MS / 2 }
const runs = { plain: {}, delayed: {} }
const loadBefore = loadavg()[0]
for (let run = 0; run < RUNS; run++) {
  for (const side of run % 2 ? ['delayed', 'plain'] : ['plain', 'delayed']) {
    await withSignedIn(async (signedIn) => {
      // The start and sign-in go undelayed; the visits from home pay the distance.
      signedIn.standin.proxy.setDelay(sides[side])
      const visits = Object.fromEntries(TITLES.map((t) => [t.name, []]))
      for (let at = 0; at < VISITS; at++) {
        for (const title of TITLES) visits[title.name].push(await visit(signedIn, title))
      }
      for (const title of TITLES) (runs[side][title.name] ??= []).push(visits[title.name])
    }, { standin: proxiedStandin })
  }
}

const firsts = (side, name) => runs[side][name].map((visits) => visits[0])
const repeats = (side, name) => runs[side][name].flatMap((visits) => visits.slice(1))
const own = (v) => v.complete - LOADING_STEP_MS

// Wall-clock figures move with the machine's load; it is printed beside them.
console.log(`load average (1 min) ${fmt(loadBefore, 1)} at the start, ${fmt(loadavg()[0], 1)} at the end`)
console.log(`the pointer held down by WebDriver before the release, left out: ${spread(Object.values(runs).flatMap((byTitle) => Object.values(byTitle).flat(2)).map((v) => v.held), 0)} ms`)
console.log(`title page opened from its card on home, the release of the press -> the frame after the page is complete, less the ${LOADING_STEP_MS} ms loading step (${RUNS} runs a side, ${VISITS} visits a title per run; ratio against the same DOM as static markup, median [min..max]):`)
for (const side of Object.keys(sides)) {
  for (const { name } of TITLES) {
    for (const [kind, list] of [['first visit', firsts(side, name)], ['repeat visits', repeats(side, name)]]) {
      console.log(`  ${side.padEnd(7)} ${name.padEnd(26)} ${kind.padEnd(13)} ${fmt(median(list.map(own)))} ms (first row ${fmt(median(list.map((v) => v.firstRow - LOADING_STEP_MS)))}, step ended ${fmt(median(list.map((v) => v.step - LOADING_STEP_MS)))} ms late), floor ${fmt(median(list.map((v) => v.floor)))} ms, ratio ${spread(list.map((v) => own(v) / v.floor))}${side === 'plain' ? ' (goal <= 1.5)' : ''}`)
    }
  }
}

console.log(`round trips the distance adds (${ROUND_TRIP_MS} ms round trip, delayed median less plain median, over ${ROUND_TRIP_MS} ms):`)
for (const { name } of TITLES) {
  for (const [kind, pick] of [['first visit', firsts], ['repeat visits', repeats]]) {
    const delayed = pick('delayed', name)
    const plain = pick('plain', name)
    const trips = (of) => fmt((median(delayed.map(of)) - median(plain.map(of))) / ROUND_TRIP_MS, 1)
    // Started by the page (the engine's clock) after the step: the round trips it could have spent inside the step.
    const late = delayed.map((v) => v.requests.filter((r) => r.start > v.step).length)
    const arrivedLate = delayed.map((v) => v.sent.filter((s) => s.at > v.step).length)
    console.log(`  ${name.padEnd(26)} ${kind.padEnd(13)} page complete ${trips((v) => v.complete)}, last answer ${trips((v) => v.lastAnswer)} (${fmt(median(delayed.map((v) => v.lastAnswer)))} ms after the press); ` +
      `a visit: ${median(delayed.map((v) => v.sent.length))} requests, ${median(delayed.map((v) => v.preflights.length))} preflights, ${median(delayed.map((v) => v.connections))} new connections, ${median(late)} started after the step ended (${median(arrivedLate)} reached the stand-in after it)`)
  }
}
// One visit of each kind laid out, so each round trip can be named: the
// engine's timing of each request, and what reached the stand-in when (its clock).
for (const side of Object.keys(sides)) {
  for (const { name } of TITLES) {
    for (const [kind, v] of [['first visit', firsts(side, name)[0]], ['visit 2', repeats(side, name)[0]]]) {
      console.log(`  ${side} ${name}, ${kind}: step ended ${fmt(v.step)} ms, complete ${fmt(v.complete)} ms after the press; connections opened at ${v.opened.join(', ') || 'none'} ms; preflights asked for the headers ${v.askedFor.join(' / ') || '-'}`)
      for (const r of v.requests) console.log(`    ${fmt(r.start).padStart(5)} -> ${fmt(r.end).padStart(5)} ms  ${r.name}`)
      console.log(`    at the stand-in: ${v.arrived.join('; ')}`)
    }
  }
}
