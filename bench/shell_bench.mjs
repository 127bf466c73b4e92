// Start-up, IPC and memory of the program against references measured in the
// same run: a bare WebKitGTK window on the same built page and, when it is
// installed, Chromium's --app window. Prints figures and ratios.
//
//   node bench/shell_bench.mjs <program> <bare_webview> [runs]
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, extname, join, normalize } from 'node:path'
import { Display, DrivenApp, Profile, sleep, waitFor } from '../tests/e2e/harness.mjs'
import { stopProcess } from '../tests/e2e/x11.mjs'
import { descendants } from './procs.mjs'

const [program, bare, runsText] = process.argv.slice(2)
if (!program || !bare) {
  console.error('usage: node bench/shell_bench.mjs <program> <bare_webview> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 5)
const CALLS = 10_000
const BATCH = 50
const dist = join(dirname(program), 'dist')
const CHROMIUM = '/usr/bin/chromium'

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))]

// Process start as epoch milliseconds (the kernel counts in clock ticks).
const bootSeconds = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1])
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
  return (bootSeconds + Number(fields[19]) / 100) * 1000
}

function pssKiB(pid) {
  let total = 0
  for (const p of descendants(pid)) {
    try {
      total += Number(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1])
    } catch {
      // gone meanwhile
    }
  }
  return total
}

const loadEpoch = (session) => waitFor(async () => session.execute('return performance.timing.loadEventEnd || 0'), { what: 'loadEventEnd' })

async function measureDriven(display, binary, args, origin, roundTrip) {
  const starts = []
  let memory = 0
  let ipc = null
  for (let run = 0; run < RUNS; run++) {
    const profile = new Profile()
    const app = await DrivenApp.open(display, { binary, args, profile, origin })
    try {
      starts.push((await loadEpoch(app.session)) - startedAt(app.pid))
      if (run === 0) {
        await sleep(3_000)
        memory = pssKiB(app.pid)
        // The page's clock ticks in whole milliseconds, so calls are timed
        // in batches and each batch gives its mean per call.
        ipc = await app.session.executeAsync(
          `const done = arguments[arguments.length - 1];
           (async () => {
             const [calls, batch] = [arguments[0], arguments[1]];
             const call = ${roundTrip};
             const means = [];
             for (let i = 0; i < calls; i += batch) {
               const t0 = performance.now();
               for (let j = 0; j < batch; j++) await call();
               means.push((performance.now() - t0) / batch);
             }
             return means;
           })().then(done, (e) => done(String(e)))`,
          [CALLS, BATCH],
        )
      }
    } finally {
      await app.close()
      profile.remove()
    }
  }
  const sorted = Array.isArray(ipc) ? ipc.sort((a, b) => a - b) : null
  return {
    startMs: median(starts),
    pssMiB: memory / 1024,
    p50us: sorted ? percentile(sorted, 50) * 1000 : NaN,
    p99us: sorted ? percentile(sorted, 99) * 1000 : NaN,
  }
}

// Chromium loads the same files over loopback HTTP; a beacon reports load.
async function measureChromium(display) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' }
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
  const url = `http://127.0.0.1:${server.address().port}/index.html`
  const starts = []
  let memory = 0
  try {
    for (let run = 0; run < RUNS; run++) {
      const profile = new Profile()
      const userData = mkdtempSync(join(tmpdir(), 'velmora-bench-chromium-'))
      const done = new Promise((resolve) => (loaded = resolve))
      const child = spawn(CHROMIUM, [`--app=${url}`, `--user-data-dir=${userData}`, '--no-first-run', '--no-default-browser-check', '--no-sandbox', '--disable-gpu', '--window-size=1060,700'], {
        env: profile.env(display),
        stdio: 'ignore',
      })
      try {
        const at = await done
        starts.push(at - startedAt(child.pid))
        if (run === 0) {
          await sleep(3_000)
          memory = pssKiB(child.pid)
        }
      } finally {
        await stopProcess(child)
        rmSync(userData, { recursive: true, force: true })
        profile.remove()
      }
    }
  } finally {
    server.close()
  }
  return { startMs: median(starts), pssMiB: memory / 1024 }
}

const display = await Display.start()
try {
  const ours = await measureDriven(display, program, [], 'app://localhost', `() => window.__shell.invoke('plugin:app|version')`)
  const reference = await measureDriven(display, bare, [dist], 'bench://localhost', `() => window.webkit.messageHandlers.bench.postMessage('v')`)
  const fmt = (n, digits = 1) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
  console.log(`cold start to load (median of ${RUNS}): program ${fmt(ours.startMs)} ms, bare ${fmt(reference.startMs)} ms, ratio ${fmt(ours.startMs / reference.startMs, 2)}`)
  console.log(`IPC round trip (${CALLS} sequential awaited calls, per-call means of ${BATCH}-call batches): program p50 ${fmt(ours.p50us)} us p99 ${fmt(ours.p99us)} us; bare p50 ${fmt(reference.p50us)} us p99 ${fmt(reference.p99us)} us; ratio p50 ${fmt(ours.p50us / reference.p50us, 2)} p99 ${fmt(ours.p99us / reference.p99us, 2)}`)
  console.log(`memory (PSS, program and its web processes): program ${fmt(ours.pssMiB)} MiB, bare ${fmt(reference.pssMiB)} MiB, ratio ${fmt(ours.pssMiB / reference.pssMiB, 2)}`)
  if (existsSync(CHROMIUM)) {
    const chromium = await measureChromium(display)
    console.log(`Chromium --app: start ${fmt(chromium.startMs)} ms (program/Chromium ${fmt(ours.startMs / chromium.startMs, 2)}), PSS ${fmt(chromium.pssMiB)} MiB (program/Chromium ${fmt(ours.pssMiB / chromium.pssMiB, 2)})`)
  } else {
    console.log(`Chromium comparison skipped: ${CHROMIUM} is not installed`)
  }
} finally {
  await display.stop()
}
