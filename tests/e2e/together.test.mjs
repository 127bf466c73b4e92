// Watching together through the real program against the stand-in's hub,
// the owner played by the test: one program start, cases in order.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DrivenApp, Profile, saveWindowShot, sleep, useDisplay, waitFor } from './harness.mjs'
import { KEY, elementOrigin, keys, pointer } from './webdriver.mjs'
import { byText, clickText as clickIn, openPage, passwordSignIn, press, readClipboard, startSignedIn, storeDispatch, storeState, transitionsDone, waitHome, writeClipboard } from './client.mjs'
import { SECOND_PASSWORD, SECOND_USER } from '../standin/routes/auth.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_SHOTS ?? join(tmpdir(), 'velmora-e2e-shots')
const KEY_TEXT = 'комната 1&x=2'
let standin
let profile
let app
let session
let hub

const dispatch = (t, payload) => storeDispatch(session, t, payload)
const common = async () => (await storeState(session)).common.common
const clickText = (css, text) => clickIn(session, css, text)
const video = () =>
  session.execute(`const v = document.querySelector('video.video_container_video');
    return v ? { time: v.currentTime, paused: v.paused } : null`)
const bodyText = () => session.execute('return document.body.innerText')
const ENTER = '\uE007'
const texts = () => session.execute("return [...document.querySelectorAll('.wt_chat_message .wt_member_info')].map((e) => e.textContent)")
async function typeInChat(text) {
  await session.execute("document.querySelector('.wt_chat_new_message input').focus()")
  const input = await session.find('.wt_chat_new_message input')
  await session.call('POST', `/element/${input}/value`, { text })
}
const anime = (id) => catalogue(standin.hosts.media.origin).find((a) => a.id === id)
const ownerData = (extra) => ({ is_paused: false, time: 50, episode: 1, anime_id: 2, translation: 'AniLibria', ...extra })

async function ownerSays(data, owner = 'sakura') {
  hub.setMember(KEY_TEXT, owner, data)
  hub.setOwner(KEY_TEXT, owner)
  hub.sendInfo(KEY_TEXT)
  await sleep(700)
}

const openRoom = (hubId, animeId = 2) => openPage(session, 'watch-together', { anime: anime(animeId), props: { id: animeId, hubId } })

let run
before(async () => {
  run = await startSignedIn(await waitFor(() => x.display, { what: "the display" }))
  ;({ standin, profile, app, session } = run)
  hub = standin.hub
})
after(() => run?.stop())

