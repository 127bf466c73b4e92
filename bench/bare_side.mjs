// The bare page side of the player benchmarks: bare_player.py playing the
// stand-in's streams with the program's settings, and the CPU share of a
// process tree.
import { spawn } from 'node:child_process'
import { readdirSync, readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { Profile, sleep } from '../tests/e2e/harness.mjs'
import { sampleEpisodes } from '../tests/standin/routes/streams.mjs'
import { descendants } from './memory.mjs'

export const CPU_WINDOW_MS = 10_000
export const ANIME = 2
const HLS = fileURLToPath(new URL('../frontend/node_modules/hls.js/dist/hls.min.js', import.meta.url))
const BARE = fileURLToPath(new URL('./bare_player.py', import.meta.url))
const CERT = fileURLToPath(new URL('../tests/fixtures/tls/leaf.pem', import.meta.url))
const TICKS = 100 // USER_HZ on Linux

function cpuTicks(pids) {
  let sum = 0
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
      sum += Number(fields[11]) + Number(fields[12])
    } catch {
      // gone
    }
  }
  return sum
}

/** Cores busy on average over the window, summed over the process tree. */
export async function cpuShare(rootPid) {
  return (await cpuWindows(rootPid, 1))[0]
}

// Ticks of every thread of the processes by "process/thread" name (threads
// of one name summed), to lay a difference at one thread's door.
function threadTicks(pids) {
  const named = new Map()
  for (const pid of pids) {
    try {
      const owner = readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
      for (const task of readdirSync(`/proc/${pid}/task`)) {
        const text = readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8')
        const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'))
        const fields = text.slice(text.lastIndexOf(')') + 2).split(' ')
        const key = `${owner}/${name}`
        named.set(key, (named.get(key) ?? 0) + Number(fields[11]) + Number(fields[12]))
      }
    } catch {
      // gone
    }
  }
  return named
}

/**
 * The same over `count` windows one after another, one figure a window: a
 * goal "in every window" is met only if the worst of them meets it. With
 * BENCH_THREADS set, the list also carries `threads`: cores by thread name
 * over all the windows, the busiest first.
 */
export async function cpuWindows(rootPid, count) {
  const pids = descendants(rootPid)
  const shares = []
  const threadsBefore = process.env.BENCH_THREADS ? threadTicks(pids) : undefined
  const start = performance.now()
  let before = cpuTicks(pids)
  let t0 = start
  for (let i = 0; i < count; i++) {
    await sleep(CPU_WINDOW_MS)
    const ticks = cpuTicks(pids)
    const t1 = performance.now()
    shares.push((ticks - before) / TICKS / ((t1 - t0) / 1000))
    before = ticks
    t0 = t1
  }
  if (threadsBefore) {
    const seconds = (performance.now() - start) / 1000
    shares.threads = [...threadTicks(pids)]
      .map(([name, ticks]) => [name, (ticks - (threadsBefore.get(name) ?? 0)) / TICKS / seconds])
      .filter(([, cores]) => cores >= 0.005)
      .sort((a, b) => b[1] - a[1])
  }
  return shares
}

// In the page: choose an episode and wait for the first frame of its new
// source. The player attaches hls.js through a media source, so the video's
// address stays empty: the old stream's end shows as "emptied" (or a new
// "loadstart"), and the first frame after it is the new stream's. Frame
// callbacks never come without a compositor (the program renders without
// hardware acceleration), so both sides count the first animation frame in
// which the new stream's first picture is there (HAVE_CURRENT_DATA).
// `onPlaying` is called with each stream's number (from 0) and the host's
// pid at its first frame, `onSettled` when it has played `seconds` more,
// before the next starts. The second stream's CPU is measured over `windows`
// windows one after another from `settleMs` after its first frame, as the
// program's turn measures its episode (it plays long enough for them). The
// window is `size` big ([width, height]), the program's window's size. With
// `closeSeconds` each stream has a video element of its own, destroyed with
// its engine after it settled; `onClosed` is called that many seconds later.
export function bareRun(display, streams, { windows = 1, settleMs = 0, size = [1280, 720], seconds = (settleMs + windows * CPU_WINDOW_MS) / 1000 + 1, onPlaying = () => {}, onSettled = () => {}, onClosed = () => {}, closeSeconds, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const profile = new Profile()
    const child = spawn('/usr/bin/python3', [BARE, HLS, String(seconds), CERT, ...streams], {
      env: { ...profile.env(display), BARE_WINDOW: size.join('x'), ...env, ...(closeSeconds === undefined ? {} : { BARE_CLOSE_S: String(closeSeconds) }) },
      stdio: ['ignore', 'pipe', process.env.BENCH_STDERR ? 'inherit' : 'ignore'],
    })
    let firstFrame
    let picture
    let cpu
    let text = ''
    child.stdout.on('data', (chunk) => {
      text += chunk
      const lines = text.split('\n')
      text = lines.pop()
      for (const line of lines) {
        const [what, n, ms, height] = line.split(' ')
        if (what === 'first' && n === '1') firstFrame = Number(ms)
        if (what === 'size' && n === '1') picture = [Number(ms), Number(height)]
        if (what === 'playing' && n === '1') cpu = sleep(settleMs).then(() => cpuWindows(child.pid, windows))
        if (what === 'playing') onPlaying(Number(n), child.pid)
        if (what === 'settled') onSettled(Number(n), child.pid)
        if (what === 'closed') onClosed(Number(n), child.pid)
      }
    })
    child.once('error', reject)
    child.once('exit', async () => {
      profile.remove()
      if (firstFrame === undefined || cpu === undefined) return reject(new Error('the bare page showed no frame'))
      const shares = await cpu
      resolve({ firstFrame, cpu: shares[0], windows: shares, threads: shares.threads, picture })
    })
  })
}

export function bareMaster(standin, episode) {
  const list = sampleEpisodes(ANIME, standin.hosts.media.origin)
  const sources = [720, 480].map((q) => `${q}p,${standin.hosts.media.origin}/streams/own/${ANIME}/${list[episode].number}/anilibria/${q}.m3u8`)
  const url = new URL(standin.hosts.api1.origin + '/kodik/master-gen')
  for (const q of sources) url.searchParams.append('q', q)
  return url.toString()
}
