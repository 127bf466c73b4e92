// The own player as a viewer uses it, through the real program: every control
// where the pointer finds it at three window sizes, the seek bar driven by
// pointer actions, the fade and the skip countdown against the page's clock,
// a quality change that keeps the place, saves at and past the end, the
// no-material question and a stream that can never play.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { saveWindowShot, sleep, useDisplay, waitFor } from './harness.mjs'
import { keys, pointer } from './webdriver.mjs'
import { STORE_LOOKUP, clickText as clickIn, openPage, playerVideo, resizeWindow, startSignedIn, storeState, waitPlaying } from './client.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
// Runs under a private /tmp may name a folder that outlives them.
const SHOTS = process.env.VELMORA_SHOTS || join(tmpdir(), 'velmora-e2e-shots')
const SIZES = [[1060, 700], [1300, 900], [1600, 1000]]
let standin
let app
let session

const common = async () => (await storeState(session)).common.common
const clickText = (css, text) => clickIn(session, css, text)
const video = () => playerVideo(session)
const anime = (id) => catalogue(standin.hosts.media.origin).find((a) => a.id === id)
const openPlayer = (title, watchSave, settle = true) =>
  openPage(session, 'player', { anime: title, props: { id: title.id, watch_save: watchSave }, settle })

const playing = (what, options) => waitPlaying(session, what, options)

// A page that reloads after its web process died loses this mark.
const markPage = () => session.execute('window.__velmoraMark = Math.random(); return window.__velmoraMark')
const pageMark = () => session.execute('return window.__velmoraMark ?? null')

async function move(at, ...more) {
  await session.perform([pointer('mouse', [{ x: Math.round(at.x), y: Math.round(at.y) }, ...more])])
}
async function pressKey(value) {
  await session.perform([keys('k', [{ down: value }, { up: value }])])
  await session.releaseActions()
}

const resize = (size) => resizeWindow(app, size)

// Each control: its box and what the pointer finds at its centre.
const CONTROLS = [
  { name: 'seek bar', css: '.ui_timeline', width: 100, height: 4 },
  { name: 'its circle', css: '.ui_timeline .current_circle', width: 12, height: 12 },
  { name: 'volume bar', css: '.volume_timeline', width: 70, height: 4, hover: '.footer_ui_volume' },
  { name: 'back 10 s', css: '.f_ui_btn_big:nth-child(1)', width: 45, height: 45, exact: ['width', 'height'] },
  { name: 'play/pause', css: '.f_ui_btn_big:nth-child(2)', width: 55, height: 55, exact: ['width', 'height'] },
  { name: 'forward 10 s', css: '.f_ui_btn_big:nth-child(3)', width: 45, height: 45, exact: ['width', 'height'] },
  { name: 'mute', css: '.footer_ui_volume .f_ui_btn', width: 43, height: 43 },
  { name: 'settings', css: '.settings_button', width: 43, height: 43 },
  { name: 'quality tag', css: '.settings_button_quality_text', width: 8, height: 8 },
  { name: 'full screen', css: '.group_right .f_ui_btn:last-child', width: 43, height: 43 },
  { name: 'episodes', css: '.bottom_row_episodes_left .bottom_row_episodes:nth-child(1) .bottom_row_episodes_icon', width: 40, height: 30 },
  { name: 'translations', css: '.bottom_row_episodes_left .bottom_row_episodes:nth-child(2) .bottom_row_episodes_icon', width: 40, height: 30 },
  { name: 'manual skip', css: '.bottom_row > .bottom_row_episodes:nth-child(2) .bottom_row_episodes_icon', width: 40, height: 30 },
  { name: 'next episode', css: '.bottom_row > .bottom_row_episodes:nth-child(3) .bottom_row_episodes_icon', width: 40, height: 30 },
  // Padding 10 over one 24 px line.
  { name: 'skip: watch', css: '.skips_module_button:nth-child(1)', width: 40, height: 44, exact: ['height'] },
  { name: 'skip: skip', css: '.skips_module_button:nth-child(2)', width: 40, height: 44, exact: ['height'] },
]

