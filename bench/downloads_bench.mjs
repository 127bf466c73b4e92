// One episode downloaded by the program's download manager from the loopback
// stream host, against curl fetching the same segments one after another: a
// process and a TLS handshake per segment, as the program pays a request per
// segment, and one process reusing its connection (the transfer's floor).
// The sides take turns; ratios are medians of the per-turn ratios.
// The manager paces itself (3 s after every segment, 10 s before a segment
// while its budget is spent); those waits are taken out, so the figure is
// bytes per second of transfer time, the program's own work between two
// segments included. The program runs once with an empty "frags.json" and once
// with one of many records (FRAGS_RECORDS, "0,60000" unless set), and its own
// work per segment is set against the empty list's of the same turn (goal at
// most 1.2x). The page's frames are watched through each of the program's
// runs: the longest gap between two frames while it downloads (goal: none
// over 50 ms).
//
//   node bench/downloads_bench.mjs <program built for the stand-in> [turns] [segments] [KiB per segment]
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { Display, DrivenApp, Profile, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl } from '../tests/standin/routes/downloads.mjs'
import { writeFragRecords } from './profiles.mjs'
import { TIME_WORKER } from './worker_timing.mjs'
import { median, sorted, spread } from './stats.mjs'

const [program, turnsText, countText, kibText] = process.argv.slice(2)
if (!program) {
  console.error('usage: node bench/downloads_bench.mjs <program> [turns] [segments] [KiB per segment]')
  process.exit(2)
}
// Each of the program's turns takes minutes of pacing.
const TURNS = Math.min(Number(turnsText ?? 3), 5)
const COUNT = Number(countText ?? 60)
const KIB = Number(kibText ?? 256)
const FRAG_RECORDS = (process.env.FRAGS_RECORDS ?? '0,60000').split(',').map(Number)
const PACE_MS = 3_000
const BUDGET_WAIT_MS = 10_000
const CA = fileURLToPath(new URL('../tests/fixtures/tls/ca.pem', import.meta.url))
const fmt = (n, digits = 2) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const mibPerSecond = (bytes, ms) => bytes / (1024 * 1024) / (ms / 1000)
const LONG_FRAME_MS = 50

// Keeps the longest gap between two frames, how many were over 50 ms, and
// those frames with the cache worker's messages, to tell what lay in them.
const WATCH_FRAMES = `const frames = (window.__benchFrames = { longest: 0, over: 0, last: 0, records: [] });
  ${TIME_WORKER('frames.records')}
  const tick = (now) => {
    if (frames.last) {
      const gap = now - frames.last;
      frames.longest = Math.max(frames.longest, gap);
      if (gap > ${LONG_FRAME_MS}) {
        frames.over++;
        frames.records.push({ kind: 'long frame', what: gap.toFixed(0) + ' ms', t0: frames.last, t1: now });
      }
    }
    frames.last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`

// The long frames with the worker's messages that overlapped them.
function printLongFrames(label, records) {
  const line = (r) => `${r.t0.toFixed(0).padStart(7)} .. ${r.t1.toFixed(0).padStart(7)} ms  ${r.kind.padEnd(13)} ${r.what}`
  const frames = records.filter((r) => r.kind === 'long frame')
  if (frames.length > 0) console.log(`  long frames with ${label}, and the worker's messages in them:`)
  for (const frame of frames) {
    console.log(`    ${line(frame)}`)
    for (const r of records) if (r.kind !== 'long frame' && r.t1 >= frame.t0 && r.t0 <= frame.t1) console.log(`        ${line(r)}`)
  }
}

