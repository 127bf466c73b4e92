// The own player past its first minute, through the real program: seeks back
// and on from a resumed start by the seek bar, the Left key and the replay
// button; a host that fails mid-play and comes back; the settings panel over
// the skip prompt of an opening.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { saveWindowShot, sleep, useDisplay, waitFor } from './harness.mjs'
import { keys, pointer } from './webdriver.mjs'
import { STORE_LOOKUP, openPage, playerVideo, resizeWindow, startSignedIn, storeState, waitPlaying } from './client.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
// Screenshots to look at live beside the notes, outside a private /tmp.
const SHOTS = process.env.VELMORA_SHOTS || join(process.cwd(), 'build', 'shots')
const NETWORK = 'Произошла ошибка сети.'
const NOT_FOUND = 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.'
let standin
let app
let session

const video = () => playerVideo(session)
const common = async () => (await storeState(session)).common.common
const anime = (id) => catalogue(standin.hosts.media.origin).find((a) => a.id === id)
const openPlayer = (title, watchSave) => openPage(session, 'player', { anime: title, props: { id: title.id, watch_save: watchSave } })

const BOX = `const el = document.querySelector(arguments[0]);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height }`
const box = (css) => session.execute(BOX, [css])

async function move(at, ...more) {
  await session.perform([pointer('mouse', [{ x: Math.round(at.x), y: Math.round(at.y) }, ...more])])
  await session.releaseActions()
}
// A movement first wakes faded controls; the press then lands where they are drawn.
async function clickAt(css, share = 0.5) {
  const found = await waitFor(() => box(css), { what: css })
  await move({ x: found.left + found.width * share, y: found.top + found.height / 2 })
  const again = await box(css)
  await move({ x: again.left + again.width * share, y: again.top + again.height / 2 }, { down: 0 }, { up: 0 })
}
async function pressKey(value) {
  await session.perform([keys('k', [{ down: value }, { up: value }])])
  await session.releaseActions()
}

// Segment requests of the media host from log entry `from` on, counted by quality and file.
function segmentCounts(from) {
  const counts = {}
  for (const entry of standin.requestsTo('media').slice(from)) {
    if (!entry.path.endsWith('.ts')) continue
    const name = entry.path.split('/').slice(-2).join('/')
    counts[name] = (counts[name] ?? 0) + 1
  }
  return counts
}

let run
before(async () => {
  mkdirSync(SHOTS, { recursive: true })
  run = await startSignedIn(await waitFor(() => x.display, { what: 'the display' }))
  ;({ standin, app, session } = run)
  await resizeWindow(app, [1060, 700])
})
after(() => run?.stop())

