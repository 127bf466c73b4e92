// The own player against a bare WebKitGTK page playing the same Auto stream
// with hls.js and the same settings (bench/bare_player.py):
// - time from choosing an episode to its first frame (the program also
//   gathers the episode's sources first; the bare page only starts the
//   stream);
// - the CPU share of all the program's processes (the program and its web
//   processes) in each of PLAYER_WINDOWS (3) windows of 10 s one after
//   another while playing, against the bare page's processes in the same
//   windows of its stream: the goal holds in every window.
// The sides take turns; each ratio is the median of the per-turn ratios.
//
//   node bench/player_bench.mjs <program built for the stand-in> [runs]
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { passwordSignIn, STORE_LOOKUP, storeDispatch, storeState, waitHome } from '../tests/e2e/client.mjs'
import { keys } from '../tests/e2e/webdriver.mjs'
import { catalogue } from '../tests/standin/routes/catalogue.mjs'
import { sampleEpisodes } from '../tests/standin/routes/streams.mjs'
import { loadavg } from 'node:os'
import { memoryLevel } from './memory.mjs'
import { ANIME, bareMaster, bareRun, CPU_WINDOW_MS, cpuShare, cpuWindows } from './bare_side.mjs'

const [program, runsText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/player_bench.mjs <program> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 5)
// PLAYER_SERIES=0 leaves out the memory series (minutes of playing).
const SERIES = Number(process.env.PLAYER_SERIES ?? 10)
// How many times the series runs, the sides in turns.
const SERIES_RUNS = Number(process.env.PLAYER_SERIES_RUNS ?? 3)
// Windows of 10 s measured one after another in each turn's episode.
const WINDOWS = Number(process.env.PLAYER_WINDOWS ?? 3)
// For experiments: a style sheet added to the program's page once the player shows.
const EXTRA_CSS = process.env.PLAYER_CSS ?? ''
// Windows of 10 s measured paused; the last is the paused figure, once the buffer is full.
const PAUSED_WINDOWS = Number(process.env.PLAYER_PAUSED_WINDOWS ?? 2)
// Both sides measure from this long after the new stream's first frame.
const SETTLE_MS = 2000
const VIDEO = `document.querySelector('video.video_container_video')`
const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

const CHOOSE = `
  const done = arguments[arguments.length - 1];
  const [episode] = arguments;
  const video = document.querySelector('video.video_container_video');
  ${STORE_LOOKUP}
  let reset = false;
  const onReset = () => (reset = true);
  video.addEventListener('emptied', onReset, { once: true });
  video.addEventListener('loadstart', onReset, { once: true });
  const t0 = performance.now();
  store.dispatch({ type: 'common/setCurrentEpisode', payload: episode });
  const frame = () => {
    if (reset && video.readyState >= 2) done(performance.now() - t0);
    else if (performance.now() - t0 > arguments[1]) done({ readyState: video.readyState, networkState: video.networkState, error: video.error?.code ?? null,
      message: store.getState().common.common.playerMessage ?? null });
    else requestAnimationFrame(frame);
  };
  frame();`
// An episode that never shows a picture ends the wait with what the player
// says, rather than the driver's connection timing out.
const CHOOSE_LIMIT_MS = 90_000
// The viewer's pause and play: the space key (the big button is not drawn while the stream waits).
async function pressSpace(session) {
  await session.perform([keys('k', [{ down: ' ' }, { up: ' ' }])])
  await session.releaseActions()
}

async function choose(session, episode) {
  const result = await session.executeAsync(CHOOSE, [episode, CHOOSE_LIMIT_MS])
  if (typeof result === 'number') return result
  throw new Error(`episode ${episode.number} showed no picture within ${CHOOSE_LIMIT_MS / 1000} s: ${JSON.stringify(result)}`)
}

