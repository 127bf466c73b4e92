// The own player through the real program against the stand-in's streams:
// one program start, the cases run one after another on it.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { sleep, useDisplay, waitFor } from './harness.mjs'
import { elementOrigin, keys, pointer } from './webdriver.mjs'
import { STORE_LOOKUP, clickText as clickIn, openPage, playerVideo, readClipboard, startSignedIn, storeDispatch, storeState, waitPlaying } from './client.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
let standin
let profile
let app
let session

const dispatch = (type, payload) => storeDispatch(session, type, payload)
const common = async () => (await storeState(session)).common.common
const video = () => playerVideo(session)
const alertText = () => session.call('GET', '/alert/text').catch(() => null)

function anime(id, change = {}) {
  return { ...catalogue(standin.hosts.media.origin).find((a) => a.id === id), ...change }
}

const openPlayer = (title, watchSave, settle = true) =>
  openPage(session, 'player', { anime: title, props: { id: title.id, watch_save: watchSave }, settle })

const playing = (what, options) => waitPlaying(session, what, options)

const clickText = (css, text) => clickIn(session, css, text)

const WD = { escape: '\uE00C', left: '\uE012', up: '\uE013', right: '\uE014', down: '\uE015' }
const storedSettings = () => {
  const file = join(profile.dataHome, 'net.velmora.papp', 'cache', 'local-storage.json')
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : {}
}
const episodeOf = (path) => Number(path.split('/')[4])

const mediaRequests = () => standin.requestsTo('media').map((e) => e.path).filter((p) => p.startsWith('/streams/'))

