// The own player through the real program against the stand-in's streams:
// one program start, the cases run one after another on it.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { DrivenApp, Profile, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { ELEMENT_KEY, KEY, keys } from './webdriver.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
let standin
let profile
let app
let session

// The page's store, reached through React's root fiber: the test drives
// page switches the way the pages that open the player do.
const STORE = `
  const root = document.getElementById('root');
  const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  let fiber = root[key], store;
  for (let depth = 0; fiber && !store && depth < 50; depth++, fiber = fiber.child) store = fiber.memoizedProps?.store;
  if (!store) throw new Error('no store');`

const dispatch = (type, payload) => session.execute(`${STORE} store.dispatch({ type: arguments[0], payload: arguments[1] })`, [type, payload])
const common = () => session.execute(`${STORE} return store.getState().common.common`)
const video = () =>
  session.execute(`const v = document.querySelector('video.video_container_video');
    return v ? { time: v.currentTime, paused: v.paused, duration: v.duration, volume: v.volume, ended: v.ended,
      ready: v.readyState, buffered: [...Array(v.buffered.length).keys()].map((i) => [v.buffered.start(i), v.buffered.end(i)]) } : null`)
const bodyText = () => session.execute('return document.body.innerText')
const alertText = () => session.call('GET', '/alert/text').catch(() => null)

function anime(id, change = {}) {
  return { ...catalogue(standin.hosts.media.origin).find((a) => a.id === id), ...change }
}

async function leavePlayer() {
  await dispatch('common/setPage', { page: 'index' })
  await waitFor(async () => (await common()).currentPage === 'index', { what: 'the home page' })
}

async function openPlayer(title, watchSave) {
  await leavePlayer()
  await dispatch('common/setCurrentAnime', title)
  await dispatch('common/setPageProps', { id: title.id, watch_save: watchSave })
  await dispatch('common/setPage', { page: 'player' })
  await waitFor(async () => (await common()).currentPage === 'player', { what: 'the player page' })
}

async function playing(what, { above = 0.5, timeoutMs = 30_000 } = {}) {
  let last
  try {
    return await waitFor(async () => {
      const v = (last = await video())
      return v && !v.paused && v.time > above ? v : null
    }, { what, timeoutMs })
  } catch (error) {
    error.message += ` (video ${JSON.stringify(last)}, message ${JSON.stringify((await common()).playerMessage)})`
    throw error
  }
}

async function clickText(css, text) {
  const done = await waitFor(
    () => session.execute(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
       if (!el) return false; el.click(); return true`,
      [css, text],
    ),
    { what: `${css} "${text}"` },
  )
  return done
}

const mediaRequests = () => standin.requestsTo('media').map((e) => e.path).filter((p) => p.startsWith('/streams/'))

async function pressKey(value) {
  await session.perform([keys('k', [{ down: value }, { up: value }])])
  await session.releaseActions()
}

before(async () => {
  standin = await startBuiltStandin()
  await standin.streams.prepare()
  profile = new Profile()
  app = await DrivenApp.open(x.display, { profile })
  session = app.session
  await waitFor(() => session.find('input[placeholder="Пароль"]'), { what: 'the login form' })
  for (const [placeholder, text] of [['Имя пользователя', 'tester'], ['Пароль', 'correct horse']]) {
    const input = await session.find(`input[placeholder="${placeholder}"]`)
    await session.call('POST', `/element/${input}/value`, { text })
  }
  await clickText('button', 'Продолжить')
  await waitFor(() => session.execute("return !!document.querySelector('.navigation')"), { what: 'signed in', timeoutMs: 20_000 })
})

after(async () => {
  await app?.close()
  profile?.remove()
  await standin?.stop()
})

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
})