function runCurl(args) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now()
    const child = spawn('curl', ['--silent', '--show-error', '--fail', '--cacert', CA, ...args], {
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

async function programFigure(standin, display, records = 0) {
  const media = standin.hosts.media.origin
  const key = `bench${Date.now()}`
  const src = downloadPlaylistUrl(media, key, COUNT, KIB)
  const profile = new Profile()
  const cache = join(profile.dataHome, 'net.velmora.papp', 'cache')
  mkdirSync(cache, { recursive: true })
  const fragsBytes = records > 0 ? writeFragRecords(cache, records) : 0
  const title = `Бенчмарк 1 эп. в bench (${KIB}p)`
  writeFileSync(
    join(cache, 'download_tasks.json'),
    JSON.stringify([{ title, src, anime_id: 1, episode: 1, translation: 'bench', quality: KIB, fragsDone: 0, fragsAll: 999 }]),
  )
  const app = await DrivenApp.open(display, { binary: program, profile })
  try {
    await app.session.execute(WATCH_FRAMES)
    const done = join(cache, 'downloaded_episodes.json')
    const budgetMs = COUNT * (PACE_MS + BUDGET_WAIT_MS) + 120_000
    await waitFor(() => existsSync(done), { timeoutMs: budgetMs, intervalMs: 500, what: 'the episode to finish' })
    const segmentPath = (i) => new URL(downloadSegmentUrl(media, key, COUNT, KIB, i)).pathname
    const arrivals = Array.from({ length: COUNT }, (_, i) => {
      const entry = standin.log.find((e) => e.host === 'media' && e.path === segmentPath(i))
      if (!entry) throw new Error(`segment ${i} was never asked for`)
      return entry.time
    })
    const frames = await app.session.execute('return window.__benchFrames')
    const gaps = transferGaps(arrivals)
    const ms = gaps.reduce((a, b) => a + b, 0)
    // The gaps hold the transfers of every segment but the last.
    return { bytes: (COUNT - 1) * KIB * 1024, ms, fragsBytes, slowest: Math.max(...gaps), frames, urls: arrivals.map((_, i) => downloadSegmentUrl(media, key, COUNT, KIB, i)) }
  } finally {
    await app.close()
    profile.remove()
  }
}

async function curlFigure(urls, folder) {
  let ms = 0
  let bytes = 0
  const target = join(folder, 'curl-seg.ts')
  // The same segments as the program took, one process and connection each, as the program makes them.
  for (const url of urls.slice(0, -1)) {
    ms += await runCurl(['-o', target, url])
    bytes += statSync(target).size
  }
  return { bytes, ms }
}

// The same segments in one curl process, one after another over one reused
// connection.
async function curlReusedFigure(urls, folder) {
  const config = join(folder, 'curl.config')
  const segments = urls.slice(0, -1)
  const targets = segments.map((_, i) => join(folder, `curl-reused-${i}.ts`))
  writeFileSync(config, segments.map((url, i) => `url = "${url}"\noutput = "${targets[i]}"\n`).join(''))
  const ms = await runCurl(['-K', config])
  const bytes = targets.reduce((sum, target) => sum + statSync(target).size, 0)
  return { bytes, ms }
}


const display = await Display.start()
const standin = await startBuiltStandin()
const scratch = new Profile()
try {
  console.log(`episode: ${COUNT} segments of ${KIB} KiB from the loopback stream host, ${TURNS} turns`)
  const turns = []
  let urls = null
  for (let turn = 0; turn < TURNS; turn++) {
    // The curl sides need the program's segment addresses, so the first
    // turn starts with the program; later turns swap the order.
    const curlSides = async () => ({ curl: await curlFigure(urls, scratch.root), reused: await curlReusedFigure(urls, scratch.root) })
    let ours
    let theirs
    if (turn % 2 === 0) {
      ours = await programFigure(standin, display)
      urls = ours.urls
      theirs = await curlSides()
    } else {
      theirs = await curlSides()
      ours = await programFigure(standin, display)
    }
    // The same episode again over each longer list of stored records.
    const longer = []
    for (const records of FRAG_RECORDS.slice(1)) longer.push({ records, ...(await programFigure(standin, display, records)) })
    const perSegment = (figure) => figure.ms / (COUNT - 1)
    const framesText = (figure) => `longest frame ${fmt(figure.frames.longest, 0)} ms, ${figure.frames.over} over ${LONG_FRAME_MS} ms`
    printLongFrames(`${FRAG_RECORDS[0]} records`, ours.frames.records)
    for (const figure of longer) {
      printLongFrames(`${figure.records} records`, figure.frames.records)
      console.log(`turn ${turn + 1}: own work per segment ${fmt(perSegment(figure), 0)} ms with ${figure.records} records (${fmt(figure.fragsBytes / 1048576, 1)} MiB of frags.json; ${framesText(figure)}), ${fmt(perSegment(ours), 0)} ms with ${FRAG_RECORDS[0]} (${framesText(ours)}): ${fmt(perSegment(figure) / perSegment(ours))}x`)
    }
    const rates = {
      longest: [ours, ...longer].map((figure) => figure.frames.longest),
      frags: longer.map((figure) => perSegment(figure) / perSegment(ours)),
      program: mibPerSecond(ours.bytes, ours.ms),
      curl: mibPerSecond(theirs.curl.bytes, theirs.curl.ms),
      reused: mibPerSecond(theirs.reused.bytes, theirs.reused.ms),
    }
    console.log(`turn ${turn + 1}: program ${fmt(rates.program)} MiB/s (slowest gap ${fmt(ours.slowest, 0)} ms), curl per segment ${fmt(rates.curl)} MiB/s, curl reused connection ${fmt(rates.reused)} MiB/s`)
    turns.push(rates)
  }
  const rate = (key) => fmt(median(turns.map((t) => t[key])))
  console.log(`program: ${rate('program')} MiB/s of transfer (waits left out)`)
  console.log(`curl, a process per segment: ${rate('curl')} MiB/s; program / curl ${spread(turns.map((t) => t.program / t.curl))}x (goal >= 0.8)`)
  FRAG_RECORDS.slice(1).forEach((records, i) => {
    console.log(`own work per segment with ${records} records in frags.json / with ${FRAG_RECORDS[0]}: ${spread(turns.map((t) => t.frags[i]))}x (goal <= 1.2)`)
  })
  FRAG_RECORDS.forEach((records, i) => {
    const longest = turns.map((t) => t.longest[i])
    // Against the empty list's of the same turn, as a loaded machine makes long frames of its own.
    const against = i === 0 ? '' : `, ${spread(turns.map((t) => t.longest[i] / t.longest[0]))}x the empty list's`
    console.log(`longest frame while downloading with ${records} records: ${fmt(median(longest), 0)} ms [${fmt(sorted(longest)[0], 0)}..${fmt(sorted(longest).at(-1), 0)}]${against} (goal <= ${LONG_FRAME_MS} ms)`)
  })
  console.log(`curl, one process reusing its connection (the floor): ${rate('reused')} MiB/s; program / reused ${spread(turns.map((t) => t.program / t.reused))}x`)
} finally {
  scratch.remove()
  await standin.stop()
  await display.stop()
}
