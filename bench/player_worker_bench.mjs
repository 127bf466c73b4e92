// The page's main thread while the own player plays a 1080p stream: two
// builds of the program take turns (say, one whose hls.js transmuxes in its
// worker and one without), each playing the same stream for a while, and the
// page counts its long tasks. WebKit has no long-task entries, so a 5 ms
// probe timer stands in: a gap of more than 50 ms between two of its runs is
// a long task, and its length beyond 5 ms is blocked time.
//
//   node bench/player_worker_bench.mjs <program> <reference program> [runs]
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Display, DrivenApp, Profile, sleep, startBuiltStandin, waitFor } from '../tests/e2e/harness.mjs'
import { openPage, passwordSignIn, storeState, waitHome } from '../tests/e2e/client.mjs'
import { catalogue } from '../tests/standin/routes/catalogue.mjs'
import { run } from '../tests/standin/routes/streams.mjs'

const [program, reference, runsText] = process.argv.slice(2)
if (!program || !reference) {
  console.error('usage: node bench/player_worker_bench.mjs <program> <reference program> [runs]')
  process.exit(2)
}
const RUNS = Number(runsText ?? 3)
const PLAY_MS = 15_000
const ANIME = 2
const STREAM_SECONDS = 30
const fmt = (n, digits = 0) => (Number.isFinite(n) ? n.toFixed(digits) : 'n/a')
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)]

// 1920 x 1080, 30 frames a second, H.264 at 8 Mbit/s with AAC, in 4 s segments.
async function make1080p() {
  const folder = mkdtempSync(join(tmpdir(), 'velmora-1080p-'))
  await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=30:duration=${STREAM_SECONDS}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${STREAM_SECONDS}`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-b:v', '8M', '-maxrate', '8M', '-bufsize', '8M', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '128k',
    '-f', 'hls', '-hls_time', '4', '-hls_playlist_type', 'vod', '-hls_segment_filename', join(folder, 'seg%d.ts'), join(folder, 'index.m3u8')])
  return folder
}

// Every source of the sample title becomes the 1080p stream.
function serve1080p(standin, folder) {
  const files = new Map(readdirSync(folder).map((name) => [name, readFileSync(join(folder, name))]))
  const playlist = (quality) => files.get('index.m3u8').toString('utf8').replace(/^(seg\d+\.ts)$/gm, `${quality}/$1`)
  return [
    standin.override('GET', `streams/:provider/${ANIME}/:episode/:translation/:file`, {
      hosts: ['media'],
      handler: ({ params }) => ({ text: playlist(params.file.replace('.m3u8', '')), headers: { 'content-type': 'application/vnd.apple.mpegurl' } }),
    }),
    standin.override('GET', `streams/:provider/${ANIME}/:episode/:translation/:quality/:file`, {
      hosts: ['media'],
      handler: ({ params }) => (files.has(params.file) ? { bytes: files.get(params.file), headers: { 'content-type': 'video/mp2t' } } : { status: 404, text: 'no' }),
    }),
  ]
}

const PROBE = `const done = arguments[arguments.length - 1];
  const [ms] = arguments;
  const gaps = [];
  let last = performance.now();
  const start = last;
  const timer = setInterval(() => {
    const now = performance.now();
    if (now - last > 50) gaps.push(now - last - 5);
    last = now;
    if (now - start >= ms) {
      clearInterval(timer);
      const v = document.querySelector('video.video_container_video');
      done({ count: gaps.length, blocked: gaps.reduce((a, b) => a + b, 0), longest: Math.max(0, ...gaps), time: v ? v.currentTime : 0,
        height: v ? v.videoHeight : 0 });
    }
  }, 5)`

async function turn(display, standin, binary) {
  const profile = new Profile()
  const app = await DrivenApp.open(display, { binary, profile })
  try {
    const session = app.session
    await passwordSignIn(session)
    await waitHome(session)
    const anime = catalogue(standin.hosts.media.origin).find((a) => a.id === ANIME)
    await openPage(session, 'player', { anime, props: { id: ANIME } })
    let last
    await waitFor(async () => {
      last = await session.execute(`const v = document.querySelector('video.video_container_video');
        return v ? { time: v.currentTime, ready: v.readyState, error: v.error && v.error.message, height: v.videoHeight } : null`)
      return last?.time > 0.5
    }, { what: 'the 1080p stream to play', timeoutMs: 60_000 }).catch(async (error) => {
      error.message += ` (video ${JSON.stringify(last)}, message ${JSON.stringify((await storeState(session)).common.common.playerMessage)})`
      throw error
    })
    // The pointer moves over the player meanwhile, as a viewer's does.
    const moving = (async () => {
      for (let i = 0; i < PLAY_MS / 200; i++) {
        await session.perform([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
          { type: 'pointerMove', duration: 0, origin: 'viewport', x: 200 + (i % 20) * 20, y: 300 }] }]).catch(() => {})
        await sleep(200)
      }
    })()
    const figures = await session.executeAsync(PROBE, [PLAY_MS])
    await moving
    return figures
  } finally {
    await app.close()
    profile.remove()
  }
}

const display = await Display.start()
const standin = await startBuiltStandin()
let folder
try {
  await standin.streams.prepare()
  folder = await make1080p()
  serve1080p(standin, folder)
  const turns = { program: [], reference: [] }
  for (let i = 0; i < RUNS; i++) {
    // The sides take turns, so drift of a shared machine falls on both.
    const order = i % 2 ? [['reference', reference], ['program', program]] : [['program', program], ['reference', reference]]
    for (const [side, binary] of order) turns[side].push(await turn(display, standin, binary))
  }
  console.log(`${RUNS} turns of ${PLAY_MS / 1000} s of 1080p playing each, sides in turns; medians`)
  for (const side of ['program', 'reference']) {
    const list = turns[side]
    console.log(`${side}: long tasks ${fmt(median(list.map((t) => t.count)))}, blocked ${fmt(median(list.map((t) => t.blocked)))} ms, ` +
      `longest ${fmt(median(list.map((t) => t.longest)))} ms, video height ${list[0].height}, played to ${fmt(median(list.map((t) => t.time)), 1)} s`)
  }
} finally {
  if (folder) rmSync(folder, { recursive: true, force: true })
  await standin.stop()
  await display.stop()
}