// The program stays open and signed in; each of its turns chooses the next
// episode and then measures 10 s of playing.
async function openProgram(display, standin, env = {}) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile, env })
  const session = app.session
  await passwordSignIn(session)
  await waitHome(session)
  const anime = catalogue(standin.hosts.media.origin).find((a) => a.id === ANIME)
  await storeDispatch(session, 'common/setCurrentAnime', anime)
  await storeDispatch(session, 'common/setPageProps', { id: ANIME })
  await storeDispatch(session, 'common/setPage', { page: 'player' })
  await waitFor(async () => (await storeState(session)).common.common.currentQuality, { what: 'the first episode', timeoutMs: 30_000 })
  if (EXTRA_CSS) await session.execute(`const style = document.createElement('style'); style.textContent = arguments[0]; document.head.append(style)`, [EXTRA_CSS])
  await sleep(3000)
  const episodes = sampleEpisodes(ANIME, standin.hosts.media.origin)
  // The bare page's window takes the same size: each frame repaints the window.
  const size = await session.execute('return [innerWidth, innerHeight]')
  return {
    size,
    turn: async (i) => {
      const firstFrame = await choose(session, episodes[(i + 1) % episodes.length])
      await sleep(SETTLE_MS)
      const load = loadavg()[0]
      const windows = await cpuWindows(app.pid, WINDOWS)
      const picture = await session.execute(`const v = ${VIDEO}; const q = v.getVideoPlaybackQuality?.(); return [v.videoWidth, v.videoHeight, q?.droppedVideoFrames ?? null, innerWidth, innerHeight]`)
      // The same episode paused as the viewer pauses it: the player should then cost what home costs.
      await pressSpace(session)
      await waitFor(() => session.execute(`return ${VIDEO}.paused`), { what: 'the pause' })
      await sleep(1000)
      // A paused stream still loads ahead to its buffer's length; then nothing of the stream moves.
      const ahead = () => session.execute(`const v = ${VIDEO}, b = v.buffered; return b.length ? b.end(b.length - 1) - v.currentTime : 0`)
      const aheadBefore = await ahead()
      const paused = await cpuWindows(app.pid, PAUSED_WINDOWS)
      const aheadAfter = await ahead()
      await pressSpace(session)
      return { firstFrame, cpu: windows[0], windows, paused: paused.at(-1), pausedWindows: paused, ahead: [aheadBefore, aheadAfter], load, picture, threads: windows.threads, pausedThreads: paused.threads }
    },
    // Home after the player, shown for a while, as the paused player's reference.
    home: async () => {
      await storeDispatch(session, 'common/setPage', { page: 'index' })
      await waitFor(async () => (await storeState(session)).common.common.currentPage === 'index', { what: 'the home page', timeoutMs: 30_000 })
      await sleep(3000)
      return cpuShare(app.pid)
    },
    // Episode after episode: the first is playing already; each is measured
    // over the CPU window, its memory sampled through it.
    series: async (count) => {
      const points = []
      for (let i = 0; i < count; i++) {
        if (i > 0) await choose(session, episodes[i % episodes.length])
        const [cpu, level] = await Promise.all([cpuShare(app.pid), memoryLevel(app.pid, CPU_WINDOW_MS)])
        points.push({ cpu, ...level })
      }
      return points
    },
    close: async () => {
      await app.close()
      profile.remove()
    },
  }
}

// A ratio as the median of the per-turn ratios, with their spread.
function paired(a, b, key) {
  const ratios = a.map((turn, i) => turn[key] / b[i][key]).filter(Number.isFinite).sort((x, y) => x - y)
  if (ratios.length === 0) return 'n/a'
  return `${fmt(median(ratios))} [${fmt(ratios[0])}..${fmt(ratios[ratios.length - 1])}]`
}

