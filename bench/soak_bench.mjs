// Memory over a long run of pages and playing: the program, signed in on the
// stand-in, goes round the home page, two titles and the search page, then
// plays the next episode for 10 s, over and over; USS of all its processes is
// taken after every round. The reference is the bare page (bare_player.py,
// default settings) playing episode after episode for as long. Each prints
// its USS over the first and the last fifth of the run and their ratio, the
// growth (goal: the program's not above the bare page's).
//
//   node bench/soak_bench.mjs <program built for the stand-in> [minutes]
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { passwordSignIn, STORE_LOOKUP, storeDispatch, storeState, waitHome } from '../tests/e2e/client.mjs'
import { catalogue } from '../tests/standin/routes/catalogue.mjs'
import { sampleEpisodes } from '../tests/standin/routes/streams.mjs'
import { ANIME, bareMaster, bareRun } from './bare_side.mjs'
import { memoryKiB } from './memory.mjs'
import { LEAVE, PAGES } from './pages.mjs'

const [program, minutesText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/soak_bench.mjs <program> [minutes]')
  process.exit(2)
}
const RUN_MS = Number(minutesText ?? 30) * 60_000
const PLAY_MS = 10_000
const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const MiB = (kib) => fmt(kib / 1024, 0)

const SHOWN = `const done = arguments[arguments.length - 1];
  const [page, props, selector, min] = arguments;
  ${STORE_LOOKUP}
  if (props) store.dispatch({ type: 'common/setPageProps', payload: props });
  store.dispatch({ type: 'common/setPage', payload: { page } });
  const poll = () => (store.getState().common.common.currentPage === page && document.querySelectorAll(selector).length >= min ? done(true) : requestAnimationFrame(poll));
  requestAnimationFrame(poll);
  setTimeout(() => done(false), 60000);`

const PLAYING = `const done = arguments[arguments.length - 1];
  const poll = () => {
    const video = document.querySelector('video.video_container_video');
    if (video && video.readyState >= 2 && !video.paused) done(true);
    else setTimeout(poll, 100);
  };
  poll();
  setTimeout(() => done(false), 60000);`

/** USS over the first and the last fifth of the run, KiB, and the ratio. */
function growth(points) {
  const fifth = RUN_MS / 5
  const mean = (list) => list.reduce((sum, p) => sum + p.uss, 0) / list.length
  // A window that holds no sample takes the one nearest to it.
  const first = mean(points.filter((p) => p.at <= Math.max(fifth, points[0].at)))
  const last = mean(points.filter((p) => p.at >= Math.min(RUN_MS - fifth, points.at(-1).at)))
  return { first, last, ratio: last / first, samples: points.length }
}

async function programRun(display, standin) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  try {
    const session = app.session
    await passwordSignIn(session)
    await waitHome(session)
    const anime = catalogue(standin.hosts.media.origin).find((a) => a.id === ANIME)
    const episodes = sampleEpisodes(ANIME, standin.hosts.media.origin)
    const points = []
    const t0 = performance.now()
    for (let round = 0; performance.now() - t0 < RUN_MS; round++) {
      for (const page of PAGES) {
        await session.executeAsync(LEAVE)
        if (!(await session.executeAsync(SHOWN, [page.page, page.props ?? null, page.selector, page.min]))) throw new Error(`${page.name} never showed its content`)
      }
      const episode = episodes[round % episodes.length]
      await storeDispatch(session, 'common/setCurrentAnime', anime)
      await storeDispatch(session, 'common/setPageProps', { id: ANIME, watch_save: { animeId: ANIME, episode: episode.number, time: 0 } })
      await storeDispatch(session, 'common/setPage', { page: 'player' })
      await waitFor(async () => (await storeState(session)).common.common.currentPage === 'player', { what: 'the player page', timeoutMs: 30_000 })
      if (!(await session.executeAsync(PLAYING))) throw new Error(`episode ${episode.number} never played`)
      await sleep(PLAY_MS)
      points.push({ at: performance.now() - t0, ...memoryKiB(app.pid) })
    }
    return points
  } finally {
    await app.close()
    profile.remove()
  }
}

async function bareSide(display, standin) {
  // One stream takes its 10 s of playing and a few seconds to start.
  const streams = Array.from({ length: Math.ceil(RUN_MS / PLAY_MS) }, (_, i) => bareMaster(standin, i % 10))
  const points = []
  const t0 = performance.now()
  let child
  const run = bareRun(display, streams, {
    seconds: PLAY_MS / 1000,
    onSettled: (_n, pid) => {
      child = pid
      points.push({ at: performance.now() - t0, ...memoryKiB(pid) })
    },
  }).catch(() => undefined)
  while (performance.now() - t0 < RUN_MS && points.length < streams.length) await sleep(1000)
  try {
    if (child) process.kill(child)
  } catch {
    // ended already
  }
  await run
  return points.filter((p) => p.at <= RUN_MS)
}

const display = await Display.start()
const standin = await startBuiltStandin()
try {
  await standin.streams.prepare()
  const sides = { program: await programRun(display, standin), 'bare page': await bareSide(display, standin) }
  console.log(`memory over ${fmt(RUN_MS / 60_000, 0)} min, USS of all processes (MiB), mean of the first fifth / the last fifth:`)
  const figures = {}
  for (const [name, points] of Object.entries(sides)) {
    figures[name] = growth(points)
    const { first, last, ratio, samples } = figures[name]
    console.log(`  ${name.padEnd(10)} ${MiB(first)} / ${MiB(last)}  growth ${fmt(ratio)}  (${samples} samples: ${points.map((p) => MiB(p.uss)).join(' ')})`)
  }
  console.log(`  program growth / bare page growth: ${fmt(figures.program.ratio / figures['bare page'].ratio)} (goal <= 1)`)
} finally {
  await standin.stop()
  await display.stop()
}
