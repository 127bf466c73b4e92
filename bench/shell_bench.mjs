// Start-up, IPC and memory of the program against references measured in the
// same run: a bare WebKitGTK window on the same built page and, when it is
// installed, Chromium's --app window. The sides take turns (program, bare,
// Chromium, program, ...) so drift of a shared machine falls on all of them,
// and every ratio is a median of per-turn ratios, printed with its spread.
//
//   node bench/shell_bench.mjs <program> <bare_webview> [runs] [release program]
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, extname, join, normalize } from 'node:path'
import { Display, DrivenApp, LONG_SCRIPT_MS, Profile, sleep, waitFor } from '../tests/e2e/harness.mjs'
import { stopProcess } from '../tests/e2e/x11.mjs'
import { descendants, memoryKiB } from './memory.mjs'
import { startPaintWatch } from './paint_watch.mjs'
import { median, sorted } from './stats.mjs'

const [program, bare, runsText, releaseProgram] = process.argv.slice(2)
if (!program || !bare) {
  console.error('usage: node bench/shell_bench.mjs <program> <bare_webview> [runs] [release program]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 9)
// Only the plain starts (SHELL_BENCH_DIRECT_ONLY=1), for a quick look at the start.
const DIRECT_ONLY = process.env.SHELL_BENCH_DIRECT_ONLY === '1'
const CALLS = 10_000
const BATCH = 50
const dist = join(dirname(program), 'dist')
// The binary itself: the /usr/bin/chromium wrapper script costs time of its own.
const CHROMIUM = '/usr/lib/chromium/chromium'
const CHROMIUM_ARGS = ['--no-first-run', '--no-default-browser-check', '--no-sandbox', '--disable-gpu', '--window-size=1060,700']

const percentile = (values, p) => values[Math.min(values.length - 1, Math.floor((values.length * p) / 100))]
const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')

// The boot instant as epoch milliseconds: /proc/uptime counts in hundredths
// of a second, where /proc/stat's btime is whole seconds.
const CLOCK_TICKS = 100
const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return bootEpochMs + (Number(fields[19]) * 1000) / CLOCK_TICKS
}


const loadEpoch = (session) => waitFor(async () => session.execute('return performance.timing.loadEventEnd || 0'), { what: 'loadEventEnd' })

// The page's clock ticks in whole milliseconds: sequential calls are timed in
// batches, each giving its mean per call; the concurrent figure is the time
// for all calls started at once to be answered, the median of five rounds.
const IPC_SCRIPT = (roundTrip) => `const done = arguments[arguments.length - 1];
  (async () => {
    const [calls, batch] = [arguments[0], arguments[1]];
    const call = ${roundTrip};
    for (let i = 0; i < 200; i++) await call();
    const means = [];
    for (let i = 0; i < calls; i += batch) {
      const t0 = performance.now();
      for (let j = 0; j < batch; j++) await call();
      means.push((performance.now() - t0) / batch);
    }
    // One round of calls in flight swings by a third from round to round
    // on either side: the turn's figure is the median of a few.
    const rounds = [];
    for (let round = 0; round < 5; round++) {
      const t0 = performance.now();
      await Promise.all(Array.from({ length: calls }, () => call()));
      rounds.push(performance.now() - t0);
    }
    rounds.sort((a, b) => a - b);
    return { means, concurrentMs: rounds[2] };
  })().then(done, (e) => done(String(e)))`

async function drivenTurn(display, binary, args, origin, roundTrip) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { scriptTimeoutMs: LONG_SCRIPT_MS, binary, args, profile, origin })
  try {
    const startMs = (await loadEpoch(app.session)) - startedAt(app.pid)
    await sleep(3_000)
    const memory = memoryKiB(app.pid)
    const ipc = await app.session.executeAsync(IPC_SCRIPT(roundTrip), [CALLS, BATCH])
    const means = typeof ipc === 'object' ? sorted(ipc.means) : []
    return {
      startMs,
      ...memory,
      p50us: percentile(means, 50) * 1000,
      p99us: percentile(means, 99) * 1000,
      concurrentMs: typeof ipc === 'object' ? ipc.concurrentMs : NaN,
    }
  } finally {
    await app.close()
    profile.remove()
  }
}

// The moment the main frame's first load finished, written by a shim both
// sides get preloaded (bench/load_watch.c): neither needs a hook of its own.
const LOAD_WATCH = join(dirname(bare), 'libload_watch.so')

