// Names and texts of 300 characters on every page that shows one: each box
// stays inside the window and its row, and is what the pointer finds at its
// centre. A picture of each page in the dark and the light theme is kept.
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { PROGRAM, saveWindowShot, sleep, startBuiltStandin, useDisplay, waitFor } from './harness.mjs'
import { byText, fill, passwordSignIn, waitHome } from './client.mjs'
import { ELEMENT_KEY, elementOrigin, pointer } from './webdriver.mjs'
import { createFolders } from '../standin/routes/folders.mjs'

const x = useDisplay({ before, after })
const SHOTS = process.env.VELMORA_LONG_NAME_SHOTS || join(dirname(PROGRAM), 'e2e-shots', 'long-names')

// One word of 300 letters: no place to break it.
const long = (start) => (start + 'Длинноеимя'.repeat(31)).slice(0, 300)
const SELF = long('этоя')
const FRIEND = long('друг')
const SECOND_FRIEND = long('ещёдруг')
const SENDER = long('заявка')
const FOUND = long('найден')
const OWNER = long('хозяин')
const FOLDER = long('папка')
const TYPED = long('поиск')
const WATCHING = long('аниме')
const MARKS = ['этоя', 'друг', 'ещёдруг', 'заявка', 'найден', 'хозяин', 'папка', 'поиск', 'аниме'].map((start) => start + 'Длинноеимя')
const user = (username, level = 7) => ({ id: `id-${username.slice(0, 12)}`, username, level, exp: 2000 })

// Every leaf box holding a part of a long text, measured: inside the window,
// inside the rows it belongs to, and on top at its centre.
const MEASURE = `
  const [marks, rows] = arguments;
  const out = { boxes: 0, faults: [] };
  const width = window.innerWidth;
  const name = (e) => e.className || e.tagName;
  for (const e of document.body.querySelectorAll('*')) {
    if (e.children.length > 0 && !e.matches('button')) continue;
    if (!marks.some((mark) => e.textContent.includes(mark))) continue;
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    out.boxes++;
    if (r.left < -0.5 || r.right > width + 0.5) out.faults.push(name(e) + ' runs from x = ' + Math.round(r.left) + ' to ' + Math.round(r.right) + ' in ' + width);
    for (const row of rows) {
      const holder = e.parentElement && e.parentElement.closest(row);
      if (!holder) continue;
      const h = holder.getBoundingClientRect();
      if (r.left < h.left - 0.5 || r.right > h.right + 0.5) out.faults.push(name(e) + ' leaves its ' + row + ' (' + Math.round(r.right) + ' > ' + Math.round(h.right) + ')');
    }
    // A box scrolled out of a scrolling list is not looked for at its centre.
    const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
    let inView = cx < width && cy < window.innerHeight;
    for (let a = e.parentElement; a && inView; a = a.parentElement) {
      if (getComputedStyle(a).overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      inView = cy >= c.top && cy <= c.bottom;
    }
    const top = inView && document.elementFromPoint(cx, cy);
    if (inView && !(top === e || e.contains(top))) out.faults.push(name(e) + ' is covered at its centre by ' + (top ? name(top) : 'nothing'));
  }
  for (const row of rows) {
    for (const holder of document.querySelectorAll(row)) {
      const h = holder.getBoundingClientRect();
      if (h.width === 0) continue;
      if (h.left < -0.5 || h.right > width + 0.5) out.faults.push(row + ' runs to x = ' + Math.round(h.right) + ' in ' + width);
      for (const child of holder.children) {
        const c = child.getBoundingClientRect();
        if (c.width > 0 && (c.left < h.left - 0.5 || c.right > h.right + 0.5)) out.faults.push(name(child) + ' is pushed out of its ' + row);
      }
    }
  }
  return out`

let standin
let app
let session
const cleanups = []
before(async () => {
  standin = await startBuiltStandin()
  cleanups.push(() => standin.stop())
  await standin.streams.prepare()
  const friends = [FRIEND, SECOND_FRIEND].map((name) => ({ target: user(name), createdDate: '2026-01-02T10:00:00Z' }))
  standin.override('GET', 'users/me', { json: user(SELF, 3) })
  standin.override('GET', 'users/friends/my', { json: { count: friends.length, content: friends } })
  standin.override('GET', 'users/friends/requests/received', { json: [{ id: 'r1', sender: user(SENDER) }] })
  standin.override('GET', 'users/friends/count/:name', { json: { friends: 2, requests: 1 } })
  standin.override('GET', 'users/friends/status/:name', { json: 'friend' })
  standin.override('GET', 'users/info/:name', { handler: ({ params }) => ({ json: user(params.name) }) })
  standin.override('GET', 'app2/users/search/:text', { json: { content: [user(FOUND)] } })
  mkdirSync(SHOTS, { recursive: true })
  // The file's hooks do not wait for the display's.
  await waitFor(() => x.display, { what: 'the display' })
  app = await x.openApp({ after: (fn) => cleanups.push(fn) })
  session = app.session
  await passwordSignIn(session)
  await waitHome(session)
  ;(standin.state.folders ??= createFolders()).push({ title: FOLDER, createdDate: '2026-12-10T10:00:00Z', items: [2] })
})
after(async () => {
  for (const fn of cleanups.reverse()) await fn()
})

