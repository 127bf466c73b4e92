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

const [program, bare, runsText, releaseProgram] = process.argv.slice(2)
if (!program || !bare) {
  console.error('usage: node bench/shell_bench.mjs <program> <bare_webview> [runs] [release program]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 9)
const CALLS = 10_000
const BATCH = 50
const dist = join(dirname(program), 'dist')
// The binary itself: the /usr/bin/chromium wrapper script costs time of its own.
const CHROMIUM = '/usr/lib/chromium/chromium'
const CHROMIUM_ARGS = ['--no-first-run', '--no-default-browser-check', '--no-sandbox', '--disable-gpu', '--window-size=1060,700']

const sorted = (values) => [...values].sort((a, b) => a - b)
const median = (values) => sorted(values)[Math.floor(values.length / 2)]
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

// Started plainly, as a user starts it: from exec to the first frame in
// which the window shows more than one colour (the page painted). The
// watcher starts before the exec and says "ready" once its own start is
// over, so that start lands on neither side; then it is given the window.
const PAINT_WATCH = `
import sys, time, gi
gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11
display = GdkX11.X11Display.get_default()
print('ready', flush=True)
xid = int(sys.stdin.readline())
window = GdkX11.X11Window.foreign_new_for_display(display, xid)
deadline = time.time() + 30
while time.time() < deadline:
    w, h = window.get_width(), window.get_height()
    shot = Gdk.pixbuf_get_from_window(window, 0, 0, w, h) if w > 1 and h > 1 else None
    if shot is not None:
        data = shot.get_pixels()
        step = max(1, len(data) // 4096) * shot.get_n_channels()
        if len({bytes(data[i:i + 3]) for i in range(0, len(data) - 3, step)}) > 1:
            print(time.time() * 1000, flush=True)
            sys.exit(0)
    time.sleep(0.002)
sys.exit('never painted')
`

// A started paint watcher: `painted(window)` hands it the window and gives
// the moment of the first painted frame.
async function startPaintWatch(display) {
  const watcher = spawn('/usr/bin/python3', ['-c', PAINT_WATCH], { env: { PATH: process.env.PATH, DISPLAY: display.name }, stdio: ['pipe', 'pipe', 'inherit'] })
  const lines = []
  let wake = () => {}
  watcher.stdout.setEncoding('utf8')
  let pending = ''
  watcher.stdout.on('data', (chunk) => {
    pending += chunk
    const parts = pending.split('\n')
    pending = parts.pop()
    lines.push(...parts)
    wake()
  })
  const exited = new Promise((resolve) => watcher.once('exit', resolve))
  const nextLine = async () => {
    while (lines.length === 0) {
      const woke = new Promise((resolve) => (wake = resolve))
      if ((await Promise.race([woke.then(() => 'line'), exited.then(() => 'exit')])) === 'exit' && lines.length === 0) throw new Error('the paint watcher ended')
    }
    return lines.shift()
  }
  if ((await nextLine()) !== 'ready') throw new Error('the paint watcher did not start')
  return {
    painted: async (window) => {
      watcher.stdin.end(`${window}\n`)
      return Number(await nextLine())
    },
    stop: () => stopProcess(watcher),
  }
}

// The moment the main frame's first load finished, written by a shim both
// sides get preloaded (bench/load_watch.c): neither needs a hook of its own.
const LOAD_WATCH = join(dirname(bare), 'libload_watch.so')

async function directTurn(display, binary, args) {
  const profile = new Profile()
  const loadFile = join(profile.root, 'load-moment')
  const env = { ...profile.env(display), LD_PRELOAD: LOAD_WATCH, LOAD_WATCH_FILE: loadFile }
  const watch = await startPaintWatch(display)
  const child = spawn(binary, args, { env, stdio: 'ignore' })
  try {
    const execAt = startedAt(child.pid)
    const window = await waitFor(async () => (await display.windowsOf(child.pid))[0], { what: 'the window', intervalMs: 5 })
    const paintedAt = await watch.painted(window)
    const loadedAt = await waitFor(() => (existsSync(loadFile) ? Number(readFileSync(loadFile, 'utf8')) || null : null), { what: 'the load moment', intervalMs: 5 })
    return { paintMs: paintedAt - execAt, loadMs: loadedAt - execAt }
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

async function chromiumTurn(display, server) {
  const profile = new Profile()
  const userData = mkdtempSync(join(tmpdir(), 'velmora-bench-chromium-'))
  const done = server.nextLoad()
  const child = spawn(CHROMIUM, [`--app=${server.url}`, `--user-data-dir=${userData}`, ...CHROMIUM_ARGS], { env: profile.env(display), stdio: 'ignore' })
  try {
    const at = await done
    const startMs = at - startedAt(child.pid)
    await sleep(3_000)
    return { startMs, ...memoryKiB(child.pid) }
  } finally {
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
    const oursTurn = () => drivenTurn(display, program, [], 'app://localhost', `() => window.__shell.invoke('plugin:app|version')`)
    const bareTurn = () => drivenTurn(display, bare, [dist], 'bench://localhost', `() => window.webkit.messageHandlers.bench.postMessage('v')`)
    if (run % 2 === 0) {
      turns.ours.push(await oursTurn())
      turns.bare.push(await bareTurn())
    } else {
      turns.bare.push(await bareTurn())
      turns.ours.push(await oursTurn())
    }
    if (haveChromium) turns.chromium.push(await chromiumTurn(display, server))
    if (haveRelease) {
      const releaseTurn = async () => turns.release.push(await directTurn(display, releaseProgram, []))
      const bareDirectTurn = async () => turns.bareDirect.push(await directTurn(display, bare, [dist]))
      if (run % 2 === 0) {
        await releaseTurn()
        await bareDirectTurn()
      } else {
        await bareDirectTurn()
        await releaseTurn()
      }
    }
  }
  const { ours, bare: reference, chromium } = turns
  const MiB = (kib) => fmt(kib / 1024)
  console.log(`${RUNS} turns, sides in turns; ratios are medians of per-turn ratios [min..max]`)
  console.log(`cold start to load, driven through WebDriver (test build): program ${fmt(med(ours, 'startMs'))} ms, bare ${fmt(med(reference, 'startMs'))} ms, ratio ${paired(ours, reference, 'startMs')}${goal('<= 1.0')}`)
  if (haveRelease) {
    console.log(`cold start started directly, exec to the page's load: release program ${fmt(med(turns.release, 'loadMs'))} ms, bare ${fmt(med(turns.bareDirect, 'loadMs'))} ms, ratio ${paired(turns.release, turns.bareDirect, 'loadMs')}${goal('<= 1.0')}`)
    console.log(`cold start started directly, exec to first paint: release program ${fmt(med(turns.release, 'paintMs'))} ms, bare ${fmt(med(turns.bareDirect, 'paintMs'))} ms, ratio ${paired(turns.release, turns.bareDirect, 'paintMs')}${goal('<= 1.0')}`)
  } else {
    console.log('direct start of the release build skipped: pass its path as the fourth argument')
  }
  console.log(`IPC round trip (${CALLS} sequential awaited calls, per-call means of ${BATCH}-call batches): program p50 ${fmt(med(ours, 'p50us'))} us p99 ${fmt(med(ours, 'p99us'))} us; bare p50 ${fmt(med(reference, 'p50us'))} us p99 ${fmt(med(reference, 'p99us'))} us; ratio p50 ${paired(ours, reference, 'p50us')} p99 ${paired(ours, reference, 'p99us')}`)
  console.log(`concurrent IPC (${CALLS} calls in flight): program ${fmt(med(ours, 'concurrentMs'))} ms, bare ${fmt(med(reference, 'concurrentMs'))} ms, ratio ${paired(ours, reference, 'concurrentMs')}${goal('<= 1.1')}`)
  console.log(`memory 3 s after load, all processes: program USS ${MiB(med(ours, 'uss'))} MiB PSS ${MiB(med(ours, 'pss'))} MiB; bare USS ${MiB(med(reference, 'uss'))} MiB PSS ${MiB(med(reference, 'pss'))} MiB; ratio USS ${paired(ours, reference, 'uss')}${goal('<= 1.0')} PSS ${paired(ours, reference, 'pss')}`)
  if (haveChromium) {
    console.log(`Chromium --app (${CHROMIUM}): start ${fmt(med(chromium, 'startMs'))} ms, program/Chromium ${paired(ours, chromium, 'startMs')}${goal('< 1.0')}; USS ${MiB(med(chromium, 'uss'))} MiB PSS ${MiB(med(chromium, 'pss'))} MiB, program/Chromium USS ${paired(ours, chromium, 'uss')}${goal('<= 0.5')} PSS ${paired(ours, chromium, 'pss')}`)
  } else {
    console.log(`Chromium comparison skipped: ${CHROMIUM} is not installed (bench/run.sh installs it)`)
  }
} finally {
  await server?.close()
  await display.stop()
}
