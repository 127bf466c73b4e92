// Memory over long, mixed use: the program, signed in on the stand-in, goes
// through the same script of a viewer's actions over and over (home, a title
// page, an episode played for 10 s, the search page and the library, a theme
// change every other round, a download every third), pressed with the
// pointer through WebDriver. The UI process's and the web process's USS and
// RSS are sampled every 10 s. It prints a line a minute and the growth over
// the last 10 minutes (goal below 10 %): the mean of the last minute against
// the mean of the minute 10 minutes before it, and the least-squares line
// over those 10 minutes, for each process. Then the web process is killed
// and the shell brings the page back: a WebDriver session ends with its web
// process, so that comes last, and the levels a minute after it are printed
// against those before it and at the start.
//
//   node bench/mixed_use_bench.mjs <program built for the stand-in> [minutes]
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { STORE_LOOKUP, pointerPress, pointerSignIn, storeDispatch, storeState, waitHome, waitPlaying } from '../tests/e2e/client.mjs'
import { pointer } from '../tests/e2e/webdriver.mjs'
import { byProcess } from './memory.mjs'

const [program, minutesText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/mixed_use_bench.mjs <program> [minutes]')
  process.exit(2)
}
const RUN_MS = Number(minutesText ?? 30) * 60_000
// The last 10 minutes, or the last third of a shorter run.
const TAIL_MS = Math.min(10 * 60_000, RUN_MS / 3)
const SAMPLE_MS = 10_000
const PLAY_MS = 10_000
// How long the program is watched after its web process was killed.
const AFTER_RESTART_MS = 60_000
// The titles visited in turn (their names on the home page's cards in view
// at 1060 x 700), and the one whose episodes are downloaded (the stand-in's
// own uploads).
const TITLES = ['Стальной алхимик: Братство', 'Врата Штейна', 'Магическая битва', 'Поднятие уровня в одиночку', 'Клинок, рассекающий демонов']
const DOWNLOAD_TITLE = 'Стальной алхимик: Братство'
const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const MiB = (kib) => fmt(kib / 1024, 0)

// A control in view whose text (or, for `attr`, whose attribute) reads `text`.
const findIn = (session, css, text, { attr, startsWith = false } = {}) => async () => {
  const found = await session.execute(`const [css, text, attr, startsWith] = arguments
    const read = (e) => (attr ? e.getAttribute(attr) : e.textContent.trim()) ?? ''
    const inView = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth }
    return [...document.querySelectorAll(css)].find((e) => (startsWith ? read(e).startsWith(text) : read(e) === text) && inView(e)) || null`, [css, text, attr ?? null, startsWith])
  return found ? Object.values(found)[0] : null
}
const pressWhere = (session, css, text, options) => pointerPress(session, findIn(session, css, text, options))
const count = (session, css) => session.execute('return document.querySelectorAll(arguments[0]).length', [css])
const currentPage = async (session) => (await storeState(session)).common.common.currentPage
const onPage = (session, page) => waitFor(async () => (await currentPage(session)) === page, { what: `the page ${page}`, timeoutMs: 30_000 })

// What the page holds, to lay growth at its door: elements, store size,
// media elements.
const PAGE_PROBE = `${STORE_LOOKUP}
  let state = 0
  try { state = JSON.stringify(store.getState()).length } catch {}
  return { nodes: document.getElementsByTagName('*').length, videos: document.querySelectorAll('video').length, images: document.images.length, state }`

function webProcesses(pid) {
  return byProcess(pid).filter((row) => row.name.startsWith('WebKitWebProces'))
}