describe('the own player past its first minute', () => {
  test('seeks back and on from a resumed start play within 3 s, each segment asked at most twice', async (t) => {
    // [save, way, bar target]; the Left key and the replay button go 10 s back.
    const rows = [
      [53, 'bar', 25],
      [53, 'key'],
      [53, 'replay'],
      [53, 'bar', 90],
      [80, 'bar', 20],
      [80, 'key'],
      [80, 'replay'],
      [80, 'bar', 110],
    ]
    const ways = {
      bar: async (target) => clickAt('.ui_timeline', target / (await video()).duration),
      key: () => pressKey('\uE012'),
      replay: () => clickAt('.f_ui_btn_big:nth-child(1)'),
    }
    const failures = []
    for (const [save, way, barTarget] of rows) {
      await openPlayer(anime(2), { animeId: 2, episode: 1, time: save })
      const mark = standin.log.length
      const resumed = await waitPlaying(session, `resumed at ${save}`, { above: save + 0.5, timeoutMs: 40_000 }).catch(async (e) => {
        e.message += ' requests: ' + JSON.stringify(standin.log.slice(mark).map((r) => [r.host, r.path.slice(-40), r.status]))
        e.message += ' console: ' + JSON.stringify(await session.execute('return window.__log ?? null'))
        throw e
      })
      const from = standin.requestsTo('media').length
      const target = way === 'bar' ? barTarget : Math.round(resumed.time) - 10
      // The page notes, by its own clock, the seek the input starts and when the video has data at the target.
      await session.execute(`const v = document.querySelector('video.video_container_video'), seek = (window.__seek = {}), target = arguments[0];
        v.addEventListener('seeking', () => { seek.at ??= performance.now() });
        seek.timer = setInterval(() => {
          if (seek.at && v.readyState >= 3 && !v.seeking && !v.paused && Math.abs(v.currentTime - target) <= 2) { seek.ready = performance.now() - seek.at; clearInterval(seek.timer) }
        }, 20)`, [target])
      await ways[way](target)
      const ready = await waitFor(() => session.execute('return window.__seek.ready ?? null'), { what: `${way} to ${target}`, timeoutMs: 10_000 }).catch(() => null)
      const reached = ready !== null && (await video())
      const moving = reached && (await waitFor(async () => {
        const v = await video()
        return v.time > reached.time + 0.2 ? v : null
      }, { what: 'moving', timeoutMs: 3_000 }).catch(() => null))
      const last = await video()
      // The stream library buffers on for a while; what it asks by then is counted.
      await sleep(3_000)
      const counts = segmentCounts(from)
      const most = Math.max(0, ...Object.values(counts))
      t.diagnostic(`save ${save} s, ${way} to ${target} s: ${moving ? `data at the target ${Math.round(ready)} ms after the seek, moving at ${moving.time.toFixed(1)} s` : 'stuck'}; requests per segment ${JSON.stringify(counts)}`)
      if (!moving || !(ready <= 3_000)) failures.push(`${save} ${way} ${target}: not playing within 3 s (${ready} ms): ${JSON.stringify(last)}`)
      if (most > 2) failures.push(`${save} ${way} ${target}: a segment asked ${most} times: ${JSON.stringify(counts)}`)
    }
    assert.deepEqual(failures, [])
  })

  // The page notes every 100 ms the video's place and the message shown, by its own clock.
  const RECORD = `const rec = (window.__stall = { samples: [] });
    rec.timer = setInterval(() => {
      const v = document.querySelector('video.video_container_video'), a = document.querySelector('.player_alert');
      rec.samples.push({ at: performance.now(), t: v ? v.currentTime : -1, m: a && !a.classList.contains('hidden') ? a.textContent : '' });
    }, 100)`
  const pageNow = () => session.execute('return performance.now()')
  const samples = () => session.execute('clearInterval(window.__stall.timer); return window.__stall.samples')

  // The moment playback stood still before `until`: the sample after its last forward step.
  function stoodStill(list, until) {
    let at
    for (let i = 1; i < list.length && list[i].at <= until; i++) if (list[i].t > list[i - 1].t + 0.01) at = list[i]
    return at
  }

  for (const [what, fault] of [
    ['a segment answering 500', { status: 500 }],
    ['a segment answering 404', { status: 404 }],
  ]) {
    test(`${what} from 10 s on: the message within 5 s of standing still, kept while stuck, playing on within 10 s of the host's return`, async (t) => {
      // Episode 1 of title 3: every segment after the first fails until the fault is lifted.
      const failing = standin.override('GET', 'streams/:provider/3/1/:translation/:quality/:file', {
        hosts: ['media'],
        handler: (ctx) => (/^seg0\.ts$/.test(ctx.params.file) ? undefined : { status: fault.status, text: 'down' }),
      })
      try {
        await session.execute(RECORD)
        await openPlayer(anime(3))
        await waitPlaying(session, 'the start', { above: 1 })
        // Stuck at the first segment's end; the fault then stands 14 s, past the message's own 10 s.
        await waitFor(async () => (await video()).time > 9, { what: 'the end of the first segment', timeoutMs: 20_000 })
        await sleep(16_000)
        const lifted = await pageNow()
        failing.remove()
        await waitFor(async () => (await video()).time > 11, { what: 'playing on', timeoutMs: 15_000 }).catch(() => {})
        judge(t, what, await samples(), lifted, NETWORK)
      } finally {
        failing.remove()
      }
    })
  }

  // What a recording shows: stood still, the message within 5 s, kept until the host came back, on from the place within 10 s.
  function judge(t, what, list, lifted, message) {
    const still = stoodStill(list, lifted)
    assert.ok(still, `${what}: it never played`)
    const shown = list.find((s) => s.at >= still.at - 60_000 && s.m === message && list.every((o) => o.at < s.at || o.at > lifted || o.m === message))
    assert.ok(shown, `${what}: "${message}" not kept from standing still to the host's return: ${JSON.stringify(list.filter((s, i) => i % 10 === 0).map((s) => [Math.round(s.at), +s.t.toFixed(1), s.m]))}`)
    const shownAfter = Math.max(0, shown.at - still.at)
    const on = list.find((s) => s.at > lifted && s.t > still.t + 0.5)
    assert.ok(on, `${what}: no playing on after the host's return (last at ${list.at(-1).t})`)
    assert.ok(Math.abs(on.t - still.t) < 3, `${what}: played on from ${on.t}, not from ${still.t}`)
    t.diagnostic(`${what}: stood still at ${still.t.toFixed(1)} s; "${message}" shown ${Math.round(shownAfter)} ms after, kept ${Math.round(lifted - Math.max(shown.at, still.at))} ms until the host was back; playing on ${Math.round(on.at - lifted)} ms after it`)
    assert.ok(shownAfter <= 5_000, `${what}: the message ${Math.round(shownAfter)} ms after standing still`)
    assert.ok(on.at - lifted <= 10_000, `${what}: playing on ${Math.round(on.at - lifted)} ms after the host came back`)
  }

  test("every connection cut for 10 s while the buffer runs out: the message, and playing on within 10 s of the host's return", async (t) => {
    // The first segment only, so the buffer ends at 10 s; the cut then takes every connection for 10 s.
    const holding = standin.override('GET', 'streams/:provider/3/1/:translation/:quality/:file', {
      hosts: ['media'],
      handler: (ctx) => (/^seg0\.ts$/.test(ctx.params.file) ? undefined : new Promise((done) => holding.lift = () => done(undefined))),
    })
    try {
      await session.execute(RECORD)
      await openPlayer(anime(3))
      await waitPlaying(session, 'the start', { above: 1 })
      await waitFor(async () => (await video()).time > 7, { what: 'near the end of the first segment', timeoutMs: 20_000 })
      await standin.setHost('media', 'refuse')
      holding.remove()
      await sleep(10_000)
      const lifted = await pageNow()
      await standin.setHost('media', 'normal')
      await waitFor(async () => (await video()).time > 11, { what: 'playing on', timeoutMs: 15_000 }).catch(() => {})
      judge(t, 'every connection cut for 10 s', await samples(), lifted, NETWORK)
    } finally {
      await standin.setHost('media', 'normal')
      holding.remove()
    }
  })

  for (const [what, text] of [
    ['a garbage playlist', '\u0000\u0001 это не плейлист \u00ff'],
    ['a playlist without segments', '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ENDLIST\n'],
  ]) {
    test(`${what} ends in the material text within a few seconds and keeps it, never the network error`, async (t) => {
      const broken = standin.override('GET', 'streams/:provider/3/2/:translation/:file', { hosts: ['media'], text, headers: { 'content-type': 'application/vnd.apple.mpegurl' } })
      try {
        await session.execute(RECORD)
        const opened = await pageNow()
        await openPlayer(anime(3))
        await sleep(800)
        // Episode 2, whose playlists are broken, chosen in the bottom row like a viewer does.
        await clickAt('.bottom_row > .bottom_row_episodes:nth-child(3) .bottom_row_episodes_icon')
        await waitFor(async () => (await common()).currentEpisode?.number === 2, { what: 'episode 2' })
        const switched = await pageNow()
        await sleep(16_000)
        const list = await samples()
        const shown = list.find((s) => s.at > switched && s.m === NOT_FOUND)
        assert.ok(shown, `${what}: ${JSON.stringify([...new Set(list.map((s) => s.m))])}`)
        const kept = list.filter((s) => s.at >= shown.at).every((s) => s.m === NOT_FOUND)
        t.diagnostic(`${what}: "${NOT_FOUND}" ${Math.round(shown.at - switched)} ms after the switch, ${kept ? 'kept' : 'not kept'} for ${Math.round(list.at(-1).at - shown.at)} ms`)
        assert.ok(shown.at - switched < 10_000, `${Math.round(shown.at - switched)} ms`)
        assert.ok(kept, 'kept while nothing plays')
        assert.ok(!list.some((s) => s.at > opened && s.m === NETWORK), 'never the network error')
        const hits = broken.hits
        await sleep(3_000)
        assert.equal(broken.hits, hits, 'no retry of a stream that can never play')
      } finally {
        broken.remove()
      }
    })
  }

  test('a stale network error never shows in the next episode', async () => {
    const failing = standin.override('GET', 'streams/:provider/4/1/:translation/:quality/:file', { hosts: ['media'], status: 404 })
    try {
      await openPlayer(anime(4))
      await waitFor(async () => (await common()).playerMessage === NETWORK, { what: 'the network error', timeoutMs: 30_000 })
      await session.execute(RECORD)
      await clickAt('.bottom_row > .bottom_row_episodes:nth-child(3) .bottom_row_episodes_icon')
      await waitPlaying(session, 'the next episode', { above: 1 })
      const switched = await session.execute('return window.__stall.samples.find((s) => s.m !== arguments[0])?.at ?? null', [NETWORK])
      await sleep(1_000)
      const list = await samples()
      const stale = list.filter((s) => switched !== null && s.at > switched && s.m === NETWORK)
      assert.deepEqual(stale.map((s) => Math.round(s.at - switched)), [], 'the last stream\'s error after the switch')
    } finally {
      failing.remove()
    }
  })

  test('the quality panel open over an opening lies above the skip prompt and takes the pointer; the prompt is back when it closes', async (t) => {
    const themes = ['theme-dark', 'theme-light', 'theme-transparent']
    for (const theme of themes) {
      await session.execute('document.documentElement.className = arguments[0]', [theme])
      // The prompt is up from 28 s to 50 s.
      await openPlayer(anime(1), { animeId: 1, episode: 1, time: 29 })
      await waitPlaying(session, 'the opening', { above: 29 })
      await waitFor(() => session.execute("return getComputedStyle(document.querySelector('.skips_module')).display === 'flex'"), { what: 'the skip prompt' })
      await clickAt('.settings_button')
      await waitFor(() => box('.video_obj_content.menu'), { what: 'the menu' })
      const entry = await session.execute("return [...document.querySelectorAll('.video_obj_content .button')].findIndex((b) => b.textContent.includes('Качество'))")
      await clickAt(`.video_obj_content .button:nth-child(${entry + 1})`)
      // The panel takes its size over .3 s.
      await waitFor(() => session.execute("return document.querySelectorAll('.qua_button').length > 1 && document.querySelector('.video_obj').getBoundingClientRect().height >= 199"), { what: 'the quality panel' })
      await sleep(400)
      const rows = await session.execute(`const panel = document.querySelector('.video_obj_content').getBoundingClientRect();
        return [...document.querySelectorAll('.qua_button')].map((b) => {
          const r = b.getBoundingClientRect(), x = r.left + r.width / 2, y = r.top + r.height / 2, hit = document.elementFromPoint(x, y);
          return { text: b.querySelector('p')?.textContent ?? '', x, y, shown: y > panel.top && y < panel.bottom, hit: !!hit && (hit === b || b.contains(hit)), found: hit ? String(hit.className) : null };
        })`)
      const prompt = await box('.skips_module')
      const shot = join(SHOTS, `player-quality-over-opening-${theme}.png`)
      await saveWindowShot(app.display, app.window, shot)
      const shown = rows.filter((r) => r.shown)
      t.diagnostic(`${theme}: prompt box ${JSON.stringify(prompt)}; rows in view ${JSON.stringify(shown.map((r) => [r.text, Math.round(r.x), Math.round(r.y), r.hit ? 'the row' : r.found]))}; screenshot ${shot}`)
      assert.ok(shown.length >= 3 && shown.every((r) => r.hit), JSON.stringify(rows))
      // The rows the prompt covered (1080p, 720p) among them; a press on 720p chooses it, and the opening is neither skipped nor kept by it.
      const row = shown.find((r) => r.text === '720p')
      assert.ok(row, JSON.stringify(rows))
      const decisions = await session.execute('return localStorage.getItem("skip_module_last_actions")')
      const before = await video()
      await move({ x: row.x, y: row.y }, { down: 0 }, { up: 0 })
      await waitFor(async () => (await common()).currentQuality?.quality === 720, { what: '720p chosen' })
      assert.equal(await session.execute('return localStorage.getItem("skip_module_last_actions")'), decisions, 'no skip decision taken')
      const after = await waitPlaying(session, '720p', { above: 28 })
      assert.ok(Math.abs(after.time - before.time) < 5, `the place kept: ${before.time} -> ${after.time}`)
      // Closed, the prompt is back where the pointer finds it.
      await waitFor(() => session.execute("const m = document.querySelector('.skips_module'); return !document.querySelector('.video_obj') && getComputedStyle(m).visibility === 'visible' && getComputedStyle(m).display === 'flex'"), { what: 'the prompt back' })
    }
    await session.execute("document.documentElement.className = 'theme-dark'")
  })
})