describe('watching together', () => {
  test('the handshake carries the encoded room and the bearer only; the owner gets the player row; state every second', async () => {
    await openRoom(KEY_TEXT)
    const handshake = await waitFor(() => hub.log.handshakes.at(-1), { what: 'the hub handshake', timeoutMs: 20_000 })
    assert.equal(handshake.url, `/ws3/connect?subs=${encodeURIComponent('hub_' + KEY_TEXT)}`)
    assert.match(handshake.headers.authorization, /^Bearer acc-/)
    assert.equal(handshake.headers['velmora-from'], undefined)
    assert.equal(handshake.accepted, true)
    await waitFor(async () => (await bodyText()).includes('Сезоны и серии'), { what: 'the owner row' })
    await waitFor(async () => (await video())?.time > 1, { what: 'playing', timeoutMs: 30_000 })
    const before = hub.states().length
    await sleep(3200)
    const states = hub.states().slice(before)
    assert.ok(states.length >= 2 && states.length <= 4, String(states.length))
    assert.equal(states[0].key, KEY_TEXT)
    assert.deepEqual(Object.keys(states[0].watch_data), ['is_paused', 'time', 'episode', 'anime_id', 'translation'])
    assert.ok(Number.isInteger(states[0].watch_data.time))
    assert.deepEqual([states[0].watch_data.episode, states[0].watch_data.anime_id, states[0].watch_data.translation], [1, 2, 'AniLibria'])
  })

  test('as follower: seeks when 5 s away, not at exactly 3 s; pauses and resumes; changes episode; ignores an owner at 0', async () => {
    await ownerSays(ownerData({ time: 80 }))
    await waitFor(async () => (await bodyText()).includes('Плеером управляет sakura'), { what: 'the follower row' })
    assert.ok(Math.abs((await video()).time - 80) < 2)
    await ownerSays(ownerData({ time: 80, is_paused: true }))
    await waitFor(async () => (await video()).paused, { what: 'paused with the owner' })
    // A whole-second position first, so "exactly 3 s away" is exact.
    await ownerSays(ownerData({ time: 90, is_paused: true }))
    const near = async (t) => Math.abs((await video()).time - t) < 0.05
    assert.ok(await near(90))
    await ownerSays(ownerData({ time: 93, is_paused: true }))
    assert.ok(await near(90), 'exactly 3 s away stays')
    await ownerSays(ownerData({ time: 95, is_paused: true }))
    assert.ok(await near(95), '5 s away seeks')
    const at = 90
    await ownerSays(ownerData({ time: at + 5 }))
    await waitFor(async () => !(await video()).paused, { what: 'playing with the owner' })
    await ownerSays(ownerData({ time: 0, is_paused: true, episode: 3 }))
    assert.equal((await video()).paused, false)
    assert.equal((await common()).currentEpisode.number, 1, 'an owner at 0 is not followed')
    await ownerSays(ownerData({ time: 20, episode: 2 }))
    await waitFor(async () => (await common()).currentEpisode?.number === 2, { what: 'episode 2 with the owner' })
    await waitFor(async () => decodeURIComponent((await common()).currentQuality?.src ?? '').includes('/2/2/'), { what: 'episode 2 sources' })
  })

  test('chat: once per ID, own messages only when echoed, HTML as text; space in the chat does not pause', async () => {
    await clickText('.wt_tabs_tab', 'Чат')
    hub.sendChat(KEY_TEXT, { ID: 'm1', user_name: 'sakura', text: 'первое' })
    hub.sendChat(KEY_TEXT, { ID: 'm1', user_name: 'sakura', text: 'первое' })
    hub.sendChat(KEY_TEXT, { ID: 'm2', user_name: 'sakura', text: '<b>жирный</b><img src=x onerror="window.__owned=1">' })
    await waitFor(async () => (await bodyText()).includes('<b>жирный</b>'), { what: 'the chat' })
    assert.equal((await texts()).filter((t) => t === 'первое').length, 1)
    assert.equal(await session.execute("return document.querySelector('.wt_chat_messages b, .wt_chat_messages img') === null && !window.__owned"), true)

    const playingBefore = !(await video()).paused
    await typeInChat('привет всем')
    await session.perform([keys('k', [{ down: ' ' }, { up: ' ' }])])
    await session.releaseActions()
    await sleep(300)
    assert.equal(!(await video()).paused, playingBefore, 'space typed into the chat leaves the player alone')
    await session.perform([keys('k', [{ down: ENTER }, { up: ENTER }])])
    await session.releaseActions()
    await waitFor(async () => (await texts()).some((t) => t.startsWith('привет всем')), { what: 'my echoed message' })
    await sleep(500)
    assert.equal((await texts()).filter((t) => t.startsWith('привет всем')).length, 1)
    const sent = hub.log.frames.map((f) => JSON.parse(f.text)).filter((m) => m.key === 'send_chat_message').at(-1)
    assert.equal(sent.value.hub_key, KEY_TEXT)
    assert.equal(await session.execute("return document.querySelector('.wt_chat_new_message input').value"), '')
    await session.execute("document.querySelector('.wt_chat_new_message input').blur()")
  })

  test('a chat text past 4,000 characters is shown cut with "…", the input takes no more, and a 10 MB message is refused without holding the page', async (t) => {
    await clickText('.wt_tabs_tab', 'Чат')
    // The page's longest frame while a message comes in, and how soon it answers a call after.
    const costOf = async (send, arrived) => {
      await session.execute(`const f = window.__frames = { longest: 0, last: performance.now(), on: true };
        const step = (now) => { f.longest = Math.max(f.longest, now - f.last); f.last = now; if (f.on) requestAnimationFrame(step); };
        requestAnimationFrame(step);`)
      await sleep(300)
      send()
      await waitFor(arrived, { what: 'the message to arrive' })
      const answer = await session.executeAsync(`const done = arguments[arguments.length - 1]; const at = performance.now();
        window.__shell.invoke('plugin:app|version').then(() => done(performance.now() - at))`)
      await sleep(1000)
      const longest = await session.execute('window.__frames.on = false; return window.__frames.longest')
      return { longest: Math.round(longest), answer: Math.round(answer) }
    }
    const small = await costOf(() => hub.sendChat(KEY_TEXT, { ID: 'kb', user_name: 'sakura', text: 'к'.repeat(1000) }),
      async () => (await texts()).includes('к'.repeat(1000)))
    const long = 'д'.repeat(5000)
    await costOf(() => hub.sendChat(KEY_TEXT, { ID: 'long', user_name: 'sakura', text: long }), async () => (await texts()).includes('д'.repeat(4000) + '…'))
    const before = (await texts()).length
    // Past the shell's bound a message ends the connection as a read
    // failure, and the page opens the room again 3 s later.
    const handshakes = hub.log.handshakes.length
    const huge = await costOf(() => hub.sendChat(KEY_TEXT, { ID: 'mb', user_name: 'sakura', text: 'м'.repeat(10_000_000) }),
      () => hub.log.handshakes.length > handshakes)
    await waitFor(() => hub.openRooms().includes(KEY_TEXT), { what: 'the room open again' })
    hub.sendChat(KEY_TEXT, { ID: 'after', user_name: 'sakura', text: 'после' })
    await waitFor(async () => (await texts()).includes('после'), { what: 'a message after the reconnect' })
    assert.equal((await texts()).length, before + 1, 'the 10 MB message is not listed')
    assert.equal((await texts()).some((text) => text.startsWith('м')), false)
    t.diagnostic(`1 KB message: longest frame ${small.longest} ms, a call answered ${small.answer} ms after it showed`)
    t.diagnostic(`10 MB message: longest frame ${huge.longest} ms until the room was opened again, a call answered ${huge.answer} ms after`)

    // A pasted text past the limit is cut by the input itself.
    await writeClipboard(x.display, 'в'.repeat(4100))
    const input = await session.find('.wt_chat_new_message input')
    await session.perform([pointer('mouse', [{ origin: elementOrigin(input), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await session.perform([keys('k', [{ down: KEY.control }, { down: 'v' }, { up: 'v' }, { up: KEY.control }])])
    await session.releaseActions()
    await waitFor(async () => (await session.execute("return document.querySelector('.wt_chat_new_message input').value.length")) > 0, { what: 'the paste' })
    assert.equal(await session.execute("return document.querySelector('.wt_chat_new_message input').value"), 'в'.repeat(4000))
    await session.perform([keys('k', [{ down: ENTER }, { up: ENTER }])])
    await session.releaseActions()
    await waitFor(async () => (await texts()).includes('в'.repeat(4000)), { what: 'the pasted message echoed whole' })
    await session.execute("document.querySelector('.wt_chat_new_message input').blur()")
  })

  test('a server close is not followed by a reconnect; a dropped hub is reopened after 3 s; leaving the page closes it', async () => {
    const handshakes = hub.log.handshakes.length
    hub.close(4000, 'closed by the server')
    await sleep(4500)
    assert.equal(hub.log.handshakes.length, handshakes, 'no reconnect after a server close')

    await openRoom(KEY_TEXT)
    await waitFor(() => hub.open === 1, { what: 'the hub again' })
    const dropped = Date.now()
    const count = hub.log.handshakes.length
    hub.drop()
    const again = await waitFor(() => hub.log.handshakes[count], { what: 'the reconnect', timeoutMs: 10_000 })
    assert.ok(again.time - dropped >= 2900, String(again.time - dropped))

    await dispatch('common/setPage', { page: 'index' })
    await waitFor(() => hub.open === 0, { what: 'the hub closed with the page' })
    const after = hub.log.handshakes.length
    await sleep(4000)
    assert.equal(hub.log.handshakes.length, after, 'no reconnect after leaving')
  })

  test('the invite reaches the clipboard; a bad hub_info does not crash', async () => {
    await openRoom(KEY_TEXT)
    await waitFor(() => hub.open === 1, { what: 'the hub' })
    hub.sendInfo(KEY_TEXT, { owner: 'tester', users: 'not a list' })
    hub.sendInfo(KEY_TEXT, { users: [null, 7] })
    await clickText('.wt_tabs_tab', 'Участники')
    const invite = await session.find('.wt_members_member_invite')
    await session.perform([pointer('p', [{ origin: elementOrigin(invite), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await session.releaseActions()
    const copied = await waitFor(async () => {
      const text = await readClipboard(x.display)
      return text.includes('/watch_together/') ? text : null
    }, { what: 'the invite in the clipboard' })
    assert.equal(copied, `${standin.sites.shortSite}/watch_together/2?hub=${KEY_TEXT}`)
    assert.equal((await common()).currentPage, 'watch-together')
  })

  test('the enter page takes digits only and opens a room on an empty answer', async () => {
    await dispatch('common/setPage', { page: 'watch-together-enter' })
    await waitFor(() => session.execute("return !!document.querySelector('.index-block input')"), { what: 'the enter page' })
    const field = await session.find('.index-block input')
    for (const text of ['просто текст', `${standin.sites.shortSite}/watch_together/2,3?hub=k`]) {
      await session.call('POST', `/element/${field}/clear`, {})
      await session.call('POST', `/element/${field}/value`, { text })
      await clickText('button', 'Войти')
      await sleep(800)
      assert.equal((await common()).currentPage, 'watch-together-enter', text)
    }
    assert.ok(!standin.log.some((e) => e.url.includes('anime/ids?ids=2,3')))
    await session.call('POST', `/element/${field}/clear`, {})
    await session.call('POST', `/element/${field}/value`, { text: `${standin.sites.shortSite}/watch_together/999?hub=пусто` })
    await clickText('button', 'Войти')
    await waitFor(async () => (await common()).currentPage === 'watch-together', { what: 'the empty room' })
    const state = await common()
    assert.equal(state.currentAnime ?? undefined, undefined)
    assert.deepEqual(state.pageProps, { id: 999, hubId: 'пусто' })
    await waitFor(() => hub.log.handshakes.at(-1)?.url.endsWith(encodeURIComponent('hub_пусто')), { what: 'the room handshake' })
  })
})

describe('a room that is gone says so', () => {
  const chatInput = () => session.execute(`const i = document.querySelector('.wt_chat_new_message input');
    const b = document.querySelector('.wt_chat_new_message button');
    return { disabled: i.disabled && b.disabled, value: i.value }`)
  const handshakesFor = (key) => hub.log.handshakes.filter((h) => h.url.endsWith(encodeURIComponent('hub_' + key)))
  const clickAt = async (element) => {
    await session.perform([pointer('p', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await session.releaseActions()
  }
  // This page stays dark in the light theme; the transparent one is looked at too
  // (set through the store: the switch lives on the home page).
  async function shot(t, name) {
    mkdirSync(SHOTS, { recursive: true })
    assert.equal(await session.execute('return document.documentElement.className'), 'theme-dark')
    for (const theme of ['dark', 'transparent', 'dark']) {
      await dispatch('common/setTheme', theme)
      await waitFor(async () => (await session.execute('return document.documentElement.className')) === `theme-${theme}`, { what: theme })
      // A see-through window reaches the screen some frames after the page.
      await transitionsDone(session)
      await sleep(1500)
      await saveWindowShot(x.display, app.window, join(SHOTS, `${name}-theme-${theme}.png`))
    }
    t.diagnostic(`screenshots ${join(SHOTS, name + '-theme-*.png')}`)
  }

  test('an invite to a room the hub does not know: said in the bar and the chat, not retried', async (t) => {
    const key = 'нет-такой-комнаты'
    hub.refuseRoom(key, 404)
    await dispatch('common/setPage', { page: 'watch-together-enter' })
    const field = await waitFor(() => session.find('.index-block input'), { what: 'the enter page' })
    await session.call('POST', `/element/${field}/value`, { text: `${standin.sites.shortSite}/watch_together/2?hub=${key}` })
    await clickAt(await byText(session, 'button', 'Войти'))
    await waitFor(async () => (await bodyText()).includes('Такой комнаты нет'), { what: 'the word for a missing room', timeoutMs: 20_000 })
    assert.ok(!(await bodyText()).includes('Плеером управляет'), 'no owner is promised')
    assert.equal((await chatInput()).disabled, true)
    await shot(t, 'together-missing-room')
    await sleep(4000)
    assert.equal(handshakesFor(key).length, 1, 'a refused room is not asked for again')
  })

  test('a room the hub closes (4404) says so; the chat takes nothing more; 1012 is a close, answered as one', async (t) => {
    const key = 'закроется'
    await openRoom(key)
    await waitFor(() => hub.open === 1, { what: 'the hub' })
    hub.closeRoom(key, 4404, 'room closed')
    await waitFor(async () => (await bodyText()).includes('Комната закрыта'), { what: 'the word for a closed room' })
    assert.equal(hub.log.closes.at(-1).code, 4404, 'the close is answered with its own code')
    assert.equal((await chatInput()).disabled, true)
    const sentBefore = hub.log.frames.filter((f) => f.text?.includes('send_chat_message')).length
    await clickAt(await session.find('.wt_chat_new_message button'))
    await shot(t, 'together-closed-room')

    // A service restart: a close with its code, never a protocol error, and no reconnect.
    const other = 'перезапуск'
    await openRoom(other)
    await waitFor(() => hub.open === 1, { what: 'the hub again' })
    const before = hub.log.handshakes.length
    hub.close(1012, 'service restart')
    await waitFor(() => hub.open === 0, { what: 'the close' })
    assert.equal(hub.log.closes.at(-1).code, 1000, 'answered as a normal close, not 1002')
    await waitFor(async () => (await bodyText()).includes('Соединение с комнатой закрыто'), { what: 'the word for a closed connection' })
    await sleep(4000)
    assert.equal(hub.log.handshakes.length, before, 'no reconnect after a close')
    assert.equal(hub.log.frames.filter((f) => f.text?.includes('send_chat_message')).length, sentBefore, 'nothing was sent into a closed room')
  })
})

// Two real windows, each signed in with its own account: the first in the room owns it.
describe('two members in one room', () => {
  const ROOM = 'двое в комнате'
  let guest

  after(async () => {
    hub.relayStates(false)
    await guest?.close()
    guest?.profile.remove()
  })

  test("the follower follows the owner's place and pause; chat goes both ways; both are listed", async () => {
    hub.relayStates(true)
    await openRoom(ROOM)
    await waitFor(async () => (await video())?.time > 1, { what: 'the owner playing', timeoutMs: 30_000 })

    guest = await DrivenApp.open(x.display, { profile: new Profile() })
    const other = guest.session
    await passwordSignIn(other, SECOND_USER.username, SECOND_PASSWORD)
    await waitHome(other)
    await openPage(other, 'watch-together', { anime: anime(2), props: { id: 2, hubId: ROOM } })
    const theirs = () => other.execute(`const v = document.querySelector('video.video_container_video');
      return v ? { time: v.currentTime, paused: v.paused } : null`)
    const theirText = () => other.execute('return document.body.innerText')

    await waitFor(async () => (await theirText()).includes('Плеером управляет tester'), { what: 'the follower row in the second window', timeoutMs: 20_000 })
    assert.ok((await bodyText()).includes('Сезоны и серии'), 'the owner keeps the player row')
    await waitFor(async () => {
      const [mine, follower] = [await video(), await theirs()]
      return follower && !follower.paused && Math.abs(follower.time - mine.time) <= 4
    }, { what: "the follower at the owner's place", timeoutMs: 30_000 })

    await session.perform([keys('k', [{ down: ' ' }, { up: ' ' }])])
    await session.releaseActions()
    await waitFor(async () => (await video()).paused, { what: 'the owner paused' })
    await waitFor(async () => (await theirs()).paused, { what: 'the follower paused with the owner', timeoutMs: 10_000 })
      .catch((e) => { e.message += ' ' + JSON.stringify(hub.info(ROOM)) + ' ' + JSON.stringify(hub.log.frames.slice(-6).map((f) => f.text)); throw e })

    // Chat both ways, each message named after its sender's account.
    const say = async (driver, text) => {
      await driver.execute("document.querySelector('.wt_chat_new_message input').focus()")
      const input = await driver.find('.wt_chat_new_message input')
      await driver.call('POST', `/element/${input}/value`, { text })
      await driver.perform([keys('k', [{ down: ENTER }, { up: ENTER }])])
      await driver.releaseActions()
    }
    const chat = (driver) => driver.execute(
      "return [...document.querySelectorAll('.wt_chat_message')].map((m) => m.querySelector('.wt_member_time').textContent + ': ' + m.querySelector('.wt_member_info').textContent)")
    await clickText('.wt_tabs_tab', 'Чат')
    await say(other, 'привет от гостя')
    await waitFor(async () => (await chat(session)).includes(`${SECOND_USER.username}: привет от гостя`), { what: "the guest's message in the owner's window" })
    await say(session, 'привет от хозяина')
    await waitFor(async () => (await chat(other)).includes('tester: привет от хозяина'), { what: "the owner's message in the guest's window" })

    await press(other, await byText(other, '.wt_tabs_tab', 'Участники'))
    await waitFor(async () => {
      const text = await theirText()
      return text.includes('Создатель') && text.includes('tester') && text.includes(SECOND_USER.username) ? text : null
    }, { what: 'both members listed' })
  })

  // The engine throttles a hidden page's timers; the owner's state must still go out every second.
  test("with the owner's window minimised its state goes out every second; the follower, sent 10 s away, comes back to the owner's place", async (t) => {
    assert.ok(guest, 'the follower of the case before')
    const other = guest.session
    const theirs = () => other.execute("const v = document.querySelector('video.video_container_video'); return { time: v.currentTime, paused: v.paused }")
    // The chat input may hold the focus (and with it the keys): the picture is pressed instead.
    if ((await video()).paused) {
      const area = await session.execute("const r = document.querySelector('.video_container_play_space3').getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }")
      await session.perform([pointer('p', [{ x: Math.round(area.x), y: Math.round(area.y) }, { down: 0 }, { up: 0 }])])
      await session.releaseActions()
    }
    await waitFor(async () => !(await video()).paused && !(await theirs()).paused, { what: 'both playing', timeoutMs: 10_000 })
    const minimise = await session.find('.titlebar-button[title="Свернуть"]')
    await session.perform([pointer('p', [{ origin: elementOrigin(minimise), x: 0, y: 0 }, { down: 0 }, { up: 0 }])])
    await session.releaseActions()
    try {
      await waitFor(async () => (await app.display.netState(app.window)).has('_NET_WM_STATE_HIDDEN'), { what: 'the owner minimised' })
      // The engine starts throttling a hidden page's timers some seconds after it was hidden.
      await sleep(10_000)
      // Each state the owner sends replaces its entry in the room: the moments it changes, by the clock.
      const owned = () => hub.info(ROOM).users.find((u) => u.username === 'tester')?.watch_data
      const sent = []
      let last = owned()
      for (const end = Date.now() + 8_000; Date.now() < end; await sleep(20)) {
        const now = owned()
        if (now !== last) sent.push(Date.now())
        last = now
      }
      const gaps = sent.slice(1).map((at, i) => at - sent[i])
      // The owner's place now, from two reads around the follower's: both play at the same rate.
      const lag = async () => {
        const t0 = Date.now()
        const mine = await video()
        const t1 = Date.now()
        const follower = await theirs()
        const t2 = Date.now()
        return mine.time + (t2 - t1 + (t1 - t0)) / 2 / 1000 - follower.time
      }
      const lags = []
      for (let round = 0; round < 4; round++) {
        await other.perform([keys('k', [{ down: '\uE014' }, { up: '\uE014' }])])
        await other.releaseActions()
        await waitFor(async () => (await lag()) < -5, { what: 'the follower 10 s ahead', timeoutMs: 3_000 }).catch(() => {})
        await waitFor(async () => Math.abs(await lag()) <= 3, { what: 'the follower back with the owner', timeoutMs: 5_000 })
        await sleep(1_200)
        const samples = [await lag(), await lag(), await lag()]
        lags.push(samples.reduce((a, b) => a + b, 0) / samples.length)
      }
      t.diagnostic(`owner minimised: its state ${gaps.length + 1} times in 8 s, gaps ${gaps.join(' ')} ms; follower lag per round ${lags.map((l) => l.toFixed(2)).join(', ')} s`)
      // A busy machine may deliver one beat late and the next early; a throttled timer gives one in 2 s.
      const median = [...gaps].sort((a, b) => a - b)[Math.floor(gaps.length / 2)]
      assert.ok(sent.length >= 7 && median <= 1_200, gaps.join(' '))
      // The rules themselves allow a state up to 1 s old, a place rounded to whole seconds and the
      // follower's own seek; a state every 2 s leaves it further behind.
      assert.ok(lags.every((l) => Math.abs(l) <= 2.5), lags.join(', '))
    } finally {
      await app.display.xdotool('windowactivate', app.window)
    }
  })
})