const display = await Display.start()
const standin = await startBuiltStandin()
let own
try {
  await standin.streams.prepare()
  // PLAYER_MALLOC_ARENA_MAX=0 runs the turns' program with glibc's default arenas, as the bare page runs.
  own = await openProgram(display, standin, process.env.PLAYER_MALLOC_ARENA_MAX ? { MALLOC_ARENA_MAX: process.env.PLAYER_MALLOC_ARENA_MAX } : {})
  // The sides take turns, so drift of a shared machine falls on both.
  const turns = { own: [], bare: [] }
  for (let i = 0; i < RUNS; i++) {
    turns.own.push(await own.turn(i))
    turns.bare.push({ ...(await bareRun(display, [bareMaster(standin, 0), bareMaster(standin, (i + 1) % 10)], { windows: WINDOWS, settleMs: SETTLE_MS, size: own.size })), load: loadavg()[0] })
    const [own1, bare1] = [turns.own[i], turns.bare[i]]
    console.log(`turn ${i + 1}, load ${fmt(own1.load, 1)} / ${fmt(bare1.load, 1)}: program ${own1.windows.map((c) => fmt(c, 3)).join(' ')}` +
      ` (picture ${own1.picture.slice(0, 2).join('x')} in ${own1.picture.slice(3).join('x')}, ${own1.picture[2]} dropped), bare ${bare1.windows.map((c) => fmt(c, 3)).join(' ')}` +
      ` (picture ${bare1.picture?.join('x') ?? 'n/a'}),` +
      ` paused ${own1.pausedWindows.map((c) => fmt(c, 3)).join(' ')} cores (buffered ahead ${own1.ahead.map((a) => fmt(a, 0)).join(' -> ')} s)`)
    const threads = (list) => (list ?? []).map(([name, cores]) => `${name} ${fmt(cores, 3)}`).join(', ')
    if (process.env.BENCH_THREADS) console.log(`  program's threads: ${threads(own1.threads)}\n  bare page's threads: ${threads(bare1.threads)}\n  paused program's threads: ${threads(own1.pausedThreads)}`)
  }
  const homeCpu = await own.home()
  await own.close()
  own = undefined

  // Memory while playing episode after episode in one window: the program,
  // the program with glibc's default arenas (a value the user set is kept;
  // 0 is out of the tunable's range, so glibc keeps its default), and the
  // bare page with default settings and with the arenas limited as the
  // program limits them. One series reads differently on a loaded machine,
  // so the four sides take turns SERIES_RUNS times, each run's machine load
  // is kept beside it, and the figures are the median of the runs.
  const bareStreams = Array.from({ length: SERIES }, (_, i) => bareMaster(standin, i % 10))
  const runs = []
  for (let run = 0; SERIES > 0 && run < SERIES_RUNS; run++) {
    const series = {}
    const loadBefore = loadavg()[0]
    for (const [name, env] of [['program', {}], ['default arenas', { MALLOC_ARENA_MAX: '0' }]]) {
      const side = await openProgram(display, standin, env)
      try {
        series[name] = await side.series(SERIES)
      } finally {
        await side.close()
      }
    }
    for (const [name, env] of [['bare page', {}], ['bare, 2 arenas', { MALLOC_ARENA_MAX: '2' }]]) {
      const points = []
      const onPlaying = (n, pid) => {
        points[n] = Promise.all([cpuShare(pid), memoryLevel(pid, CPU_WINDOW_MS)]).then(([cpu, level]) => ({ cpu, ...level }))
      }
      await bareRun(display, bareStreams, { env, onPlaying })
      series[name] = await Promise.all(points)
    }
    runs.push({ series, load: (loadBefore + loadavg()[0]) / 2 })
  }

  const med = (list, key) => median(list.map((turn) => turn[key]))
  console.log(`CPU with the player paused: ${fmt(med(turns.own, 'paused'), 3)} cores; on home after it: ${fmt(homeCpu, 3)}; paused / home ${fmt(med(turns.own, 'paused') / homeCpu)} (goal about 1)`)
  console.log(`${RUNS} turns, sides in turns; ratios are medians of per-turn ratios [min..max]`)
  console.log(`episode chosen -> first frame: program ${fmt(med(turns.own, 'firstFrame'), 0)} ms, bare page ${fmt(med(turns.bare, 'firstFrame'), 0)} ms, ratio ${paired(turns.own, turns.bare, 'firstFrame')}`)
  console.log(`CPU while playing (cores, all processes), first 10 s window: program ${fmt(med(turns.own, 'cpu'), 3)}, bare page ${fmt(med(turns.bare, 'cpu'), 3)}, ratio ${paired(turns.own, turns.bare, 'cpu')}`)
  // Window by window: the ratio of the same window of the episode in the same turn. The stream
  // library picks its level by the measured bandwidth, so on a loaded machine one side may play the
  // smaller picture in a turn: such turns are shown apart.
  const perWindow = (own, bare, what) => {
    const byWindow = Array.from({ length: WINDOWS }, (_, w) => paired(own.map((t) => ({ cpu: t.windows[w] })), bare.map((t) => ({ cpu: t.windows[w] })), 'cpu'))
    const all = own.flatMap((t, i) => t.windows.map((c, w) => c / bare[i].windows[w])).filter(Number.isFinite)
    const loads = [...own, ...bare].map((t) => t.load)
    console.log(`CPU ratio per 10 s window, ${what} (goal <= 1.05 in every one): ${byWindow.map((r, w) => `${(w + 1) * 10} s: ${r}`).join(', ')};` +
      ` the worst window's median ${fmt(Math.max(...byWindow.map((r) => Number.parseFloat(r))))}, the worst single window ${fmt(Math.max(...all))};` +
      ` load ${fmt(Math.min(...loads), 1)}..${fmt(Math.max(...loads), 1)}`)
  }
  perWindow(turns.own, turns.bare, `all ${RUNS} turns`)
  const same = turns.own.map((t, i) => t.picture[0] === turns.bare[i].picture?.[0] && t.picture[1] === turns.bare[i].picture?.[1])
  if (same.includes(false) && same.includes(true)) {
    perWindow(turns.own.filter((_, i) => same[i]), turns.bare.filter((_, i) => same[i]), `the ${same.filter(Boolean).length} turns with the same picture on both sides`)
  }
  const MiB = (kib) => fmt(kib / 1024, 0)
  if (runs.length > 0) console.log(`memory playing ${SERIES} episodes in a row in one window, all processes (MiB), sampled every 0.5 s over each episode's 10 s;` +
    ` the floor of the samples in episodes 1, 2 and ${SERIES}, ${SERIES} / 2 (goal <= 1.15), episode ${SERIES}'s median and peak; CPU the median over the episodes;` +
    ` ${runs.length} runs with the sides in turns, each with the machine's load average over it:`)
  const spread = (list) => {
    const sorted = list.filter(Number.isFinite).sort((a, b) => a - b)
    return sorted.length ? `${fmt(median(sorted))} [${fmt(sorted[0])}..${fmt(sorted.at(-1))}]` : 'n/a'
  }
  for (const key of runs.length > 0 ? ['uss', 'anon'] : []) {
    console.log(key === 'uss' ? ' USS:' : ' anonymous (what no other program on the machine moves):')
    const growth = {}
    const against = []
    runs.forEach(({ series, load }, run) => {
      console.log(`  run ${run + 1}, load ${fmt(load, 1)}:`)
      for (const [name, points] of Object.entries(series)) {
        const at = (n) => points[n - 1]?.[key]
        const cpu = points.map((p) => p?.cpu).filter(Number.isFinite)
        const last = points.at(-1)
        ;(growth[name] ??= []).push(at(SERIES) / at(2))
        console.log(`   ${name.padEnd(15)} ${MiB(at(1))} / ${MiB(at(2))} / ${MiB(at(SERIES))}  ratio ${fmt(at(SERIES) / at(2))}` +
          (key === 'uss' ? `  median ${MiB(last?.median)} peak ${MiB(last?.peak)}` : '') +
          (cpu.length ? `  CPU ${fmt(median(cpu), 3)} cores` : '') + `  all: ${points.map((p) => MiB(p?.[key])).join(' ')}`)
      }
      against.push({ ratio: series.program.at(-1)?.[key] / series['bare page'].at(-1)?.[key], load })
    })
    for (const [name, ratios] of Object.entries(growth)) console.log(`  ${name.padEnd(15)} ${SERIES} / 2 over the runs: ${spread(ratios)}`)
    // Sorted by load, so the runs show which way a busier machine moves the figure.
    console.log(`  program / bare page in episode ${SERIES} over the runs: ${spread(against.map((a) => a.ratio))} (goal < 1);` +
      ` by load: ${[...against].sort((a, b) => a.load - b.load).map((a) => `${fmt(a.ratio)} at ${fmt(a.load, 1)}`).join(', ')}`)
  }
} finally {
  await own?.close()
  await standin.stop()
  await display.stop()
}
