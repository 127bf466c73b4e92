// Records, files and answers that must not take the window down, through the
// real program against the stand-in, a row per fault with what the user sees:
// cache files holding `null` and stray values with the platform down, a CRLF
// playlist downloaded whole, a sign-in whose user cannot be loaded, and chat
// messages with names and words far wider than the chat.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { DrivenApp, Profile, saveWindowShot, sleep, useBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { BLOCKS, fill, openPage, passwordSignIn, pointerPress, pressText, shownBlocks, storeDispatch, storeState, waitHome, PASSWORD, USER } from './client.mjs'
import { pointer } from './webdriver.mjs'
import { catalogue } from '../standin/routes/catalogue.mjs'
import { downloadPlaylistUrl, downloadSegmentUrl, segmentBytes } from '../standin/routes/downloads.mjs'

const x = useDisplay({ before, after })
const IDENTIFIER = 'net.velmora.papp'
const API = ['api1', 'api2', 'api3', 'api4']
const SHOTS = process.env.VELMORA_SHOTS || join(tmpdir(), 'velmora-e2e-shots')
const LOGIN_ERROR = 'Ошибка авторизации. Проверьте данные'

const standin = useBuiltStandin({ before, after }, { shots: SHOTS })

const cacheDir = (profile) => join(profile.dataHome, IDENTIFIER, 'cache')
const setApi = async (mode) => {
  for (const host of API) await standin.setHost(host, mode)
}

// The title bar and every navigation button: drawn, and what the window finds at their centres.
const FRAME_PROBE = `
  const probe = (el) => {
    const r = el.getBoundingClientRect()
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
    return { width: Math.round(r.width), height: Math.round(r.height), hit: !!hit && el.contains(hit) }
  }
  const bar = document.querySelector('.titlebar')
  return {
    titleBar: bar ? probe(bar) : null,
    buttons: [...document.querySelectorAll('.navigation-button')].map((b) => ({ label: b.querySelector('p')?.textContent, ...probe(b) })),
    nodes: document.querySelectorAll('#root *').length,
    page: document.querySelector('.page.fs') !== null,
  }`

async function assertFrame(session, what) {
  const frame = await session.execute(FRAME_PROBE)
  assert.ok(frame.titleBar?.hit && frame.titleBar.height > 0, `${what}: the title bar is drawn and on top (${JSON.stringify(frame.titleBar)})`)
  assert.ok(frame.buttons.length >= 4, `${what}: the navigation is there (${frame.buttons.length} buttons)`)
  for (const button of frame.buttons) assert.ok(button.hit && button.width > 0, `${what}: ${JSON.stringify(button)}`)
  assert.ok(frame.page && frame.nodes > 50, `${what}: the window shows its pages (${frame.nodes} nodes)`)
}

describe('cache files holding null with the platform down', () => {
  const profile = new Profile()
  let app
  before(async () => {
    await standin.reset()
    app = await DrivenApp.open(x.display, { profile })
    await passwordSignIn(app.session)
    await waitHome(app.session)
    // The answers of page "my" written once, so every file below replaces one that was whole.
    await openPage(app.session, 'my')
    await sleep(1500)
    await app.close()
    app = undefined
  })
  after(async () => {
    await app?.close()
    await setApi('normal')
    profile.remove()
  })

  // `page` is where the file is read; `tab` a tab of page "my" to press there.
  for (const { file, text, page, tab } of [
    { file: 'home_0.json', text: '[null]', page: 'Главная' },
    { file: 'home_4.json', text: '[null, 5, "x"]', page: 'Главная' },
    { file: 'my_folders.json', text: '[null, {"title": "Своя"}, 7]', page: 'Библиотека' },
    { file: 'saves_recently.json', text: '[null]', page: 'Библиотека' },
    { file: 'saves_history.json', text: '{"history": [null, 1], "animes": [null, "x"]}', page: 'Библиотека', tab: 'История' },
  ]) {
    test(`${file} = ${text}: the window starts with its title bar and navigation, the page shows`, async () => {
      writeFileSync(join(cacheDir(profile), file), text)
      await setApi({ status: 503 })
      app = await DrivenApp.open(x.display, { profile })
      const { session } = app
      try {
        await waitFor(() => session.execute("return document.querySelector('.navigation') !== null"), { what: 'the signed-in window' })
        // The home page's block titles all show, whatever its files hold.
        await waitFor(async () => {
          const blocks = await shownBlocks(session)
          return BLOCKS.every((title) => title in blocks)
        }, { what: 'the home page blocks' })
        await assertFrame(session, `home page with ${file}`)
        if (page !== 'Главная') {
          await pressText(session, '.navigation-button', page)
          await waitFor(() => session.execute("return document.querySelectorAll('.page_tab').length >= 4"), { what: 'the tabs of page "my"' })
          if (tab) {
            await pressText(session, '.page_tab', tab)
            await waitFor(() => session.execute("return document.querySelector('.page_tab.active')?.textContent === arguments[0]", [tab]),
              { what: `the tab ${tab}` })
          }
          await sleep(300)
          await assertFrame(session, `page "my" with ${file}`)
          if (file === 'my_folders.json') {
            // The folders come from their own file, read after the built-in tabs show.
            await waitFor(async () => (await session.execute("return [...document.querySelectorAll('.page_tab')].map((t) => t.textContent)")).includes('Своя'),
              { what: 'the folder of the file among the tabs', timeoutMs: 20_000 })
          }
        }
        // And the navigation answers: home again.
        await pressText(session, '.navigation-button', 'Главная')
        await waitFor(async () => (await storeState(session)).common.common.currentPage === 'index', { what: 'the home page again' })
        await assertFrame(session, `home page again with ${file}`)
        // The pointer off the navigation, so it folds and the page shows whole.
        await session.perform([pointer('p', [{ origin: 'viewport', x: 700, y: 400 }])])
        await session.releaseActions()
        await sleep(500)
        await saveWindowShot(x.display, app.window, join(SHOTS, `resilience-null-${file.replace('.json', '')}.png`))
      } finally {
        await app.close()
        app = undefined
        await setApi('normal')
      }
    })
  }
})

