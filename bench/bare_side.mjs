// The bare page side of the player benchmarks: bare_player.py playing the
// stand-in's streams with the program's settings, and the CPU share of a
// process tree.
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'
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
  const pids = descendants(rootPid)
  const before = cpuTicks(pids)
  const t0 = performance.now()
  await sleep(CPU_WINDOW_MS)
  return (cpuTicks(pids) - before) / TICKS / ((performance.now() - t0) / 1000)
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
// before the next starts. With `closeSeconds` each stream has a video element
// of its own, destroyed with its engine after it settled; `onClosed` is called
// that many seconds later.
export function bareRun(display, streams, { seconds = CPU_WINDOW_MS / 1000 + 1, onPlaying = () => {}, onSettled = () => {}, onClosed = () => {}, closeSeconds, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const profile = new Profile()
    const child = spawn('/usr/bin/python3', [BARE, HLS, String(seconds), CERT, ...streams], {
      env: { ...profile.env(display), ...env, ...(closeSeconds === undefined ? {} : { BARE_CLOSE_S: String(closeSeconds) }) },
      stdio: ['ignore', 'pipe', process.env.BENCH_STDERR ? 'inherit' : 'ignore'],
    })
    let firstFrame
    let cpu
    let text = ''
    child.stdout.on('data', (chunk) => {
      text += chunk
      const lines = text.split('\n')
      text = lines.pop()
      for (const line of lines) {
        const [what, n, ms] = line.split(' ')
        if (what === 'first' && n === '1') firstFrame = Number(ms)
        if (what === 'playing' && n === '1') cpu = cpuShare(child.pid)
        if (what === 'playing') onPlaying(Number(n), child.pid)
        if (what === 'settled') onSettled(Number(n), child.pid)
        if (what === 'closed') onClosed(Number(n), child.pid)
      }
    })
    child.once('error', reject)
    child.once('exit', async () => {
      profile.remove()
      if (firstFrame === undefined || cpu === undefined) return reject(new Error('the bare page showed no frame'))
      resolve({ firstFrame, cpu: await cpu })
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