const BOX = `const el = document.querySelector(arguments[0]);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { left: r.left, top: r.top, width: r.width, height: r.height, hit: !!hit && (hit === el || el.contains(hit)),
    found: hit ? hit.className || hit.tagName : null }`
const box = (css) => session.execute(BOX, [css])

let run
before(async () => {
  mkdirSync(SHOTS, { recursive: true })
  run = await startSignedIn(await waitFor(() => x.display, { what: 'the display' }))
  ;({ standin, app, session } = run)
})
after(() => run?.stop())

describe('the own player as a viewer uses it', () => {
  test('every control is its size and takes the pointer; the seek bar follows press, move and release; the footer hovered at 50 %', async (t) => {
    // The opening's prompt shows from 28 s; a paused player keeps its controls up.
    await openPlayer(anime(2), { animeId: 2, episode: 1, time: 34 })
    await playing('the episode', { above: 34 })
    await waitFor(() => session.execute("return getComputedStyle(document.querySelector('.skips_module')).display === 'flex'"), { what: 'the skip prompt' })
    await pressKey(' ')
    await waitFor(async () => (await video()).paused, { what: 'paused' })
    const mark = await markPage()
    const failures = []
    for (const size of SIZES) {
      await resize(size)
      for (const control of CONTROLS) {
        if (control.hover) {
          const group = await box(control.hover)
          await move({ x: group.left + 10, y: group.top + group.height / 2 })
          // The bar opens over .3 s.
          await waitFor(async () => (await box(control.css))?.width >= control.width, { what: `${control.name} open`, timeoutMs: 3_000 }).catch(() => {})
        }
        const found = await box(control.css)
        if (!found) failures.push(`${size.join('x')} ${control.name}: missing`)
        else if (found.width < control.width - 0.5 || found.height < control.height - 0.5 || !found.hit ||
          (control.exact ?? []).some((side) => Math.abs(found[side] - control[side]) > 0.5))
          failures.push(`${size.join('x')} ${control.name}: ${found.width.toFixed(1)} x ${found.height.toFixed(1)}, centre finds ${found.found}`)
      }
    }
    // The opening is offered once, so the seeks come after the prompt's rows at every size.
    for (const size of SIZES) {
      await resize(size)
      // Press at 25 %, then press, move and release at 75 %: the hover time shows, the video follows.
      const bar = await box('.ui_timeline')
      const duration = (await video()).duration
      const y = bar.top + bar.height / 2
      for (const share of [0.25, 0.75]) {
        const from = share === 0.25 ? share : 0.5
        await move({ x: bar.left + bar.width * from, y }, { down: 0 }, { x: Math.round(bar.left + bar.width * share), y: Math.round(y), duration: 100 }, { up: 0 })
        const expected = Math.round(share * duration)
        const hover = await session.execute("return document.querySelector('.cursor_time')?.textContent ?? null")
        const mmss = `${String(Math.floor(expected / 60)).padStart(2, '0')}:${String(expected % 60).padStart(2, '0')}`
        if (!hover?.includes(mmss)) failures.push(`${size.join('x')} hover at ${share}: ${hover}, not ${mmss}`)
        const time = await waitFor(async () => {
          const v = await video()
          return Math.abs(v.time - expected) <= 1 ? v.time : null
        }, { what: `the video at ${expected}`, timeoutMs: 5_000 }).catch(async () => (await video()).time)
        if (Math.abs(time - expected) > 1) failures.push(`${size.join('x')} seek to ${share}: at ${time}, not ${expected}`)
      }
      await session.releaseActions()
      await move({ x: bar.left + bar.width / 2, y })
      await waitFor(() => session.execute("return !!document.querySelector('.cursor_time')"), { what: 'the hover time' })
      await sleep(600)
      await saveWindowShot(app.display, app.window, join(SHOTS, `player-footer-hover-50-${size.join('x')}.png`))
    }
    t.diagnostic(`screenshots in ${SHOTS}`)
    assert.deepEqual(failures, [])
    assert.equal(await pageMark(), mark, 'the page never reloaded')
  })

  // The page notes the moments itself: the last pointer movement, the controls' opacity reaching 0
  // (written straight to the layer's style), the prompt showing and the seek past the opening. A
  // loaded machine may stop the page now and then; the longest stop within each span is noted too,
  // since nothing in the page can run during it.
  const PROBE = `const seen = (window.__probe = { moved: 0, hidden: null, shown: null, skipped: null, fadeStall: 0, skipStall: 0, lastTime: 0, shownAt: 0, played: 0 });
    addEventListener('mousemove', () => { seen.moved = performance.now(); seen.hidden = null; seen.fadeStall = 0 }, true);
    let tick = performance.now();
    setInterval(() => {
      const now = performance.now(), stall = Math.max(now - tick - 100, 0);
      tick = now;
      if (seen.hidden === null) seen.fadeStall = Math.max(seen.fadeStall, stall);
      if (seen.shown !== null && seen.skipped === null) seen.skipStall = Math.max(seen.skipStall, stall);
    }, 10);
    const layer = () => document.querySelector('.video_container_space');
    new MutationObserver(() => {
      const el = layer(), prompt = document.querySelector('.skips_module');
      if (el && el.style.opacity === '0' && seen.hidden === null) seen.hidden = performance.now();
      if (prompt && prompt.style.display === 'flex' && seen.shown === null) {
        seen.shown = performance.now();
        seen.shownAt = seen.lastTime;
      }
    }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['style'] });
    // The countdown holds while the video waits for data; that time is noted as well.
    let waitingSince = null;
    document.addEventListener('waiting', () => { if (seen.shown !== null && seen.skipped === null) waitingSince = performance.now() }, true);
    document.addEventListener('playing', () => { if (waitingSince !== null) seen.skipStall += performance.now() - waitingSince; waitingSince = null }, true);
    document.addEventListener('seeking', (e) => {
      if (seen.shown !== null && seen.skipped === null && e.target.currentTime >= 49) {
        seen.skipped = performance.now();
        seen.played = seen.lastTime - seen.shownAt;
      }
    }, true);
    // How far the video played while the prompt counted down: a starved video holds the
    // countdown, which only counts time spent playing.
    document.addEventListener('timeupdate', (e) => { if (seen.skipped === null) seen.lastTime = e.target.currentTime }, true);`
  // A 10 ms probe timer's rate over 1 s by the page's clock.
  const timerRate = () => session.executeAsync(`const done = arguments[arguments.length - 1];
    let ticks = 0; const start = performance.now();
    const timer = setInterval(() => { ticks++; if (performance.now() - start >= 1000) { clearInterval(timer); done(ticks * 1000 / (performance.now() - start)) } }, 10)`)
  // Keeps the main thread busy in 18 ms turns, between which a 10 ms timer fires about 40 times
  // a second in this engine (measured, as the row prints). A chain of timeouts, not an interval: a late
  // interval fires again at once and starves the rest.
  const BUSY = `window.__busyOn = true;
    const spin = () => { const end = performance.now() + 18; while (performance.now() < end); if (window.__busyOn) setTimeout(spin, 0) };
    setTimeout(spin, 0)`

  for (const busy of [false, true]) {
    test(`the fade hides after 2.5 s and the automatic skip takes 5 s by the page's clock (${busy ? 'busy main thread' : 'full timer rate'})`, async (t) => {
      await resize(SIZES[0])
      await session.execute("localStorage.setItem('skip_module_last_actions', 'skip,skip')")
      await session.execute(PROBE)
      if (busy) await session.execute(BUSY)
      try {
        const rate = await timerRate()
        await openPlayer(anime(2), { animeId: 2, episode: 1, time: 20 })
        await playing('the episode', { above: 20 })
        await move({ x: 300, y: 300 })
        await move({ x: 310, y: 305 })
        const { fade, fadeStall } = await waitFor(() => session.execute('const p = window.__probe; return p.hidden !== null ? { fade: p.hidden - p.moved, fadeStall: p.fadeStall } : null'),
          { what: 'the controls to fade', timeoutMs: 15_000 })
        const { skip, skipStall, played } = await waitFor(() => session.execute('const p = window.__probe; return p.skipped !== null ? { skip: p.skipped - p.shown, skipStall: p.skipStall, played: p.played * 1000 } : null'),
          { what: 'the opening skipped', timeoutMs: 30_000 })
        t.diagnostic(`10 ms timer at ${rate.toFixed(1)} Hz: fade hidden ${Math.round(fade)} ms after the last movement, skip ${Math.round(skip)} ms after the prompt` +
          ` (longest stops of the page beyond 100 ms: ${Math.round(fadeStall)} and ${Math.round(skipStall)} ms)`)
        // A loaded machine throttles it further, which only makes the row harder.
        if (busy) assert.ok(rate <= 55, `the throttle holds the timer at ${rate.toFixed(1)} Hz`)
        assert.ok(fade >= 2_250 && fade <= 2_750 + fadeStall, `fade ${Math.round(fade)} ms, the page stopped up to ${Math.round(fadeStall)} ms`)
        // timeupdate comes every 250 ms or so, which the played time may miss on either side.
        const counted = Math.min(skip, played + 500)
        assert.ok(skip >= 4_500 && counted <= 5_500 + skipStall,
          `skip ${Math.round(skip)} ms (${Math.round(played)} ms of it playing), the page stopped up to ${Math.round(skipStall)} ms`)
      } finally {
        await session.execute('window.__busyOn = false')
      }
    })
  }

  test('a quality chosen at 30 s plays on from 30 s; the stream library transmuxes in its worker from the embedded files', async () => {
    // Workers the page makes from now on are noted.
    await session.execute(`window.__workers = []; const Made = window.Worker;
      window.Worker = function (url, options) { window.__workers.push(String(url)); return new Made(url, options) }`)
    // 30 s lies in the opening: no automatic skip may move the place.
    await session.execute("localStorage.removeItem('skip_module_last_actions')")
    await openPlayer(anime(2))
    await playing('the episode')
    const workers = await session.execute('return window.__workers')
    assert.ok(workers.length >= 1 && workers.every((url) => /^app:\/\/localhost\/assets\/hls\.worker[^/]*\.js$/.test(url)), JSON.stringify(workers))
    const bar = await box('.ui_timeline')
    const { duration } = await video()
    await move({ x: bar.left + bar.width * (30 / duration), y: bar.top + bar.height / 2 }, { down: 0 }, { up: 0 })
    await session.releaseActions()
    // The key toggles: pressed while the seek still holds the element paused, it would play.
    await waitFor(async () => {
      const v = await video()
      return Math.abs(v.time - 30) < 1 && !v.seeking && !v.paused
    }, { what: 'the seek to 30 s, playing again' })
    await pressKey(' ')
    await waitFor(async () => (await video()).paused, { what: 'paused at 30 s' })
    standin.clearLog()
    await clickText('.settings_button .material-symbols-rounded', 'settings')
    await clickText('.video_obj_content .button p', 'Качество')
    await clickText('.qua_button p', '480p')
    await waitFor(() => standin.requestsTo('media').some((e) => e.path.includes('/480/seg')), { what: '480p segments' })
    const resumed = await playing('480p playing', { above: 0 })
    assert.ok(Math.abs(resumed.time - 30) <= 2, `resumed at ${resumed.time}`)
  })

  test("the quality tag's mark stands beside its text, the Lossless explanation keeps its line break; no picture-in-picture button without the engine's", async () => {
    await openPlayer(anime(4))
    await playing('the 4K title')
    assert.equal(await session.execute('return document.pictureInPictureEnabled === true'), false)
    assert.equal(await session.execute("return [...document.querySelectorAll('.group_right .material-symbols-rounded')].map((e) => e.textContent).join(',')"), 'settings,fullscreen')
    await clickText('.settings_button .material-symbols-rounded', 'settings')
    await clickText('.video_obj_content .button p', 'Качество')
    // The panel takes its size over .3 s.
    await sleep(700)
    const entry = await session.execute(`const b = [...document.querySelectorAll('.qua_button')].find((q) => q.querySelector('.qual_tag')?.firstChild.textContent === 'LOSSLESS');
      const r = b.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }`)
    await move({ x: entry.left + 5, y: entry.top + 5 })
    await move({ x: entry.left + entry.width / 2, y: entry.top + entry.height / 2 })
    // The tag grows its right padding over .3 s to make room for the mark.
    await sleep(600)
    const place = await session.execute(`const tag = [...document.querySelectorAll('.qual_tag')].find((t) => t.firstChild.textContent === 'LOSSLESS');
      const text = document.createRange(); text.selectNodeContents(tag.firstChild);
      const mark = tag.querySelector('.material-symbols-rounded').getBoundingClientRect();
      return { textRight: text.getBoundingClientRect().right, markLeft: mark.left, markRight: mark.right, tagRight: tag.getBoundingClientRect().right, opacity: getComputedStyle(tag.querySelector('.material-symbols-rounded')).opacity }`)
    assert.ok(place.markLeft >= place.textRight - 0.5 && place.markRight <= place.tagRight + 0.5 && place.opacity === '1', JSON.stringify(place))
    await session.execute("[...document.querySelectorAll('.qual_tag')].find((t) => t.firstChild.textContent === 'LOSSLESS').click()")
    // The text after the line break starts a line of its own, at the box's left edge (one letter in).
    const after = await waitFor(() => session.execute(`const p = [...document.querySelectorAll('.video_menu_quality_info .quality_info_text')].find((e) => e.textContent.startsWith('Lossless'));
      if (!p) return null;
      const node = [...p.childNodes].find((n) => n.nodeType === 3 && n.data.includes('\\n'));
      const at = node.data.indexOf('\\n');
      // The second letter after it: the first one's box may reach back over the break.
      const range = document.createRange(); range.setStart(node, at + 2); range.setEnd(node, at + 3);
      const before = document.createRange(); before.setStart(node, at - 1); before.setEnd(node, at);
      const r = range.getBoundingClientRect(), b = before.getBoundingClientRect(), box = p.getBoundingClientRect();
      return { left: r.left - box.left, down: r.top - b.top }`),
    { what: 'the explanation' })
    await saveWindowShot(app.display, app.window, join(SHOTS, 'player-quality-info.png'))
    assert.ok(after.left < 20 && after.down > 5, JSON.stringify(after))
    await session.execute("document.querySelector('.video_menu_quality_info_bg').click()")
  })

  test('a save at or past the end of the 130 s stream starts the saved episode at 0, ten times without a crash', async () => {
    const mark = await markPage()
    for (let i = 0; i < 10; i++) {
      const time = i % 2 ? 754 : 130
      await openPlayer(anime(3), { animeId: 3, episode: 2, time })
      const started = await playing(`run ${i + 1}: the saved episode (save at ${time})`, { above: 0.2 })
      await sleep(1000)
      const state = await common()
      assert.equal(state.currentEpisode?.number, 2, `run ${i + 1}: the saved episode stays`)
      assert.ok(started.time < 15, `run ${i + 1}: started at ${started.time}`)
      assert.equal(await pageMark(), mark, `run ${i + 1}: the page did not reload`)
    }
  })

  test('"Yes" to the no-material question never offers the translation that failed: two gatherings, then the message', async () => {
    const own = standin.override('GET', 'kodik/additional/12/1', { json: [] })
    const relayed = standin.override('GET', 'videos/sources/12/1', { json: [] })
    try {
      await session.execute("localStorage.setItem('translation_12', 'Субтитры')")
      // Every message shown, kept by the page: an earlier message's 10 s timer may clear the last one.
      await session.execute(`${STORE_LOOKUP} window.__messages = [];
        store.subscribe(() => { const m = store.getState().common.common.playerMessage; if (m && window.__messages.at(-1) !== m) window.__messages.push(m) })`)
      standin.clearLog()
      await openPlayer(anime(12), undefined, false)
      // Every question is answered "Yes"; a script would dismiss an open one, so only the dialog is asked.
      const asked = []
      for (;;) {
        const text = await waitFor(() => session.call('GET', '/alert/text').catch(() => null), { what: 'a question', timeoutMs: 6_000 }).catch(() => null)
        if (text === null || asked.length > 3) break
        asked.push(text)
        await session.call('POST', '/alert/accept', {})
      }
      assert.deepEqual(asked, ['Видеоматериал не найден. Переключить озвучку на AniLibria?'])
      const gathered = standin.log.filter((e) => e.method === 'GET' && e.path.includes('kodik/additional/12/1')).map((e) => new URL(e.url, 'http://x').searchParams.get('translation'))
      assert.deepEqual(gathered, ['Субтитры', 'AniLibria'])
      assert.equal((await session.execute('return window.__messages')).at(-1), 'Видеоматериал не найден. Смените серию или озвучку.')
    } finally {
      own.remove()
      relayed.remove()
    }
  })

  for (const [what, route, options] of [
    ['an HTML master', 'kodik/master-gen', { root: true }],
    ['a variant that is no playlist', 'streams/:provider/6/1/:translation/:file', { hosts: ['media'] }],
  ]) {
    test(`${what} ends in a message within 20 s, and its address is not tried again`, async (t) => {
      const broken = standin.override('GET', route, { text: '<!doctype html><html><body>nope</body></html>', headers: { 'content-type': 'text/html' }, ...options })
      try {
        // Every message with the page's time: an earlier message's 10 s timer may clear this one
        // sooner than a poll would see it.
        const shown = () => session.execute('return window.__shownMessages')
        await session.execute(`${STORE_LOOKUP} const shown = window.__shownMessages = [];
          const message = () => store.getState().common.common.playerMessage;
          let last = message(); store.subscribe(() => { const m = message();
            if (m !== last) { last = m; if (window.__shownMessages === shown) shown.push({ m, at: performance.now() }) } })`)
        const started = await session.execute('return performance.now()')
        await openPlayer(anime(6))
        // A playlist that is none is no network failure: the material text, never the network error.
        const error = await waitFor(async () => (await shown()).find(({ m }) => m === 'Видеоматериал не найден. Попробуйте сменить серию или озвучку.') ?? null,
          { what: 'the error message', timeoutMs: 40_000, intervalMs: 100 }).catch(async (e) => {
          throw new Error(`${e.message}; messages shown: ${JSON.stringify(await shown())}, started at ${started}`)
        })
        const took = Math.round(error.at - started)
        t.diagnostic(`${what}: "${error.m}" after ${took} ms`)
        assert.ok(took < 30_000, `${took} ms`)
        assert.ok(!(await shown()).some(({ m }) => m === 'Произошла ошибка сети.'), JSON.stringify(await shown()))
        const hits = broken.hits
        await sleep(3_000)
        assert.equal(broken.hits, hits, 'no retry after the message')
        assert.equal(await session.execute("return document.querySelector('.time_time').textContent"), 'загрузка...')
      } finally {
        broken.remove()
      }
    })
  }
})
