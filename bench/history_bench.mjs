// What a viewer's history costs: the program started with the cache folder of
// 10, 100 or 1,000 titles seen, or with four files near the 16 MiB bound
// (profiles.mjs), visits title 8 and title 2 and goes back to home. For each:
// the longest frame in the 4 s after a title page is drawn, home's longest
// frame in its first 3 s, and USS of all its processes after the two visits
// and 15 s later on home. The profiles take turns, and every figure is set
// against the 10-title profile's of the same turn (goals: frames within 1.5x;
// USS on home at most the 10-title profile's plus twice the cache files' size).
//
//   VELMORA_BIN=<program> node bench/history_bench.mjs <program built for the stand-in> [turns]
import { join, resolve } from 'node:path'
import { Display, LONG_SCRIPT_MS, sleep } from '../tests/e2e/harness.mjs'
import { STORE_LOOKUP, startSignedIn } from '../tests/e2e/client.mjs'
import { byProcess, memoryKiB } from './memory.mjs'
import { LEAVE, PAGES } from './pages.mjs'
import { PROFILES, writeProfile } from './profiles.mjs'
import { median, sorted, spread } from './stats.mjs'

const [program, turnsText] = process.argv.slice(2)
if (!program || resolve(process.env.VELMORA_BIN ?? '') !== resolve(program)) {
  console.error('usage: VELMORA_BIN=<program> node bench/history_bench.mjs <program> [turns]')
  process.exit(2)
}
const TURNS = Number(turnsText ?? 3)
const TITLE_WATCH_MS = 4000
const HOME_WATCH_MS = 3000
const HOME_SETTLE_MS = 15_000
const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const MiB = (kib) => kib / 1024

// Switches to the page and, from the frame its content is there in, keeps the
// longest gap between two frames for `watchMs`.
const LONGEST_FRAME = `const done = arguments[arguments.length - 1];
  const [page, props, selector, min, watchMs] = arguments;
  ${STORE_LOOKUP}
  if (props) store.dispatch({ type: 'common/setPageProps', payload: props });
  store.dispatch({ type: 'common/setPage', payload: { page } });
  let from = 0, last = 0, longest = 0;
  const watch = (now) => {
    if (!from) {
      if (store.getState().common.common.currentPage === page && document.querySelectorAll(selector).length >= min) from = last = now;
    } else {
      longest = Math.max(longest, now - last);
      last = now;
      if (now - from >= watchMs) return done({ longest });
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
  setTimeout(() => done({ error: 'the page never showed its content' }), 60000);`

const page = (name) => PAGES.find((p) => p.name.startsWith(name))

async function visit(session, target, watchMs) {
  await session.executeAsync(LEAVE)
  const seen = await session.executeAsync(LONGEST_FRAME, [target.page, target.props ?? null, target.selector, target.min, watchMs])
  if (seen.error) throw new Error(`${target.name}: ${seen.error}`)
  return seen.longest
}

async function runProfile(display, name) {
  let bytes = 0
  const signedIn = await startSignedIn(display, { prepare: (profile) => (bytes = writeProfile(join(profile.dataHome, 'net.velmora.papp', 'cache'), name)) })
  try {
    const { session, app } = signedIn
    await session.setScriptTimeout(LONG_SCRIPT_MS)
    const titleFrames = [await visit(session, page('title 8'), TITLE_WATCH_MS), await visit(session, page('title 2'), TITLE_WATCH_MS)]
    const afterVisits = memoryKiB(app.pid).uss
    const homeFrame = await visit(session, page('home'), HOME_WATCH_MS)
    await sleep(HOME_SETTLE_MS - HOME_WATCH_MS)
    const onHome = memoryKiB(app.pid).uss
    // Which process keeps it: the shell's or the engine's.
    const homeByProcess = {}
    for (const row of byProcess(app.pid)) homeByProcess[row.name] = (homeByProcess[row.name] ?? 0) + row.uss
    return { bytes, titleFrame: Math.max(...titleFrames), homeFrame, afterVisits, onHome, homeByProcess }
  } finally {
    await signedIn.stop()
  }
}

const display = await Display.start()
try {
  const figures = Object.fromEntries(PROFILES.map((name) => [name, []]))
  for (let turn = 0; turn < TURNS; turn++) {
    // The order turns round every turn, so no profile always comes first.
    const order = PROFILES.map((_, i) => PROFILES[(i + turn) % PROFILES.length])
    const run = {}
    for (const name of order) run[name] = await runProfile(display, name)
    for (const name of PROFILES) figures[name].push({ ...run[name], fresh: run[PROFILES[0]] })
    const processes = (figure) => Object.entries(figure.homeByProcess).map(([name, kib]) => `${name} ${fmt(MiB(kib))}`).join(', ')
    console.log(`turn ${turn + 1}, USS on home by process (MiB): ${PROFILES.map((name) => `${name}: ${processes(run[name])}`).join('; ')}`)
    console.log(`turn ${turn + 1}: ${PROFILES.map((name) => `${name} title ${fmt(run[name].titleFrame)} ms, home ${fmt(run[name].homeFrame)} ms, USS ${fmt(MiB(run[name].afterVisits))} / ${fmt(MiB(run[name].onHome))} MiB`).join('; ')}`)
  }
  console.log(`a viewer's history (${TURNS} turns; medians, ratios against the ${PROFILES[0]} profile of the same turn [min..max]):`)
  for (const name of PROFILES) {
    const turns = figures[name]
    const cacheMiB = MiB(median(turns.map((t) => t.bytes)) / 1024)
    const budget = turns.map((t) => t.onHome / (t.fresh.onHome + 2 * (t.bytes / 1024)))
    console.log(`  ${name.padEnd(18)} ${fmt(cacheMiB, 1)} MiB of cache: longest frame after a title draw ${fmt(median(turns.map((t) => t.titleFrame)))} ms, ${spread(turns.map((t) => t.titleFrame / t.fresh.titleFrame))}x (goal <= 1.5); ` +
      `home ${fmt(median(turns.map((t) => t.homeFrame)))} ms, ${spread(turns.map((t) => t.homeFrame / t.fresh.homeFrame))}x (goal <= 1.5); ` +
      `USS after the visits ${fmt(MiB(median(turns.map((t) => t.afterVisits))))} MiB, on home 15 s later ${fmt(MiB(median(turns.map((t) => t.onHome))))} MiB, ` +
      `against the fresh level plus twice the cache ${spread(budget)} (goal <= 1)`)
  }
} finally {
  await display.stop()
}