describe('a CRLF playlist', () => {
  const KIB = 64
  const COUNT = 3
  const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex')

  test('an episode whose playlist has CRLF line ends is downloaded whole, each segment asked for once', async (t) => {
    await standin.reset()
    const profile = new Profile()
    const src = downloadPlaylistUrl(standin.hosts.media.origin, 'crlf', COUNT, KIB, { crlf: true })
    const task = { title: 'crlf 1 эп. в Тест (720p)', src, anime_id: 1, episode: 1, translation: 'Тест', quality: 720, fragsDone: 0, fragsAll: 999 }
    mkdirSync(cacheDir(profile), { recursive: true })
    writeFileSync(join(cacheDir(profile), 'download_tasks.json'), JSON.stringify([task]))
    const app = await x.openApp(t, { profile })
    const read = (name) => {
      const path = join(cacheDir(profile), name)
      return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null
    }
    // Three segments with the page's 3 s between them.
    await waitFor(() => read('downloaded_episodes.json')?.some((e) => e.title === task.title), { what: 'the episode recorded as downloaded', timeoutMs: 40_000 })
    const frags = join(profile.dataHome, IDENTIFIER, 'frags')
    for (let i = 0; i < COUNT; i++) {
      const url = downloadSegmentUrl(standin.hosts.media.origin, 'crlf', COUNT, KIB, i)
      const file = join(frags, `${sha256(url)}.ts`)
      assert.ok(existsSync(file), `segment ${i} is stored under the hash of its address without the line end`)
      assert.ok(readFileSync(file).equals(segmentBytes(KIB, i)), `segment ${i} is whole`)
      const asked = standin.log.filter((e) => e.host === 'media' && e.path === new URL(url).pathname && e.method === 'GET')
      assert.equal(asked.length, 1, `segment ${i} asked for once`)
    }
    assert.equal(read('frags.json').filter((r) => r.epTitle === task.title).length, COUNT + 1, 'the playlist and each segment recorded')
    assert.equal(await app.session.execute("return document.querySelector('.titlebar') !== null"), true)
  })
})