// A pointer click, so the page sees a user's gesture (the clipboard wants one).
async function realClick(css) {
  const element = await session.find(css)
  await session.perform([pointer('p', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
  await session.releaseActions()
}

async function pressKey(value) {
  await session.perform([keys('k', [{ down: value }, { up: value }])])
  await session.releaseActions()
}

let run
before(async () => {
  run = await startSignedIn(await waitFor(() => x.display, { what: "the display" }))
  ;({ standin, profile, app, session } = run)
})
after(() => run?.stop())

describe('the own player', () => {
  test('an episode plays, the master asked with q from high to low; the quality tags and their switch', async () => {
    standin.clearLog()
    await openPlayer(anime(2))
    const first = await playing('the episode to play')
    await sleep(1500)
    assert.ok((await video()).time > first.time, 'the time advances')
    const master = standin.streams.masterLog.at(-1)
    assert.deepEqual(master.q.map((q) => Number.parseInt(q, 10)), [720, 480, 360])
    assert.ok(mediaRequests().some((p) => /\/seg\d+\.ts$/.test(p)))

    await clickText('.settings_button .material-symbols-rounded', 'settings')
    await clickText('.video_obj_content .button p', 'Качество')
    const labels = await session.execute("return [...document.querySelectorAll('.qua_button p')].map((p) => p.textContent)")
    assert.deepEqual(labels, ['Авто', '720p', '480p', '360p'])
    standin.clearLog()
    await clickText('.qua_button p', '480p')
    await waitFor(() => mediaRequests().some((p) => p.includes('/own/2/1/anilibria/480/seg')), { what: '480p segments' })
    assert.ok(!mediaRequests().some((p) => p.includes('/720/')))
    await playing('480p playing', { timeoutMs: 15_000 })
    standin.clearLog()
    await clickText('.settings_button .material-symbols-rounded', 'settings')
    await clickText('.video_obj_content .button p', 'Качество')
    await clickText('.qua_button p', '480p')
    await sleep(1500)
    assert.ok(!mediaRequests().some((p) => p.endsWith('480.m3u8')), 'the same quality again loads nothing new')
  })

  test('after 14.1 s a save with whole seconds and watch data on the app socket', async () => {
    standin.state.saves = []
    const frames = standin.appSocket.log.frames.length
    const save = await waitFor(() => standin.state.saves?.[0], { what: 'a save request', timeoutMs: 25_000 })
    assert.equal(save.anime_id, 2)
    assert.equal(save.translation, 'AniLibria')
    assert.ok(Number.isInteger(save.time) && save.time > 0 && Number.isInteger(save.duration), JSON.stringify(save))
    assert.equal(save.duration, 130)
    const sent = await waitFor(() => standin.appSocket.log.frames.slice(frames).map((f) => JSON.parse(f.text)).find((m) => m.key === 'send_watch_data'), { what: 'watch data' })
    assert.deepEqual(Object.keys(sent.value), ['anime_id', 'episode', 'translation', 'time', 'agent', 'anime_title'])
    assert.equal(sent.value.agent, 'Desktop App')
    assert.equal(sent.value.anime_title, 'Врата Штейна')
  })

  test('each end of a 130 s episode moves on in the same translation; the third end reaches the fourth', async () => {
    for (const next of [2, 3, 4]) {
      await session.execute("document.querySelector('video.video_container_video').currentTime = 127")
      await waitFor(async () => (await common()).currentEpisode?.number === next, { what: `episode ${next}`, timeoutMs: 30_000 })
      await playing(`episode ${next} to play`)
      const state = await common()
      assert.equal(state.currentTranslation.title, 'AniLibria')
      assert.ok(state.currentQuality.src.includes('master-gen'))
    }
    await sleep(1000)
    assert.equal((await common()).currentEpisode.number, 4, 'no handler of an earlier start moved it back')
  })

  test('a save at 60.6 starts at 61; the next episode at 0; back again at 61', async () => {
    await openPlayer(anime(3), { animeId: 3, episode: 2, time: 60.6 })
    const saved = await playing('the saved episode', { above: 60 })
    assert.equal((await common()).currentEpisode.number, 2)
    assert.ok(saved.time >= 61 && saved.time < 70, String(saved.time))
    await clickText('.bottom_row_episodes_icon p', '3 серия')
    await waitFor(async () => (await common()).currentEpisode?.number === 3, { what: 'episode 3' })
    const next = await playing('episode 3', { above: 0 })
    assert.ok(next.time < 10, String(next.time))
    await clickText('.bottom_row_episodes_icon p', 'Сезоны и серии')
    await clickText('.episode_button_info p', '2 эпизод')
    await waitFor(async () => (await common()).currentEpisode?.number === 2, { what: 'episode 2 again' })
    const again = await playing('episode 2 again', { above: 60 })
    assert.ok(again.time >= 61 && again.time < 70, String(again.time))
  })

  test('keys: f, F and а toggle full screen on the X window, Escape leaves it, space, arrows and m; the volume is stored', async () => {
    const fullscreen = async () => (await x.display.netState(app.window)).has('_NET_WM_STATE_FULLSCREEN')
    for (const key of ['f', 'F', 'а']) {
      await pressKey(key)
      await waitFor(fullscreen, { what: `full screen after ${key}` })
      // The store follows once the window service has answered.
      await waitFor(async () => (await common()).fullscreen === true, { what: 'the store in full screen' })
      await pressKey(key === 'а' ? WD.escape : key)
      await waitFor(async () => !(await fullscreen()), { what: `back from full screen after ${key}` })
      await waitFor(async () => (await common()).fullscreen === false, { what: 'the store out of full screen' })
    }
    await pressKey(WD.escape)
    await sleep(500)
    assert.equal(await fullscreen(), false, 'Escape outside full screen does nothing')

    await pressKey(' ')
    await waitFor(async () => (await video()).paused, { what: 'paused by space' })
    const at = (await video()).time
    await pressKey(WD.left)
    assert.ok(Math.abs((await video()).time - Math.max(Math.round(at) - 10, 0)) <= 1)
    await pressKey(WD.right)
    await pressKey(WD.right)
    assert.ok(Math.abs((await video()).time - (Math.max(Math.round(at) - 10, 0) + 20)) <= 1)
    await pressKey(' ')
    await waitFor(async () => !(await video()).paused, { what: 'playing again by space' })

    await pressKey('m')
    await pressKey('m')
    assert.equal((await video()).volume, 0)
    await pressKey(WD.up)
    await pressKey(WD.up)
    await pressKey(WD.down)
    assert.ok(Math.abs((await video()).volume - 0.05) < 1e-6)
    await waitFor(() => storedSettings().volume === '5', { what: 'volume 5 in local-storage.json' })
    for (let i = 0; i < 25; i++) await pressKey(WD.up)
    assert.equal((await video()).volume, 1)
    await waitFor(() => storedSettings().volume === '100', { what: 'volume 100 in local-storage.json' })
  })

  test('the share text reaches the clipboard', async () => {
    await waitFor(() => session.execute("return !!document.querySelector('.time_time_current')"), { what: 'the time display' })
    await realClick('.time_time')
    const text = await waitFor(async () => {
      const copied = await readClipboard(x.display)
      return copied.startsWith('Момент: ') ? copied : null
    }, { what: 'the clipboard' })
    const lines = text.split('\n')
    assert.match(lines[0], /^Момент: \d\d:\d\d \/ 02:10$/)
    assert.deepEqual(lines.slice(1), ['Аниме: Магическая битва', 'Эпизод: 2', 'Смотри на velmora'])
  })

  test('three quick switches while the sources are held: only the last one is fetched', async () => {
    await clickText('.bottom_row_episodes_icon p', 'Сезоны и серии')
    const before = (await common()).currentEpisode.number
    const held = standin.override('GET', 'kodik/additional/:anime/:episode', { hold: true })
    standin.clearLog()
    const masters = standin.streams.masterLog.length
    for (const label of ['5 эпизод', '6 эпизод', '7 эпизод']) {
      await clickText('.episode_button_info p', label)
      await sleep(150)
    }
    await waitFor(() => held.waiting === 3, { what: 'three held requests' })
    held.remove()
    await waitFor(async () => decodeURIComponent((await common()).currentQuality?.src ?? '').includes('/3/7/'), { what: 'episode 7 chosen' })
    await playing('episode 7', { above: 0 })
    await sleep(1000)
    // The episode playing before may still load a segment or two; nothing of 5 or 6 is fetched.
    const fetched = new Set(mediaRequests().map(episodeOf).filter((n) => n !== before))
    assert.deepEqual([...fetched], [7])
    assert.deepEqual(standin.streams.masterLog.slice(masters).map((m) => m.q[0].includes('/3/7/')), [true])
  })

  test('confirmations: no material offers Kodik, a short-address list offers another translation; both answers', async () => {
    const answer = async (expected, accept) => {
      const text = await waitFor(alertText, { what: 'the confirmation', timeoutMs: 20_000 })
      assert.equal(text, expected)
      await session.call('POST', accept ? '/alert/accept' : '/alert/dismiss', {})
    }
    // Every message shown, kept by the page: an earlier message's 10 s timer may clear the next one
    // (the dialog holds the page's timers), faster than a poll can see it.
    await session.execute(`${STORE_LOOKUP} window.__messages = [];
      store.subscribe(() => { const m = store.getState().common.common.playerMessage; if (m && window.__messages.at(-1) !== m) window.__messages.push(m) })`)
    const shown = (message) => waitFor(async () => (await session.execute('return window.__messages')).includes(message), { what: `the message "${message}"` })
    const clearShown = () => session.execute('window.__messages = []')
    await openPlayer(anime(11), undefined, false)
    await answer('Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?', false)
    await shown('Видеоматериал не найден. Смените серию или озвучку.')
    await clearShown()
    await openPlayer(anime(11), undefined, false)
    await answer('Видеоматериал в этом плеере не найден. Переключить плеер на Kodik?', true)
    await waitFor(async () => (await common()).currentPage === 'player-kodik', { what: 'the Kodik player page' })

    await session.execute("localStorage.setItem('translation_12', 'Субтитры')")
    await openPlayer(anime(12), undefined, false)
    await answer('Видеоматериал не найден. Переключить озвучку на AniLibria?', false)
    await shown('Видеоматериал не найден. Смените серию или озвучку.')
    await clearShown()
    await openPlayer(anime(12), undefined, false)
    await answer('Видеоматериал не найден. Переключить озвучку на AniLibria?', true)
    await playing('the other translation')
    assert.equal((await common()).currentTranslation.title, 'AniLibria')

    await clickText('.settings_button .material-symbols-rounded', 'settings')
    await clickText('.video_obj_content .button p', 'Качество')
    await clearShown()
    await clickText('.qua_button p', '480p')
    await shown('Видеоматериал доступен только для зарегистрированных пользователей.')
  })

  test('segments answering 500 show the network error', async () => {
    const failing = standin.override('GET', 'streams/:provider/5/1/:translation/:quality/:file', { status: 500, hosts: ['media'] })
    try {
      await openPlayer(anime(5))
      await waitFor(async () => (await common()).playerMessage === 'Произошла ошибка сети.', { what: 'the network error', timeoutMs: 90_000 })
      assert.ok(failing.hits > 0)
    } finally {
      failing.remove()
    }
  })

  test('a title without a Russian name plays; stored "skip,skip" skips the opening by itself after 5 s', async () => {
    await session.execute("localStorage.setItem('skip_module_last_actions', 'skip,skip')")
    // The page notes, frame by frame, when the prompt shows and when the opening is left: a poll from
    // here may come late on a loaded machine, and late readings would blur both moments.
    await session.execute(`const seen = (window.__skip = {});
      const tick = () => {
        const prompt = document.querySelector('.skips_module'), v = document.querySelector('video.video_container_video');
        if (prompt && v && v.currentTime > 20 && !seen.shown && getComputedStyle(prompt).display === 'flex') seen.shown = { at: performance.now(), time: v.currentTime };
        if (v && seen.shown && v.currentTime >= 45) seen.left = { at: performance.now(), time: v.currentTime };
        if (!seen.left) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick)`)
    await openPlayer({ ...anime(2), titles: {} }, { animeId: 2, episode: 1, time: 24 })
    await playing('the nameless title', { above: 24 })
    assert.equal(await session.execute("return document.querySelector('.video_container_play_space_top_title').textContent"), '')
    const seen = await waitFor(() => session.execute('return window.__skip.left ? window.__skip : null'), { what: 'the opening skipped', timeoutMs: 40_000 })
    assert.ok(seen.shown.time >= 27.5 && seen.shown.time < 31, `the prompt showed at ${seen.shown.time}`)
    // Playing on to 45 without a skip would be a failure as well.
    assert.ok(seen.left.time >= 50, `left the opening at ${seen.left.time}`)
    assert.ok(seen.left.at - seen.shown.at >= 4_500, `skipped ${Math.round(seen.left.at - seen.shown.at)} ms after the prompt`)
    await waitFor(() => storedSettings().skip_module_last_actions === 'skip,skip,skip', { what: 'the stored decisions' })
  })
})