// One round of the script; `round` picks the title, the episode and the extras.
async function round(session, n, tally) {
  const step = async (name, work) => {
    try {
      await work()
      tally.done[name] = (tally.done[name] ?? 0) + 1
    } catch (error) {
      tally.failed[name] = (tally.failed[name] ?? 0) + 1
      tally.lastError = `${name}: ${error.message.split('\n')[0]}`
      // Back to a known place for the next step.
      await storeDispatch(session, 'common/setPage', { page: 'index' }).catch(() => {})
      await sleep(1_000)
    }
  }
  await step('home', async () => {
    await pressWhere(session, '.titlebar-button', 'Главная', { attr: 'title' })
    await waitHome(session, 30_000)
  })
  if (n % 2 === 1) {
    await step('theme', async () => {
      const label = await session.execute(`const b = [...document.querySelectorAll('.index-top-block-buttons button')].find((e) => ['Темная', 'Светлая', 'Прозрачная'].includes(e.textContent.trim())); return b ? b.textContent.trim() : null`)
      if (!label) throw new Error('no theme button')
      await pressWhere(session, '.index-top-block-buttons button', label)
      await waitFor(async () => (await findIn(session, '.index-top-block-buttons button', label)()) === null, { what: 'the theme to change' })
    })
  }
  const title = TITLES[n % TITLES.length]
  await step('title', async () => {
    await pressWhere(session, '.index-block-content-element-info-title', title)
    await onPage(session, 'anime')
    await waitFor(() => count(session, '.immersive-list-anime-page-episodes-episode'), { what: 'the episode rows', timeoutMs: 30_000 })
  })
  await step('episode', async () => {
    const episode = `${(Math.floor(n / TITLES.length) % 3) + 1} эпизод`
    await pressWhere(session, '.immersive-list-anime-page-episodes-episode-title', episode)
    await pressWhere(session, '.velui_var_title', 'Velmora')
    await pressWhere(session, '.velui_quad_button', 'Продолжить с Velmora')
    await onPage(session, 'player')
    await waitPlaying(session, `${title} ${episode}`)
    await sleep(PLAY_MS)
    // The title bar shows again once the pointer moves over the player.
    await session.perform([pointer('wake', [{ x: 500, y: 300 }, { x: 540, y: 320, duration: 200 }])])
    await session.releaseActions()
    await sleep(300)
    await pressWhere(session, '.titlebar-button', 'Назад', { attr: 'title' })
    // Past the navigation's loading step too: a press made during it is dropped.
    await waitFor(async () => !['player', 'loading'].includes(await currentPage(session)), { what: 'the player left', timeoutMs: 30_000 })
  })
  if (n % 3 === 2) {
    await step('download', async () => {
      await pressWhere(session, '.titlebar-button', 'Главная', { attr: 'title' })
      await waitHome(session, 30_000)
      await pressWhere(session, '.index-block-content-element-info-title', DOWNLOAD_TITLE)
      await onPage(session, 'anime')
      // Each download round takes the next of the first four episodes (the
      // rows in view); one stored already is passed over.
      const episode = (Math.floor(n / 3) % 4) + 1
      const button = async () => {
        const found = await session.execute(`const row = [...document.querySelectorAll('.immersive-list-anime-page-episodes-episode')]
          .find((r) => r.querySelector('.immersive-list-anime-page-episodes-episode-title')?.textContent === arguments[0] + ' эпизод')
          const b = row && row.querySelector('div.ilap-episode-button')
          if (!b) return null
          const r = b.getBoundingClientRect()
          return r.top >= 0 && r.bottom <= innerHeight ? b : null`, [episode])
        return found ? Object.values(found)[0] : null
      }
      await waitFor(button, { what: `the download button of episode ${episode}`, timeoutMs: 30_000 })
      const text = await session.execute('return arguments[0].textContent', [{ 'element-6066-11e4-a52e-4f735466cecf': await button() }])
      if (text !== 'download') return
      await pointerPress(session, button)
      await pressWhere(session, '.diag-button', 'AniLibria')
      await pressWhere(session, '.diag-button', '720p')
      await pressWhere(session, '.diag-button', 'Скачать')
      await waitFor(async () => (await count(session, '.diag')) === 0, { what: 'the dialog to close' })
    })
  }
  await step('search', async () => {
    await pressWhere(session, '.navigation-button', 'searchПоиск')
    await onPage(session, 'search')
    await waitFor(async () => (await count(session, '.search_filter_vars button')) >= 10, { what: 'the filters' })
  })
  await step('library', async () => {
    await pressWhere(session, '.navigation-button', 'bookmarkБиблиотека')
    await onPage(session, 'my')
    await sleep(1_000)
  })
}

function sample(pid, t0) {
  const rows = byProcess(pid)
  const pick = (test) => rows.filter(test).reduce((sum, r) => ({ uss: sum.uss + r.uss, rss: sum.rss + r.rss }), { uss: 0, rss: 0 })
  return {
    at: performance.now() - t0,
    ui: pick((r) => r.pid === pid),
    web: pick((r) => r.name.startsWith('WebKitWebProces')),
    network: pick((r) => r.name.startsWith('WebKitNetworkPr')),
    all: pick(() => true),
  }
}