const shows = (css, what = css) => waitFor(() => session.execute('return !!document.querySelector(arguments[0])', [css]), { what, timeoutMs: 20_000 })
const showsText = (text, what) => waitFor(() => session.execute('return document.body.textContent.includes(arguments[0])', [text]), { what, timeoutMs: 20_000 })

// A press where a person presses: the pointer at the control's centre.
// The pointer then rests at the window's bottom right, where it widens no
// navigation bar and covers nothing that is measured.
async function tap(element) {
  const [width, height] = await session.execute('return [innerWidth, innerHeight]')
  await session.perform([pointer('p', [{ origin: elementOrigin(element), x: 0, y: 0 }, { down: 0 }, { up: 0 }, { origin: 'viewport', x: width - 5, y: height - 5 }])])
  await session.releaseActions()
}
// The first element of `css` whose text includes `text`.
async function holding(css, text) {
  const found = await waitFor(() => session.execute('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) || null', [css, text]), { what: `${css} holding "${text.slice(0, 20)}"` })
  return found[ELEMENT_KEY]
}
const tapText = async (css, text) => tap(await waitFor(() => byText(session, css, text), { what: `${css} "${text}"` }))
async function typeInto(css, text) {
  const field = await waitFor(() => session.find(css), { what: css })
  await tap(field)
  await fill(session, field, text)
}
async function openNav(label, icon) {
  // A page switch passes a loading step that would drop a press made during it.
  await waitFor(async () => (await session.execute('return document.querySelectorAll(\'.loader[style*="width: 77px"]\').length')) === 0, { what: 'the page switch to end' })
  await tapText('.navigation-button', icon + label)
  await waitFor(async () => (await session.execute("return document.querySelector('.navigation-button.active p')?.textContent ?? null")) === label, { what: `page ${label}` })
}

// Watching for the next 30 s.
const watchingNow = () => standin.setPresence([{ username: FRIEND, agoSeconds: 0, anime_title: WATCHING, episode: 3, translation: WATCHING, time: 65 }])

// The pages with long texts, each reached by pointer; `rows` are the boxes
// whose children must stay inside them.
const PAGES = [
  {
    name: 'home',
    open: async () => {
      await openNav('Главная', 'home')
      await showsText(SELF.slice(0, 40), 'the own name')
    },
    rows: ['.index-top-block', '.index-page-user-block', '.nav-user'],
  },
  {
    name: 'friends',
    open: async () => {
      watchingNow()
      await openNav('Друзья', 'group_search')
      await showsText(SENDER.slice(0, 40), 'the long names in both lists')
      await showsText(WATCHING.slice(0, 40), 'the presence line')
    },
    rows: ['.friends-block-element', '.friends-block-content'],
    expect: async () => {
      // The friends column ends before the requests column begins.
      const [friends, requests] = await session.execute("return [...document.querySelectorAll('.friends-block-content')].map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.right] })")
      assert.ok(friends[1] <= requests[0] + 0.5, `the friends column runs to ${friends[1]}, under the requests from ${requests[0]}`)
    },
  },
  {
    name: 'friends-search',
    open: async () => {
      await typeInto('input[placeholder="Кого хочешь найти?"]', TYPED)
      await showsText(FOUND.slice(0, 40), 'the user found')
    },
    rows: ['.friends-block-element', '.index-page-block-title'],
    close: () => typeInto('input[placeholder="Кого хочешь найти?"]', ''),
  },
  {
    name: 'profile',
    open: async () => {
      watchingNow()
      await tap(await holding('.friends-block-element', FRIEND.slice(0, 40)))
      await shows('.profile-avatar-block-info-username', 'the profile heading')
      await showsText(WATCHING.slice(0, 40), 'the presence line')
    },
    rows: ['.profile-avatar-block', '.profile-avatar-block-info-username'],
  },
  {
    name: 'my-tabs',
    open: async () => {
      await openNav('Библиотека', 'bookmark')
      await showsText(FOLDER.slice(0, 40), 'the long folder tab')
    },
    rows: ['.index-block-top-buttons'],
    expect: async () => {
      // The tab after the long one, "+", is still in sight.
      const plus = await byText(session, '.page_tab', '+')
      const [right, bottom, width, height] = await session.execute('const r = arguments[0].getBoundingClientRect(); return [r.right, r.bottom, innerWidth, innerHeight]', [{ [ELEMENT_KEY]: plus }])
      assert.ok(right <= width && bottom <= height, `"+" ends at ${right}, ${bottom}`)
    },
  },
  {
    name: 'my-folder',
    open: async () => {
      await tap(await holding('.page_tab', FOLDER.slice(0, 40)))
      await waitFor(() => session.execute("return document.querySelector('.page_tab.active')?.textContent === arguments[0] && !!document.querySelector('.search-page-block-title-text')", [FOLDER]), { what: 'the folder heading' })
    },
    rows: ['.index-block-top-buttons', '.index-page-block-title'],
  },
  {
    name: 'anime-folders',
    // The title page stays dark in every theme but the transparent one.
    themes: ['dark'],
    open: async () => {
      await openNav('Главная', 'home')
      await tap(await waitFor(() => session.find('.index-block-content-element'), { what: 'a card' }))
      await tap(await waitFor(() => session.find('.anime_more_button_cont button'), { what: 'the more button' }))
      await tapText('.anime_more_button_menu_button', 'Добавить в папку')
      await showsText(FOLDER.slice(0, 40), 'the long folder in the menu')
    },
    rows: ['.anime_more_button_menu', '.anime_more_button_menu_button'],
  },
  {
    name: 'search',
    open: async () => {
      await openNav('Поиск', 'search')
      await typeInto('input[placeholder="Что хочешь посмотреть?"]', TYPED)
      await shows('.search-page-block-title-text', 'the search heading')
    },
    rows: ['.index-page-block-title'],
  },
]

