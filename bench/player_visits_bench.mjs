// What a closed player leaves behind: the program, signed in on the stand-in,
// opens a title's episode in its own player from the home page with the
// pointer, plays it for 10 s, goes back and home again, visit after visit; the
// web process's USS (and its anonymous memory) is taken on home after each
// close, once it settled. The reference is the bare hls.js page
// (bare_player.py) making a video element and an engine for the same streams,
// playing as long, and destroying both, as many times. It prints each side's
// growth per visit: the least-squares slope over the visits after the first
// two (the first ones compile and fill caches), with the median and spread of
// the visit-to-visit steps. The page also counts the video elements it made
// that are still alive (a FinalizationRegistry the benchmark sets up; the
// engine collects when it likes, so this is a lower bound of what is gone).
//
//   node bench/player_visits_bench.mjs <program built for the stand-in> [visits] [turns]
import { loadavg } from 'node:os'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { pointerPress, pointerSignIn, shownBlocks, storeState, waitHome, waitPlaying } from '../tests/e2e/client.mjs'
import { pointer } from '../tests/e2e/webdriver.mjs'
import { bareRun } from './bare_side.mjs'
import { byProcess } from './memory.mjs'
import { fixed, spread } from './stats.mjs'

const [program, visitsText, turnsText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/player_visits_bench.mjs <program> [visits] [turns]')
  process.exit(2)
}
const VISITS = Number(visitsText ?? 15)
const TURNS = Number(turnsText ?? 1)
const PLAY_MS = 10_000
// On home after a close, before the sample: the engine's collector and the
// media pipeline's teardown get their time.
const SETTLE_MS = Number(process.env.VISITS_SETTLE_MS ?? 10_000)
// The first visits fill caches and compile; the slope is taken after them.
const WARM = 2
const TITLE = 'Стальной алхимик: Братство'
// Experiments beside the player: VISITS_THEME=1 changes the theme on home
// before each visit (as the mixed use does every other round);
// VISITS_THEME=once changes it once before the first (dark to the see-through
// theme); VISITS_NO_PLAYER=1 visits the title page alone.
const THEME = process.env.VISITS_THEME === '1'
const THEME_ONCE = process.env.VISITS_THEME === 'once'
const NO_PLAYER = process.env.VISITS_NO_PLAYER === '1'
const EPISODES = 3
const MiB = (kib) => kib / 1024

const findIn = (session, css, text, { attr } = {}) => async () => {
  const found = await session.execute(`const [css, text, attr] = arguments
    const read = (e) => (attr ? e.getAttribute(attr) : e.textContent.trim()) ?? ''
    const inView = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth }
    return [...document.querySelectorAll(css)].find((e) => read(e) === text && inView(e)) || null`, [css, text, attr ?? null])
  return found ? Object.values(found)[0] : null
}
const pressWhere = (session, css, text, options) => pointerPress(session, findIn(session, css, text, options))
const currentPage = async (session) => (await storeState(session)).common.common.currentPage

// Video elements made and collected, counted by the page.
const WATCH_VIDEO = `const v = document.querySelector('video.video_container_video')
  const w = (window.__benchVideos ??= { made: 0, gone: 0, seen: new WeakSet() })
  w.registry ??= new FinalizationRegistry(() => w.gone++)
  if (v && !w.seen.has(v)) { w.seen.add(v); w.made++; w.registry.register(v, 0); w.last = new WeakRef(v) }`
// How many are alive, and what the last closed one still holds, if it is alive.
const VIDEOS = `const w = window.__benchVideos
  if (!w) return { alive: 0 }
  const v = w.last?.deref()
  return { alive: w.made - w.gone, last: v ? { src: v.getAttribute('src'), currentSrc: v.currentSrc, sources: v.childElementCount, network: v.networkState, ready: v.readyState, paused: v.paused, connected: v.isConnected } : null }`

function webMemory(pid) {
  const rows = byProcess(pid).filter((row) => row.name.startsWith('WebKitWebProces'))
  return { uss: rows.reduce((s, r) => s + r.uss, 0), anon: rows.reduce((s, r) => s + r.anon, 0) }
}

// Per-visit growth in MiB: the least-squares slope after the warm visits, and the steps.
function growth(points, key) {
  const tail = points.slice(WARM)
  const xs = tail.map((_, i) => i)
  const ys = tail.map((p) => MiB(p[key]))
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length
  const my = ys.reduce((a, b) => a + b, 0) / ys.length
  const slope = xs.reduce((s, x, i) => s + (x - mx) * (ys[i] - my), 0) / xs.reduce((s, x) => s + (x - mx) ** 2, 0)
  const steps = ys.slice(1).map((y, i) => y - ys[i])
  return { slope, steps }
}