// Started plainly, as a user starts it: exec to the first frame in which the
// window shows more than one colour (the page painted), to the frame after
// which it stayed still for a second (settled), and to the page's load.
async function directTurn(display, binary, args) {
  const profile = new Profile()
  const loadFile = join(profile.root, 'load-moment')
  const env = { ...profile.env(display), LD_PRELOAD: LOAD_WATCH, LOAD_WATCH_FILE: loadFile }
  const watch = await startPaintWatch(display)
  const child = spawn(binary, args, { env, stdio: 'ignore' })
  try {
    const execAt = startedAt(child.pid)
    const window = await waitFor(async () => (await display.windowsOf(child.pid))[0], { what: 'the window', intervalMs: 5, timeoutMs: 60_000 })
    const seen = await watch.watch(window)
    const loadedAt = await waitFor(() => (existsSync(loadFile) ? Number(readFileSync(loadFile, 'utf8')) || null : null), { what: 'the load moment', intervalMs: 5 })
    return { paintMs: seen.paint - execAt, settledMs: (seen.settled ?? NaN) - execAt, loadMs: loadedAt - execAt }
  } finally {
    await watch.stop()
    await stopProcess(child)
    profile.remove()
  }
}

// Chromium loads the same files over loopback HTTP; a beacon reports load.
async function chromiumServer() {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' }
  let loaded
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/__load') {
      let body = ''
      req.on('data', (c) => (body += c))
      req.on('end', () => {
        loaded?.(Number(body))
        res.end()
      })
      return
    }
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+$/, '/index.html')
    const file = join(dist, path)
    if (!file.startsWith(dist) || !existsSync(file)) return res.writeHead(404).end()
    let body = readFileSync(file)
    if (path === '/index.html') {
      body = body.toString().replace('<head>', `<head><script>addEventListener('load', () => setTimeout(() => navigator.sendBeacon('/__load', String(performance.timing.loadEventEnd))))</script>`)
    }
    res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    nextLoad: () => new Promise((resolve) => (loaded = resolve)),
    close: () => new Promise((resolve) => server.close(resolve)),
  }
}

// Started plainly as the other direct sides: exec to its first paint, to the
// settled frame and to the page's load; and its memory 3 s after.
async function chromiumTurn(display, server) {
  const profile = new Profile()
  const userData = mkdtempSync(join(tmpdir(), 'velmora-bench-chromium-'))
  const done = server.nextLoad()
  const watch = await startPaintWatch(display)
  const child = spawn(CHROMIUM, [`--app=${server.url}`, `--user-data-dir=${userData}`, ...CHROMIUM_ARGS], { env: profile.env(display), stdio: 'ignore' })
  try {
    const execAt = startedAt(child.pid)
    const window = await waitFor(async () => (await display.windowsOf(child.pid))[0], { what: 'the Chromium window', intervalMs: 5, timeoutMs: 60_000 })
    const seen = await watch.watch(window)
    const loadMs = (await done) - execAt
    await sleep(3_000)
    return { loadMs, paintMs: seen.paint - execAt, settledMs: (seen.settled ?? NaN) - execAt, ...memoryKiB(child.pid) }
  } finally {
    await watch.stop()
    // Its helpers outlive the browser process and keep writing the profile.
    const helpers = descendants(child.pid).filter((pid) => pid !== child.pid)
    await stopProcess(child)
    for (const pid of helpers) {
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // already gone
      }
    }
    rmSync(userData, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 })
    profile.remove()
  }
}

// A ratio as the median of the per-turn ratios, with their spread.
function paired(a, b, key) {
  const ratios = sorted(a.map((turn, i) => turn[key] / b[i][key]).filter(Number.isFinite))
  if (ratios.length === 0) return 'n/a'
  return `${fmt(median(ratios), 2)} [${fmt(ratios[0], 2)}..${fmt(ratios[ratios.length - 1], 2)}]`
}
const med = (turns, key) => median(turns.map((turn) => turn[key]))
const goal = (text) => ` (goal ${text})`