async function measure(where) {
  await session.execute('return document.fonts.ready.then(() => true)')
  const { boxes, faults } = await session.execute(MEASURE, [MARKS, where.rows])
  return { boxes, faults: faults.map((fault) => `${where.name}: ${fault}`) }
}

async function switchTheme(label) {
  await openNav('Главная', 'home')
  for (let i = 0; i < 3; i++) {
    const now = await session.execute("return localStorage.getItem('theme') || 'dark'")
    if (now === label) return
    const button = await session.execute("return [...document.querySelectorAll('.index-top-block-buttons button')].at(-1)")
    await tap(button[ELEMENT_KEY])
    await waitFor(async () => (await session.execute("return localStorage.getItem('theme') || 'dark'")) !== now, { what: 'the theme to change' })
  }
  assert.equal(await session.execute("return localStorage.getItem('theme')"), label)
}

test('300-character names and texts stay in their boxes on every page, in both themes', async () => {
  const faults = []
  for (const theme of ['dark', 'light']) {
    await switchTheme(theme)
    for (const page of PAGES) {
      if (page.themes && !page.themes.includes(theme)) continue
      await page.open()
      await sleep(400)
      const { boxes, faults: found } = await measure(page)
      assert.ok(boxes > 0, `${page.name}: no long text shown`)
      faults.push(...found.map((fault) => `${theme} ${fault}`))
      if (page.expect) await page.expect()
      await saveWindowShot(app.display, app.window, join(SHOTS, `${page.name}-${theme}.png`))
      if (page.close) await page.close()
    }
  }
  assert.deepEqual(faults, [])
})

test("a room's follower bar holds a 300-character owner name", async () => {
  const key = 'long-owner'
  await openNav('Главная', 'home')
  await tapText('.index-top-block-buttons button', 'Войти в совместный просмотр')
  await typeInto('.index-block input', `${standin.sites.shortSite}/watch_together/2?hub=${key}`)
  await tapText('button', 'Войти')
  await waitFor(() => standin.hub.log.handshakes.at(-1)?.url.endsWith(encodeURIComponent('hub_' + key)), { what: 'the room handshake', timeoutMs: 20_000 })
  standin.hub.setMember(key, OWNER, { is_paused: true, time: 20, episode: 1, anime_id: 2, translation: 'AniLibria' })
  standin.hub.setOwner(key, OWNER)
  standin.hub.sendInfo(key)
  await showsText('Плеером управляет ' + OWNER.slice(0, 40), 'the follower bar')
  // The bar shows while the pointer moves over the player.
  await session.perform([pointer('p', [{ origin: 'viewport', x: 300, y: 300 }, { origin: 'viewport', x: 320, y: 320, duration: 100 }])])
  await session.releaseActions()
  const { boxes, faults } = await measure({ name: 'watch-together', rows: ['.bottom_row'] })
  assert.ok(boxes > 0, 'the follower bar is shown')
  // The room's page stays dark in the light theme.
  await saveWindowShot(app.display, app.window, join(SHOTS, 'watch-together-follower.png'))
  assert.deepEqual(faults, [])
})