async function programSide(display, standin) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  const points = []
  const streams = []
  try {
    const session = app.session
    await pointerSignIn(session)
    await waitHome(session, 90_000)
    for (let n = 0; n < VISITS; n++) {
      const episode = `${(n % EPISODES) + 1} эпизод`
      if (THEME || (THEME_ONCE && n === 0)) {
        const label = await session.execute(`const b = [...document.querySelectorAll('.index-top-block-buttons button')].find((e) => ['Темная', 'Светлая', 'Прозрачная'].includes(e.textContent.trim())); return b ? b.textContent.trim() : null`)
        await pressWhere(session, '.index-top-block-buttons button', label)
        await waitFor(async () => (await findIn(session, '.index-top-block-buttons button', label)()) === null, { what: 'the theme to change' })
      }
      await pressWhere(session, '.index-block-content-element-info-title', TITLE)
      await waitFor(async () => (await currentPage(session)) === 'anime', { what: 'the title page', timeoutMs: 30_000 })
      if (NO_PLAYER) {
        await waitFor(() => session.execute("return document.querySelectorAll('.immersive-list-anime-page-episodes-episode').length"), { what: 'the episode rows', timeoutMs: 30_000 })
        await sleep(PLAY_MS)
        await pressWhere(session, '.titlebar-button', 'Главная', { attr: 'title' })
        await waitHome(session, 30_000)
        await sleep(SETTLE_MS)
        points.push({ ...webMemory(app.pid), videos: await session.execute(VIDEOS), load: loadavg()[0] })
        continue
      }
      await pressWhere(session, '.immersive-list-anime-page-episodes-episode-title', episode)
      await pressWhere(session, '.velui_var_title', 'Velmora')
      await pressWhere(session, '.velui_quad_button', 'Продолжить с Velmora')
      await waitFor(async () => (await currentPage(session)) === 'player', { what: 'the player', timeoutMs: 30_000 })
      await waitPlaying(session, `${TITLE} ${episode}`)
      await session.execute(WATCH_VIDEO)
      if (streams.length < EPISODES) streams.push((await storeState(session)).common.common.currentQuality?.src)
      await sleep(PLAY_MS)
      // The title bar shows again once the pointer moves over the player.
      await session.perform([pointer('wake', [{ x: 500, y: 300 }, { x: 540, y: 320, duration: 200 }])])
      await session.releaseActions()
      await sleep(300)
      // Back the way it came: the page that chose the player, the title page
      // (each after the navigation's loading step), and home from there.
      for (const page of ['choose-player', 'anime']) {
        await pressWhere(session, '.titlebar-button', 'Назад', { attr: 'title' })
        await waitFor(async () => (await currentPage(session)) === page, { what: `the page ${page}`, timeoutMs: 30_000 })
        await sleep(1_000)
      }
      await pressWhere(session, '.titlebar-button', 'Главная', { attr: 'title' })
      await waitHome(session, 30_000).catch(async (error) => {
        const state = await storeState(session)
        error.message += ` (page ${state.common.common.currentPage}; ${JSON.stringify(await shownBlocks(session))})`
        throw error
      })
      await sleep(SETTLE_MS)
      points.push({ ...webMemory(app.pid), videos: await session.execute(VIDEOS), load: loadavg()[0] })
    }
  } finally {
    await app.close()
    profile.remove()
  }
  return { points, streams }
}

async function bareSide(display, streams) {
  const points = []
  const list = Array.from({ length: VISITS }, (_, i) => streams[i % streams.length])
  await bareRun(display, list, {
    seconds: PLAY_MS / 1000,
    closeSeconds: SETTLE_MS / 1000,
    onClosed: (_n, pid) => points.push({ ...webMemory(pid), videos: undefined, load: loadavg()[0] }),
  })
  return { points }
}

function report(name, points) {
  const line = (key) => {
    const { slope, steps } = growth(points, key)
    return `${key.toUpperCase()} ${fixed(MiB(points[0][key]), 0)} -> ${fixed(MiB(points.at(-1)[key]), 0)} MiB, ${fixed(slope)} MiB a visit (steps ${spread(steps)})`
  }
  const loads = points.map((p) => p.load)
  console.log(`  ${name.padEnd(10)} ${line('uss')}; ${line('anon')}; load ${spread(loads, 1)}`)
  console.log(`  ${''.padEnd(10)} USS after each close: ${points.map((p) => fixed(MiB(p.uss), 0)).join(' ')}` +
    (points[0].videos ? `; videos alive: ${points.map((p) => p.videos.alive).join(' ')}; the last one closed: ${JSON.stringify(points.at(-1).videos.last)}` : ''))
}

const display = await Display.start()
const standin = await startBuiltStandin()
try {
  await standin.streams.prepare()
  const slopes = { program: [], 'bare page': [] }
  for (let turn = 0; turn < TURNS; turn++) {
    const own = await programSide(display, standin)
    const streams = own.streams.filter(Boolean)
    if (streams.length === 0 && !NO_PLAYER) throw new Error('the program played no stream the bare page could take')
    const bare = NO_PLAYER || process.env.VISITS_NO_BARE === '1' ? undefined : await bareSide(display, streams)
    console.log(`turn ${turn + 1}: ${VISITS} visits of ${PLAY_MS / 1000} s, web process sampled ${SETTLE_MS / 1000} s after each close; growth after the first ${WARM} visits:`)
    report('program', own.points)
    slopes.program.push(growth(own.points, 'uss').slope)
    if (bare) {
      report('bare page', bare.points)
      slopes['bare page'].push(growth(bare.points, 'uss').slope)
    }
  }
  if (TURNS > 1) {
    for (const [name, list] of Object.entries(slopes)) console.log(`  ${name} USS a visit over the turns: ${spread(list)} MiB`)
  }
} finally {
  await standin.stop()
  await display.stop()
}