// Growth over the tail: the last minute's mean against the mean of the
// minute TAIL_MS before, and the least-squares slope over the tail as a share
// of the fitted start.
function tailGrowth(points, key, field) {
  const end = points.at(-1).at
  const mean = (from, to) => {
    const list = points.filter((p) => p.at >= from && p.at < to).map((p) => p[key][field])
    return list.reduce((a, b) => a + b, 0) / list.length
  }
  const start = end - TAIL_MS
  const first = mean(start - 30_000, start + 30_000)
  const last = mean(end - 60_000, end + 1)
  const tail = points.filter((p) => p.at >= start)
  const xs = tail.map((p) => p.at)
  const ys = tail.map((p) => p[key][field])
  const mx = xs.reduce((a, b) => a + b, 0) / xs.length
  const my = ys.reduce((a, b) => a + b, 0) / ys.length
  const slope = xs.reduce((s, x, i) => s + (x - mx) * (ys[i] - my), 0) / xs.reduce((s, x) => s + (x - mx) ** 2, 0)
  const fittedStart = my + slope * (start - mx)
  return { first, last, ratio: last / first - 1, fitted: (slope * TAIL_MS) / fittedStart }
}

const display = await Display.start()
const standin = await startBuiltStandin()
const profile = new Profile()
let app
try {
  await standin.streams.prepare()
  app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary: program, profile })
  const session = app.session
  await pointerSignIn(session)
  await waitHome(session, 30_000)
  const tally = { done: {}, failed: {}, lastError: '' }
  const points = []
  const probes = []
  const t0 = performance.now()
  const sampler = setInterval(() => points.push(sample(app.pid, t0)), SAMPLE_MS)
  points.push(sample(app.pid, t0))
  let lastMinute = -1
  try {
    for (let n = 0; performance.now() - t0 < RUN_MS; n++) {
      await round(session, n, tally)
      const minute = Math.floor((performance.now() - t0) / 60_000)
      if (minute !== lastMinute) {
        lastMinute = minute
        const probe = await session.execute(PAGE_PROBE).catch(() => null)
        const p = points.at(-1)
        probes.push({ minute, ...probe })
        console.log(`  ${String(minute).padStart(2)} min: UI USS ${MiB(p.ui.uss)} RSS ${MiB(p.ui.rss)}, web USS ${MiB(p.web.uss)} RSS ${MiB(p.web.rss)}, network USS ${MiB(p.network.uss)}, all USS ${MiB(p.all.uss)} MiB; page ${JSON.stringify(probe)}; done ${JSON.stringify(tally.done)} failed ${JSON.stringify(tally.failed)} ${tally.lastError}`)
      }
    }
  } finally {
    clearInterval(sampler)
  }
  points.push(sample(app.pid, t0))
  console.log(`mixed use for ${fmt(RUN_MS / 60_000, 0)} min, ${points.length} samples every ${SAMPLE_MS / 1000} s`)
  console.log(`  actions done ${JSON.stringify(tally.done)}, failed ${JSON.stringify(tally.failed)}${tally.lastError ? ` (last: ${tally.lastError})` : ''}`)
  console.log(`growth over the last ${fmt(TAIL_MS / 60_000, 0)} min (last minute's mean against the minute ${fmt(TAIL_MS / 60_000, 0)} min before; least-squares line), goal < 10 %:`)
  for (const [key, name] of [['ui', 'UI process'], ['web', 'web process'], ['network', 'network process'], ['all', 'all processes']]) {
    const figures = ['uss', 'rss'].map((field) => {
      const g = tailGrowth(points, key, field)
      return `${field.toUpperCase()} ${MiB(g.first)} -> ${MiB(g.last)} MiB ${fmt(g.ratio * 100)} % (line ${fmt(g.fitted * 100)} %)`
    })
    console.log(`  ${name.padEnd(16)} ${figures.join('; ')}`)
  }
  // The restart, last: the shell loads the page again in a new web process
  // and the stored session signs in again on its own.
  const [web] = webProcesses(app.pid)
  const before = sample(app.pid, t0)
  process.kill(web.pid, 'SIGKILL')
  await waitFor(() => webProcesses(app.pid).some((r) => r.pid !== web.pid), { what: 'a new web process', timeoutMs: 30_000 })
  await sleep(AFTER_RESTART_MS)
  const after = sample(app.pid, t0)
  const at = (p) => `UI USS ${MiB(p.ui.uss)} RSS ${MiB(p.ui.rss)}, web USS ${MiB(p.web.uss)} RSS ${MiB(p.web.rss)} MiB`
  console.log(`web process killed: before ${at(before)}; ${AFTER_RESTART_MS / 1000} s after, back on its own: ${at(after)}; at the start: ${at(points[0])}`)
} finally {
  await app?.close()
  profile.remove()
  await standin.stop()
  await display.stop()
}