describe('a sign-in whose user cannot be loaded', () => {
  test('each failure of "users/me" shows the error line, the next press tries again, no sign-in request carries a bearer', async (t) => {
    await standin.reset()
    const profile = new Profile()
    // An earlier version mirrored the tokens into the file; they come back into local storage.
    mkdirSync(cacheDir(profile), { recursive: true })
    writeFileSync(join(cacheDir(profile), 'local-storage.json'), JSON.stringify({ accessauth_token: 'acc-stale:9999999999' }))
    const app = await x.openApp(t, { profile })
    const { session } = app
    const errorLine = () => session.execute(`
      const line = [...document.querySelectorAll('p')].find((p) => p.textContent === arguments[0])
      if (!line) return null
      const r = line.getBoundingClientRect()
      return { color: getComputedStyle(line).color, hit: line.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)) }`,
    [LOGIN_ERROR])
    const signIn = async () => {
      await waitFor(() => session.find('input[placeholder="Пароль"]'), { what: 'the login form' })
      // A failed load of the user keeps both texts; typing replaces them as a user would.
      await fill(session, await session.find('input[placeholder="Имя пользователя"]'), USER)
      await fill(session, await session.find('input[placeholder="Пароль"]'), PASSWORD)
      await pressText(session, 'button', 'Продолжить')
    }
    const logins = () => standin.log.filter((e) => e.method === 'POST' && e.path.endsWith('app2/auth/login'))

    for (const [name, answer] of [
      ['malformed JSON', { text: '{"id": "a-b", "username": ' }],
      ['a record that is no user', { json: [{ id: 'a-b', username: 'tester' }] }],
      ['401', { status: 401 }],
      ['5xx on every host', { status: 503 }],
    ]) {
      const failing = standin.override('GET', 'users/me', answer)
      const before = logins().length
      await signIn()
      // The line may still show from the row before: wait for this press to settle first.
      await waitFor(async () => failing.hits > 0 && (await session.execute("return document.querySelector('.loader') === null")),
        { what: `the sign-in with ${name} settled`, timeoutMs: 20_000 })
      const shown = await waitFor(async () => {
        const line = await errorLine()
        return line?.hit ? line : null
      }, { what: `the error line after ${name}`, timeoutMs: 20_000 })
      assert.equal(shown.color, 'rgb(220, 20, 60)', 'crimson')
      assert.equal(logins().length, before + 1, `${name}: one sign-in request`)
      assert.equal(logins().at(-1).headers.authorization, undefined, `${name}: the sign-in request carries no bearer`)
      assert.equal(await session.execute("return document.querySelector('.navigation') === null"), true, 'still signed out')
      failing.remove()
      if (name === 'malformed JSON') await saveWindowShot(x.display, app.window, join(SHOTS, 'resilience-sign-in-failure.png'))
    }
    await signIn()
    await waitHome(session)
    assert.equal(logins().at(-1).headers.authorization, undefined)
  })
})

describe('chat with names and words wider than the chat', () => {
  const ROOM = 'wrap'
  test('a 1 MB name and a long word wrap inside the message box; the chat keeps its width', async (t) => {
    await standin.reset()
    await standin.streams.prepare()
    const app = await x.openApp(t)
    const { session } = app
    await passwordSignIn(session)
    await waitHome(session)
    const anime = catalogue(standin.hosts.media.origin).find((a) => a.id === 2)
    await openPage(session, 'watch-together', { anime, props: { id: 2, hubId: ROOM } })
    await waitFor(() => standin.hub.open >= 1, { what: 'the hub', timeoutMs: 20_000 })
    await pressText(session, '.wt_tabs_tab', 'Чат')
    const name = 'Я'.repeat(1 << 20)
    standin.hub.sendChat(ROOM, { ID: 'w1', user_name: name, text: 'слово'.repeat(2000) })
    standin.hub.sendChat(ROOM, { ID: 'w2', user_name: 'sakura', text: 'обычное сообщение' })
    await waitFor(() => session.execute("return document.querySelectorAll('.wt_chat_message').length === 2"), { what: 'both messages', timeoutMs: 20_000 })
    const box = await session.execute(`
      const rect = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width } }
      const menu = document.querySelector('.wt_right_menu')
      const messages = document.querySelector('.wt_chat_messages')
      return {
        viewport: innerWidth,
        menu: rect(menu),
        messages: { ...rect(messages), scrollWidth: messages.scrollWidth, clientWidth: messages.clientWidth },
        parts: [...document.querySelectorAll('.wt_chat_message, .wt_chat_message .wt_member_time, .wt_chat_message .wt_member_info')].map(rect),
        input: rect(document.querySelector('.wt_chat_new_message input')),
      }`)
    assert.ok(Math.abs(box.menu.width - (box.viewport * 0.2 - 5)) < 2, `the side menu keeps its width: ${JSON.stringify(box.menu)}`)
    assert.ok(box.messages.scrollWidth <= box.messages.clientWidth, `nothing scrolls sideways: ${JSON.stringify(box.messages)}`)
    for (const part of box.parts) {
      assert.ok(part.left >= box.menu.left - 0.5 && part.right <= box.menu.right + 0.5, `inside the chat: ${JSON.stringify(part)} in ${JSON.stringify(box.menu)}`)
    }
    assert.ok(box.input.right <= box.menu.right + 0.5, 'the input row stays in place')
    for (const theme of ['dark', 'transparent', 'light']) {
      await storeDispatch(session, 'common/setTheme', theme)
      await sleep(300)
      await saveWindowShot(x.display, app.window, join(SHOTS, `resilience-chat-${theme}.png`))
    }
  })
})