const display = await Display.start()
const haveChromium = existsSync(CHROMIUM)
const haveRelease = releaseProgram && existsSync(releaseProgram)
const server = haveChromium ? await chromiumServer() : null
const turns = { ours: [], bare: [], chromium: [], release: [], bareDirect: [] }
try {
  for (let run = 0; run < RUNS; run++) {
    // The two WebKit windows swap places every run: the first of them
    // follows the last turn's processes as they go.
    if (!DIRECT_ONLY) {
      const oursTurn = () => drivenTurn(display, program, [], 'app://localhost', `() => window.__shell.invoke('plugin:app|version')`)
      const bareTurn = () => drivenTurn(display, bare, [dist], 'bench://localhost', `() => window.webkit.messageHandlers.bench.postMessage('v')`)
      if (run % 2 === 0) {
        turns.ours.push(await oursTurn())
        turns.bare.push(await bareTurn())
      } else {
        turns.bare.push(await bareTurn())
        turns.ours.push(await oursTurn())
      }
    }
    // The plain starts take turns too, the first place going round.
    const direct = [
      haveRelease && (async () => turns.release.push(await directTurn(display, releaseProgram, []))),
      async () => turns.bareDirect.push(await directTurn(display, bare, [dist])),
      haveChromium && (async () => turns.chromium.push(await chromiumTurn(display, server))),
    ].filter(Boolean)
    for (let i = 0; i < direct.length; i++) await direct[(run + i) % direct.length]()
  }
  const { ours, bare: reference, chromium } = turns
  const MiB = (kib) => fmt(kib / 1024)
  console.log(`${RUNS} turns, sides in turns; ratios are medians of per-turn ratios [min..max]`)
  const direct = [['release program', turns.release], ['bare window', turns.bareDirect], ['Chromium --app', chromium]].filter(([, list]) => list.length > 0)
  console.log('cold start, started plainly as a user starts it (the release build, the bare window and Chromium on the same page), exec to:')
  for (const [key, what] of [['paintMs', 'first paint'], ['settledMs', 'settled frame (still for 1 s after)'], ['loadMs', "the page's load"]]) {
    const levels = direct.map(([name, list]) => `${name} ${fmt(med(list, key))} ms`).join(', ')
    const ratios = haveRelease ? direct.slice(1).map(([name, list]) => `program/${name.split(' ')[0]} ${paired(turns.release, list, key)}`).join(', ') : ''
    console.log(`  ${what}: ${levels}${ratios ? `; ${ratios}` : ''}${key === 'paintMs' ? goal('program/bare <= 1.0') : ''}`)
  }
  if (!haveRelease) console.log('  the release build skipped: pass its path as the fourth argument')
  if (!DIRECT_ONLY) {
    console.log(`cold start to load, driven through WebDriver (test build, both sides driven): program ${fmt(med(ours, 'startMs'))} ms, bare ${fmt(med(reference, 'startMs'))} ms, ratio ${paired(ours, reference, 'startMs')}${goal('<= 1.0')}`)
    console.log(`IPC round trip (${CALLS} sequential awaited calls, per-call means of ${BATCH}-call batches): program p50 ${fmt(med(ours, 'p50us'))} us p99 ${fmt(med(ours, 'p99us'))} us; bare p50 ${fmt(med(reference, 'p50us'))} us p99 ${fmt(med(reference, 'p99us'))} us; ratio p50 ${paired(ours, reference, 'p50us')} p99 ${paired(ours, reference, 'p99us')}`)
    console.log(`concurrent IPC (${CALLS} calls in flight): program ${fmt(med(ours, 'concurrentMs'))} ms, bare ${fmt(med(reference, 'concurrentMs'))} ms, ratio ${paired(ours, reference, 'concurrentMs')}${goal('<= 1.1')}`)
    console.log(`memory 3 s after load, all processes: program USS ${MiB(med(ours, 'uss'))} MiB PSS ${MiB(med(ours, 'pss'))} MiB; bare USS ${MiB(med(reference, 'uss'))} MiB PSS ${MiB(med(reference, 'pss'))} MiB; ratio USS ${paired(ours, reference, 'uss')}${goal('<= 1.0')} PSS ${paired(ours, reference, 'pss')}`)
    if (haveChromium) {
      console.log(`Chromium --app (${CHROMIUM}), started plainly: USS ${MiB(med(chromium, 'uss'))} MiB PSS ${MiB(med(chromium, 'pss'))} MiB, program/Chromium USS ${paired(ours, chromium, 'uss')}${goal('<= 0.5')} PSS ${paired(ours, chromium, 'pss')}`)
    } else {
      console.log(`Chromium comparison skipped: ${CHROMIUM} is not installed (bench/run.sh installs it)`)
    }
  }
} finally {
  await server?.close()
  await display.stop()
}
