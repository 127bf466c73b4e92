// One episode downloaded by the program's download manager from the loopback
// stream host, against curl fetching the same segments one after another.
// The manager paces itself (3 s after every segment, 10 s before a segment
// while its budget is spent); those waits are taken out, so the figure is
// bytes per second of transfer time, the program's own work between two
// segments included.
//
//   node bench/downloads_bench.mjs <program built for the stand-in> [segments] [KiB per segment]
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Display, LaunchedApp, Profile, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl } from '../tests/standin/routes/downloads.mjs'

const [program, countText, kibText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/downloads_bench.mjs <program> [segments] [KiB per segment]')
  process.exit(2)
}
const COUNT = Number(countText ?? 60)
const KIB = Number(kibText ?? 256)
const PACE_MS = 3_000
const BUDGET_WAIT_MS = 10_000
const CA = fileURLToPath(new URL('../tests/fixtures/tls/ca.pem', import.meta.url))
const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const mibPerSecond = (bytes, ms) => bytes / (1024 * 1024) / (ms / 1000)

function runCurl(url, target) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now()
    const child = spawn('curl', ['--silent', '--show-error', '--fail', '--cacert', CA, '-o', target, url], {
      stdio: ['ignore', 'ignore', 'inherit'],
    })
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error(`curl exited with ${code}`))))
  })
}

// Gaps between the arrivals of consecutive segment requests, each less the
// manager's waits that lay in it: always the 3 s pace, and 10 s more when
// the gap holds a budget wait too.
function transferGaps(arrivals) {
  const gaps = []
  for (let i = 1; i < arrivals.length; i++) {
    let gap = arrivals[i] - arrivals[i - 1] - PACE_MS
    if (gap >= BUDGET_WAIT_MS) gap -= BUDGET_WAIT_MS
    gaps.push(gap)
  }
  return gaps
}

async function programFigure(standin, display) {
  const media = standin.hosts.media.origin
  const key = `bench${Date.now()}`
  const src = downloadPlaylistUrl(media, key, COUNT, KIB)
  const profile = new Profile()
  const cache = join(profile.dataHome, 'net.velmora.papp', 'cache')
  mkdirSync(cache, { recursive: true })
  const title = `Бенчмарк 1 эп. в bench (${KIB}p)`
  writeFileSync(
    join(cache, 'download_tasks.json'),
    JSON.stringify([{ title, src, anime_id: 1, episode: 1, translation: 'bench', quality: KIB, fragsDone: 0, fragsAll: 999 }]),
  )
  const app = new LaunchedApp(display, { binary: program, profile })
  try {
    const done = join(cache, 'downloaded_episodes.json')
    const budgetMs = COUNT * (PACE_MS + BUDGET_WAIT_MS) + 120_000
    await waitFor(() => existsSync(done), { timeoutMs: budgetMs, intervalMs: 500, what: 'the episode to finish' })
    const segmentPath = (i) => new URL(downloadSegmentUrl(media, key, COUNT, KIB, i)).pathname
    const arrivals = Array.from({ length: COUNT }, (_, i) => {
      const entry = standin.log.find((e) => e.host === 'media' && e.path === segmentPath(i))
      if (!entry) throw new Error(`segment ${i} was never asked for`)
      return entry.time
    })
    const gaps = transferGaps(arrivals)
    const ms = gaps.reduce((a, b) => a + b, 0)
    // The gaps hold the transfers of every segment but the last.
    return { bytes: (COUNT - 1) * KIB * 1024, ms, slowest: Math.max(...gaps), urls: arrivals.map((_, i) => downloadSegmentUrl(media, key, COUNT, KIB, i)) }
  } finally {
    await app.stop()
    profile.remove()
  }
}

async function curlFigure(urls, folder) {
  let ms = 0
  let bytes = 0
  const target = join(folder, 'curl-seg.ts')
  // The same segments as the program took, one process and connection each, as the program makes them.
  for (const url of urls.slice(0, -1)) {
    ms += await runCurl(url, target)
    bytes += statSync(target).size
  }
  return { bytes, ms }
}

const display = await Display.start()
const standin = await startBuiltStandin()
const scratch = new Profile()
try {
  console.log(`episode: ${COUNT} segments of ${KIB} KiB from the loopback stream host`)
  const ours = await programFigure(standin, display)
  const theirs = await curlFigure(ours.urls, scratch.root)
  const oursRate = mibPerSecond(ours.bytes, ours.ms)
  const curlRate = mibPerSecond(theirs.bytes, theirs.ms)
  console.log(`program: ${fmt(oursRate)} MiB/s over ${fmt(ours.ms / 1000)} s of transfer (waits left out; slowest gap ${fmt(ours.slowest, 0)} ms)`)
  console.log(`curl, one segment after another: ${fmt(curlRate)} MiB/s over ${fmt(theirs.ms / 1000)} s`)
  console.log(`ratio program / curl: ${fmt(oursRate / curlRate)}x`)
} finally {
  scratch.remove()
  await standin.stop()
  await display.stop()
}
