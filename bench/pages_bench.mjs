// Page switches: from the end of the navigation's 500 ms loading step to the
// frame after the one in which the page's content is there, for the home
// page, a title of 1,100 episodes, a short one and the search page, against the same DOM
// inserted as static markup in the same window (the engine's floor). Each
// turn goes through the settings page first; the first visit of a title is
// printed apart from the repeat visits, which its caches can serve. A title
// page is timed twice: to its first row, and complete (rows, the loading
// notice gone, the title's name). With a profile named (PAGES_PROFILE, one of
// profiles.mjs), the cache folder holds that history before the start.
//
//   VELMORA_BIN=<program> node bench/pages_bench.mjs <program built for the stand-in> [turns]
import { join, resolve } from 'node:path'
import { sleep } from '../tests/e2e/harness.mjs'
import { STORE_LOOKUP } from '../tests/e2e/client.mjs'
import { FRAMES, LEAVE, PAGES, STATIC, withSignedIn } from './pages.mjs'
import { writeProfile } from './profiles.mjs'

const [program, turnsText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/pages_bench.mjs <program> [turns]')
  process.exit(2)
}
// The signed-in start of the tests' client opens the program VELMORA_BIN names.
if (resolve(process.env.VELMORA_BIN ?? '') !== resolve(program)) {
  console.error('pages_bench: VELMORA_BIN must name the program as well')
  process.exit(2)
}
const TURNS = Number(turnsText ?? 5)
const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const sorted = (values) => [...values].sort((a, b) => a - b)
const median = (values) => sorted(values)[Math.floor(values.length / 2)]
const spread = (values) => `${fmt(median(values), 2)} [${fmt(sorted(values)[0], 2)}..${fmt(sorted(values).at(-1), 2)}]`

/** Preflights among the API requests of a visit, and for each the time to the request it cleared. */
function preflightsIn(entries) {
  const api = entries.filter((e) => e.host.startsWith('api'))
  const gaps = []
  api.forEach((entry, at) => {
    if (entry.method !== 'OPTIONS') return
    const request = api.slice(at + 1).find((later) => later.method !== 'OPTIONS' && later.url === entry.url && later.host === entry.host)
    if (request) gaps.push(request.time - entry.time)
  })
  return { count: api.filter((e) => e.method === 'OPTIONS').length, requests: api.filter((e) => e.method !== 'OPTIONS').length, gaps }
}

const SWITCH = `const done = arguments[arguments.length - 1];
  const [page, props, selector, min, complete] = arguments;
  ${STORE_LOOKUP}
  ${FRAMES}
  let stepEnd = 0;
  let content;
  const unsubscribe = store.subscribe(() => {
    if (!stepEnd && store.getState().common.common.currentPage === page) stepEnd = performance.now();
  });
  if (props) store.dispatch({ type: 'common/setPageProps', payload: props });
  store.dispatch({ type: 'common/setPage', payload: { page } });
  const isComplete = () => !complete || (![...document.querySelectorAll('.loader_text')].some((e) => e.textContent === complete.absentText) &&
    Boolean(document.querySelector(complete.textSelector)?.textContent));
  const poll = () => {
    if (stepEnd && !content && document.querySelectorAll(selector).length >= min) {
      content = true;
      frames(1, () => (content = { ms: performance.now() - stepEnd, markup: document.getElementById('root').innerHTML }));
    }
    if (content && isComplete()) {
      unsubscribe();
      const wait = () => (content === true ? requestAnimationFrame(wait) :
        frames(1, () => done({ ...content, completeMs: performance.now() - stepEnd, completeMarkup: document.getElementById('root').innerHTML })));
      wait();
    } else requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
  setTimeout(() => done({ error: 'the page never showed its content' }), 60000);`

const PROFILE = process.env.PAGES_PROFILE
let profileBytes = 0
const prepare = PROFILE ? (profile) => (profileBytes = writeProfile(join(profile.dataHome, 'net.velmora.papp', 'cache'), PROFILE)) : undefined

await withSignedIn(async (signedIn) => {
  const { session } = signedIn
  const figures = Object.fromEntries(PAGES.map((p) => [p.name, []]))
  const { log } = signedIn.standin
  const preflights = Object.fromEntries(PAGES.map((p) => [p.name, []]))
  for (let turn = 0; turn < TURNS; turn++) {
    for (const page of PAGES) {
      await session.executeAsync(LEAVE)
      const logFrom = log.length
      const drawn = await session.executeAsync(SWITCH, [page.page, page.props ?? null, page.selector, page.min, page.complete ?? null])
      if (drawn.error) throw new Error(`${page.name}: ${drawn.error}`)
      await session.executeAsync(LEAVE)
      await sleep(300)
      const floor = await session.executeAsync(STATIC, [drawn.markup])
      let complete
      if (page.complete) {
        await sleep(300)
        complete = { program: drawn.completeMs, floor: (await session.executeAsync(STATIC, [drawn.completeMarkup])).ms }
      }
      figures[page.name].push({ program: drawn.ms, floor: floor.ms, complete })
      preflights[page.name].push(preflightsIn(log.slice(logFrom)))
    }
  }
  if (PROFILE) console.log(`cache profile ${PROFILE}: ${fmt(profileBytes / 1048576, 1)} MiB of cache files`)
  console.log(`page switch${PROFILE ? ` (cache profile: ${PROFILE})` : ''}, end of the loading step -> the frame after the content is there (${TURNS} turns; ratio against the same DOM as static markup, median [min..max]):`)
  for (const [name, turns] of Object.entries(figures)) {
    const [first, ...repeats] = turns
    console.log(`  ${name.padEnd(26)} first visit ${fmt(first.program)} ms (floor ${fmt(first.floor)} ms); repeat visits ${fmt(median(repeats.map((t) => t.program)))} ms, floor ${fmt(median(repeats.map((t) => t.floor)))} ms, ratio ${spread(repeats.map((t) => t.program / t.floor))} (goal <= 1.5)`)
    if (!first.complete) continue
    const complete = repeats.map((t) => t.complete)
    console.log(`  ${(name + ', complete').padEnd(26)} first visit ${fmt(first.complete.program)} ms (floor ${fmt(first.complete.floor)} ms); repeat visits ${fmt(median(complete.map((t) => t.program)))} ms, floor ${fmt(median(complete.map((t) => t.floor)))} ms, ratio ${spread(complete.map((t) => t.program / t.floor))} (goal <= 1.5)`)
  }
  // The stand-in allows a preflight to be kept 600 s, so only the first visit
  // of an address sends one; a distant host costs one round trip more for each.
  console.log('CORS preflights of the API requests (the server\'s clock: from the preflight to its request on loopback, median [min..max]):')
  for (const [name, turns] of Object.entries(preflights)) {
    const [first, ...repeats] = turns
    const gaps = first.gaps
    console.log(`  ${name.padEnd(26)} first visit ${first.count} of ${first.requests} requests, ${gaps.length ? `${fmt(median(gaps))} ms [${fmt(sorted(gaps)[0])}..${fmt(sorted(gaps).at(-1))}]` : 'none'}; repeat visits ${repeats.reduce((n, t) => n + t.count, 0)} of ${repeats.reduce((n, t) => n + t.requests, 0)}`)
  }
}, { prepare })
